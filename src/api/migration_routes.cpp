// /api/migrations (status, "read" role), /api/migrations/up and /api/migrations/down (the schema
// changing role): the versioned migrations of the database a request addresses (the pooled
// database named by "db", else the current one). Any method is accepted.
#include <cmath>

#include "api/json_body.h"
#include "api/routes.h"
#include "base/json_read.h"
#include "base/json_writer.h"
#include "net/http/replies.h"
#include "transfer/migration_runner.h"

namespace korvex {

namespace {

// The "target" of an up or down body; -1 without a body or without the member. A body that
// cannot be read, or a target that is no whole number, is refused rather than read as -1: that
// would apply or roll back something the caller did not ask for.
Result<int64_t> migrationTarget(http::Request& r) {
  Result<boost::json::object> body = readJsonObjectBody(r);
  if (!body) {
    if (body.error().message() == "EOF") return int64_t{-1};
    return fail(body.error());
  }
  const boost::json::value* target = findMemberFold(*body, "target");
  if (target == nullptr || target->is_null()) return int64_t{-1};
  std::optional<double> number = jsonNumber(*target);
  if (!number || std::trunc(*number) != *number || std::fabs(*number) > 9.0e15)
    return fail(Error("target must be a whole number"));
  return static_cast<int64_t>(*number);
}

// The database of the request, or nothing when the request has been answered.
std::shared_ptr<Database> migrationDatabase(Api& api, http::Request& r, http::Response& w, std::string_view role) {
  if (!api.access.passesRoleGate(w, r, role)) return nullptr;
  RequestDatabase chosen = getDBForRequest(api, w, r);
  if (!chosen.db && !chosen.answered) api.jsonErr(w, r, "no database open");
  return chosen.db;
}

void handleMigrationsStatus(Api& api, http::Request& r, http::Response& w) {
  std::shared_ptr<Database> db = migrationDatabase(api, r, w, "read");
  if (!db) return;
  Result<MigrationsReport> report = migrationsStatus(*api.services.statements.dispatcher(), *db);
  if (!report) {
    api.jsonErr(w, r, report.error().message());
    return;
  }
  jsonResp(w, true, [&report](JsonWriter& jw) { report->writeJson(jw); }, "", "");
}

void answerRun(Api& api, http::Request& r, http::Response& w, const Result<MigrationsRun>& run) {
  if (!run) {
    api.jsonErr(w, r, run.error().message());
    return;
  }
  jsonResp(w, run->error.empty(), [&run](JsonWriter& jw) { run->writeJson(jw); }, run->error, "");
}

template <auto Migrate>
void handleMigrationsRun(Api& api, http::Request& r, http::Response& w) {
  std::shared_ptr<Database> db = migrationDatabase(api, r, w, "ddl");
  if (!db) return;
  Result<int64_t> target = migrationTarget(r);
  if (!target) {
    api.jsonErr(w, r, "bad json: " + target.error().message());
    return;
  }
  answerRun(api, r, w, Migrate(*api.services.statements.dispatcher(), *db, *target));
}

}  // namespace

void registerMigrationRoutes(Router& mux, Api& api) {
  mux.handle("/api/migrations", api.auth(api.bind(handleMigrationsStatus)));
  mux.handle("/api/migrations/up", api.auth(api.bind(handleMigrationsRun<migrateUp>)));
  mux.handle("/api/migrations/down", api.auth(api.bind(handleMigrationsRun<migrateDown>)));
}

}  // namespace korvex
