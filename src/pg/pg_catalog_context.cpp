/*
 * Keeps one catalog-context pointer per thread; each scope saves the previous pointer and restores
 * it when destroyed, so nested scopes unwind in order.
 */
#include "pg/pg_catalog_context.h"

namespace korvex {

namespace {
thread_local const PgCatalogContext* current = nullptr;
}  // namespace

ScopedPgCatalogContext::ScopedPgCatalogContext(const PgCatalogContext& context) : previous_(current) {
  current = &context;
}

ScopedPgCatalogContext::~ScopedPgCatalogContext() { current = previous_; }

const PgCatalogContext* currentPgCatalogContext() { return current; }

}  // namespace korvex
