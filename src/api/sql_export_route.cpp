// GET /api/export/sql?db=<name>[&flavor=mysql|mariadb][&schema_only=1]: the database as an SQL
// dump file, streamed as it is written.
//
// The export never creates a database: a name that is neither pooled, nor a file of the data
// directory, nor linked by path is answered "database not found".
#include <filesystem>

#include "api/routes.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "transfer/sql_dump.h"
#include "transfer/sql_dump_text.h"

namespace korvex {

namespace {

bool dumpDatabaseExists(Api& api, const std::string& key) {
  if (api.services.pool.find(key)) return true;
  std::error_code ec;
  if (auto linked = api.services.linked.Get(key); linked) return std::filesystem::is_regular_file(*linked, ec);
  return std::filesystem::is_regular_file(std::filesystem::path(api.services.config().DataDir) / key, ec);
}

bool isTruthyParam(std::string_view text) {
  std::string t = toAsciiLower(trimWhiteSpace(text));
  return t == "1" || t == "on" || t == "yes" || t == "true";
}

}  // namespace

void handleExportSQL(Api& api, http::Request& r, http::Response& w) {
  if (r.method != "GET") {
    w.writeHeader(405);
    api.jsonErr(w, r, "method not allowed");
    return;
  }
  std::string name(trimWhiteSpace(r.queryValue("db")));
  if (name.empty()) {
    api.jsonErr(w, r, "missing ?db= parameter");
    return;
  }
  Result<std::string> key = validateDBName(name);
  if (!key) {
    api.jsonErr(w, r, "invalid db name: " + key.error().message());
    return;
  }
  if (!api.access.passesDBGate(w, r, *key)) return;
  if (!dumpDatabaseExists(api, *key)) {
    api.jsonErr(w, r, "database not found: " + *key);
    return;
  }
  Result<std::shared_ptr<Database>> db = api.services.pool.open(*key, true);
  if (!db) {
    api.jsonErr(w, r, "open db: " + db.error().message());
    return;
  }

  const std::string flavor = r.queryValue("flavor");
  const bool schemaOnly = isTruthyParam(r.queryValue("schema_only"));
  const std::string stem = key->substr(0, key->size() - 4);
  const std::string fileName =
      stem + (schemaOnly ? ".schema" : "") + "." + (isMySQLFlavor(flavor) ? "mysql" : "pg") + ".sql";

  // The headers go out with the first piece of text, so a failure before it is still an ordinary
  // error reply.
  bool started = false;
  auto sink = [&](std::string_view text) -> Status {
    if (!started) {
      w.header().set("Content-Type", "application/sql; charset=utf-8");
      w.header().set("Content-Disposition", "attachment; filename=\"" + fileName + "\"");
      w.writeHeader(200);
      started = true;
    }
    return w.write(text);
  };
  Status dumped = dumpDatabaseSQL(**db, *key, flavor, schemaOnly, sink);
  if (dumped) return;
  if (!started) {
    api.jsonErr(w, r, "dump: " + dumped.error().message());
    return;
  }
  // Part of the dump is out already. End it with a statement no server accepts, so that loading
  // the cut text stops with an error instead of passing for a complete dump.
  (void)w.write("\n-- dump failed: " + dumped.error().message() + "\nDUMP INCOMPLETE;\n");
  w.closeAfterReply();
}

void registerSQLExportRoutes(Router& mux, Api& api) {
  mux.handle("/api/export/sql", api.auth(api.bind(handleExportSQL)));
}

}  // namespace korvex
