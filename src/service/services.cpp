#include "service/services.h"

#include <cstdlib>
#include <filesystem>

#include "service/store_load.h"
#include "sql/stmt/constraint_hook.h"

namespace korvex {
namespace {

// filepath.Join-style: joined and lexically cleaned, no trailing slash.
std::string joinClean(const std::string& dir, const std::string& name) {
  std::string joined = (std::filesystem::path(dir) / name).lexically_normal().string();
  while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
  return joined.empty() ? "." : joined;
}

void makeFolders(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // failures show later, when files are opened
}

}  // namespace

Services::Services(Config config)
    : config_(std::move(config)),
      linked(joinClean(config_.DataDir, "external_dbs.json"), config_.LinkRoots),
      pool(config_.DataDir, metrics),
      statements(metrics, pool, queries),
      transactions(statements.dispatcher()) {
  // Every database the pool opens enforces CHECK and FOREIGN KEY on all its row writes.
  pool.setConstraintHook(constraintHook);
  // A linked name opens from its own file wherever it lives.
  pool.setPathResolver([this](const std::string& key) { return linked.fileOf(key); });
  statements.execInTx = [this](std::string_view token, std::string_view owner, std::string_view sql) {
    return transactions.exec(token, owner, sql);
  };
}

std::unique_ptr<Services> Services::create(Config config) {
  if (config.BackupDir.empty()) config.BackupDir = joinClean(config.DataDir, "backups");
  makeFolders(config.DataDir);
  makeFolders(config.BackupDir);
  std::unique_ptr<Services> s(new Services(std::move(config)));
  loadStoreOrStartEmpty(s->linked, "external db registry load failed; starting with an empty registry");
  const char* rowCap = std::getenv("KORVEX_MAX_QUERY_ROWS");
  s->statements.rowCap = parseMaxQueryRows(rowCap == nullptr ? "" : rowCap);
  const char* txIdle = std::getenv("KORVEX_TX_IDLE_TIMEOUT");
  s->transactions.setIdleLimit(parseTxIdleTimeout(txIdle == nullptr ? "" : txIdle));
  s->transactions.startReaper();
  return s;
}

}  // namespace korvex
