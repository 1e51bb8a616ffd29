/*
 * Keeps one process-wide hook in an atomic function pointer: setting it stores with release order,
 * running it loads with acquire order, and while none is set every statement is declined.
 */
#include "sql/query/catalog_query_hook.h"

#include <atomic>

namespace korvex {

namespace {
std::atomic<CatalogQueryHook> installedHook{nullptr};
}  // namespace

void setCatalogQueryHook(CatalogQueryHook hook) { installedHook.store(hook, std::memory_order_release); }

Result<std::optional<StatementResult>> runCatalogQueryHook(Database& db, std::string_view sql) {
  CatalogQueryHook hook = installedHook.load(std::memory_order_acquire);
  if (hook == nullptr) return std::optional<StatementResult>();
  return hook(db, sql);
}

}  // namespace korvex
