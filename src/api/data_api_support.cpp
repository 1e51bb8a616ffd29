/*
 * Carries out the shared helpers declared in data_api_support.h. Both database lookups pass
 * through one private helper, so they answer a missing database the same way and never answer a
 * request twice. gatedWrite keeps the gate it acquires alive until `write` has returned.
 * parseJsonFoldedKeys parses first and then rebuilds the whole document with its keys folded.
 */
#include "api/data_api_support.h"

#include <filesystem>

#include <boost/json.hpp>

#include "api/api.h"
#include "base/json_read.h"
#include "base/text/ascii.h"
#include "service/db_stats_json.h"
#include "engine/database.h"
#include "net/http/replies.h"
#include "service/statements.h"

namespace korvex {
namespace {

// Lower-cases keys at every depth, including objects inside arrays: {"A":[{"B":1}]} becomes
// {"a":[{"b":1}]}. Scalars come back unchanged. Keys that differ only in case collapse into one,
// and the later one overwrites the earlier.
boost::json::value foldObjectKeys(const boost::json::value& v) {
  if (v.is_array()) {
    boost::json::array out;
    out.reserve(v.get_array().size());
    for (const boost::json::value& item : v.get_array()) out.push_back(foldObjectKeys(item));
    return out;
  }
  if (!v.is_object()) return v;
  boost::json::object out;
  for (const auto& member : v.get_object()) {
    std::string_view key(member.key().data(), member.key().size());
    out[toAsciiLower(key)] = foldObjectKeys(member.value());
  }
  return out;
}

}  // namespace

bool refuseChangeByGet(http::Response& w, const http::Request& r) {
  // Any other method returns false, so the caller goes on with the change.
  if (r.method != "GET" && r.method != "HEAD") return false;
  w.header().set("Allow", "POST");
  writeErr(w, 405, "POST only");
  return true;
}

namespace {

// `chosen` is taken by value so that its pointer can be moved out. The message is sent only when
// nothing has answered yet, so a refusal by the gate is not followed by a second reply.
std::shared_ptr<Database> answeredUnlessOpen(Api& api, http::Response& w, http::Request& r, RequestDatabase chosen) {
  if (!chosen.db && !chosen.answered) api.jsonErr(w, r, "база не открыта");
  return std::move(chosen.db);
}

}  // namespace

std::shared_ptr<Database> currentDBOrAnswer(Api& api, http::Response& w, http::Request& r) {
  return answeredUnlessOpen(api, w, r, currentDBForRequest(api, w, r));
}

std::shared_ptr<Database> requestDBOrAnswer(Api& api, http::Response& w, http::Request& r) {
  return answeredUnlessOpen(api, w, r, getDBForRequest(api, w, r));
}

void answerDBStats(http::Response& w, Database& db) {
  DBStats st = serverDBStats(db);
  jsonResp(w, true, [&st](JsonWriter& jw) { writeDBStatsJson(jw, st); }, "", "");
}

Status gatedWrite(Database& db, const std::function<Status()>& write) {
  // When the wait fails, KVX_ASSIGN returns the gate's error before `write` runs. Otherwise the
  // gate lives until this function returns, so all of `write` runs inside it.
  KVX_ASSIGN(WriteGate gate, db.txWrite().GateWrite(kQueryWriteGateWait));
  return write();
}

Result<boost::json::value> parseJsonFoldedKeys(std::string_view body) {
  KVX_ASSIGN(boost::json::value doc, parseJson(body));
  return foldObjectKeys(doc);
}

}  // namespace korvex
