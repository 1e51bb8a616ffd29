/*
 * Answers a database's statistics to clients: serverDBStats takes the engine's figures and
 * replaces Version with the server's, and writeDBStatsJson emits them as one JSON object in a
 * fixed key order.
 */
#include "service/db_stats_json.h"

#include <string>

#include "base/json_writer.h"
#include "base/version.h"

namespace korvex {

DBStats serverDBStats(Database& db) {
  DBStats st = db.Stats();
  st.Version = "Korvex " + std::string(versionText());
  return st;
}

void writeDBStatsJson(JsonWriter& jw, const DBStats& st) {
  jw.beginObject();
  jw.key("path");
  jw.string(st.Path);
  jw.key("filename");
  jw.string(st.Filename);
  jw.key("size");
  jw.string(st.Size);
  jw.key("total_pages");
  jw.uint64(st.TotalPages);
  jw.key("table_count");
  jw.int64(st.TableCount);
  jw.key("version");
  jw.string(st.Version);
  jw.endObject();
}

}  // namespace korvex
