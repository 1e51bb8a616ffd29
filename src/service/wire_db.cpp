/*
 * Maps the database name that a wire-protocol session sends to a pool key and an open database.
 * System names fall back to the pool's current database. Other names go through validateDBName.
 * resolveWireDB also checks that the database exists, either in the pool or as a file on disk,
 * before it asks the pool to open the key.
 */
#include "service/wire_db.h"

#include <filesystem>

#include "base/text/ascii.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "service/services.h"

namespace korvex {

std::string databaseFilePath(Services& services, const std::string& key) {
  // A linked path takes precedence, so a file of the same key in the data directory is never
  // consulted for a linked database.
  if (std::optional<std::string> linked = services.linked.Get(key)) return *linked;
  return (std::filesystem::path(services.config().DataDir) / key).string();
}

bool databaseExists(Services& services, const std::string& key) {
  if (services.pool.find(key)) return true;
  // The error_code overload keeps exists from throwing, and a path that cannot be examined counts
  // as missing.
  std::error_code ec;
  return std::filesystem::exists(databaseFilePath(services, key), ec);
}

bool isSystemDatabaseName(std::string_view name) {
  const std::string lower = toAsciiLower(trimWhiteSpace(name));
  return lower.empty() || lower == "mysql" || lower == "postgres" || lower == "template1" ||
         lower == "information_schema";
}

std::string wireDatabaseKey(Services& services, std::string_view name) {
  const std::string_view trimmed = trimWhiteSpace(name);
  if (isSystemDatabaseName(trimmed)) {
    DatabaseHandle current = services.pool.current();
    return current.db ? current.name : std::string("default.kvx");
  }
  Result<std::string> key = validateDBName(trimmed);
  return key ? *key : std::string(trimmed);
}

Result<DatabaseHandle> resolveWireDB(Services& services, std::string_view name, bool mayCreate) {
  std::string wanted(trimWhiteSpace(name));
  if (isSystemDatabaseName(wanted)) {
    if (DatabaseHandle current = services.pool.current(); current.db) return current;
    // "default" then follows the same path as a client-given name: validation, the existence check
    // and the pool open.
    wanted = "default";
  }
  Result<std::string> key = validateDBName(wanted);
  if (!key) return fail(Error("cannot open database " + formatQ(wanted) + ": " + key.error().message()));
  if (!mayCreate && !databaseExists(services, *key)) {
    return fail(Error("database " + formatQ(wanted) + " does not exist"));
  }
  Result<std::shared_ptr<Database>> db = services.pool.open(*key, false);
  if (!db) return fail(Error("cannot open database " + formatQ(wanted) + ": " + db.error().message()));
  return DatabaseHandle{*db, *key};
}

}  // namespace korvex
