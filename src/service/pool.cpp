#include "service/pool.h"

#include <filesystem>

#include "base/gofmt.h"
#include "base/log.h"
#include "engine/database.h"
#include "engine/value.h"
#include "app/banner.h"
#include "api/query_endpoint.h"
#include "net/http/replies.h"
#include "app/server.h"

namespace korvex {
namespace {

constexpr std::string_view kPoolExtension = ".kvx";

bool poolAllowedNameByte(char32_t r) {
  return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') || r == '_' ||
         r == '.' || r == '-';
}

void poolAppendHex(std::string& out, uint32_t v, int digits) {
  static const char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xF]);
}

// One character between single quotes, escaped the way the refusal message has always shown it:
// 'é', ' ', '\x01', '\u00a0'.
std::string poolQuoteRune(char32_t r) {
  std::string out = "'";
  switch (r) {
    case '\'': out += "\\'"; break;
    case '\\': out += "\\\\"; break;
    case '\a': out += "\\a"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\v': out += "\\v"; break;
    default:
      if (r < 0x20 || r == 0x7f) {
        out += "\\x";
        poolAppendHex(out, r, 2);
      } else if (isPrintRune(r)) {
        appendRune(out, r);
      } else if (r < 0x10000) {
        out += "\\u";
        poolAppendHex(out, r, 4);
      } else {
        out += "\\U";
        poolAppendHex(out, r, 8);
      }
  }
  out += "'";
  return out;
}

std::string poolJoin(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).lexically_normal().string();
}

bool poolPassesDBGate(Server& s, http::Response& w, http::Request& r, const std::string& key) {
  return !s.dbGate || s.dbGate(w, r, key);
}

}  // namespace

// ---- PoolTasks ----

void PoolTasks::Guard::reset() {
  if (tasks_) {
    tasks_->leave();
    tasks_.reset();
  }
}

PoolTasks::Guard PoolTasks::enter(const std::shared_ptr<PoolTasks>& tasks) {
  {
    std::lock_guard lock(tasks->mu_);
    ++tasks->running_;
  }
  return Guard(tasks);
}

void PoolTasks::leave() {
  std::lock_guard lock(mu_);
  if (--running_ == 0) idle_.notify_all();
}

bool PoolTasks::waitIdle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return idle_.wait_until(lock, deadline, [&] { return running_ == 0; });
}

int64_t PoolTasks::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

// ---- names ----

Result<std::string> validateDBName(std::string_view raw) {
  std::string_view name = trimWhiteSpace(raw);
  if (name.empty()) return fail(Error("name required"));
  if (name.size() > kPoolMaxNameBytes) return fail(errorf("name too long (max {})", kPoolMaxNameBytes));
  if (name.find_first_of("/\\") != std::string_view::npos) {
    return fail(Error("name may not contain '/' or '\\\\'"));
  }
  if (name.find("..") != std::string_view::npos) return fail(Error("name may not contain '..'"));
  if (name.find_first_of(std::string_view("\0\r\n\t", 4)) != std::string_view::npos) {
    return fail(Error("name has invalid characters"));
  }
  std::string_view stem = name;
  if (stem.ends_with(kPoolExtension)) stem.remove_suffix(kPoolExtension.size());
  for (size_t i = 0; i < stem.size();) {
    DecodedRune d = decodeRune(stem, i);
    if (!poolAllowedNameByte(d.rune)) {
      return fail(Error("name contains disallowed character " + poolQuoteRune(d.rune)));
    }
    i += static_cast<size_t>(d.width);
  }
  std::string key(name);
  if (!name.ends_with(kPoolExtension)) key += kPoolExtension;
  return key;
}

// ---- opening and closing ----

Result<std::shared_ptr<Database>> openDBLocked(Server& s, std::string_view name, bool makeCurrent) {
  KVX_ASSIGN(std::string key, validateDBName(name));
  if (key == kPoolExtension) return fail(Error("database name is empty"));

  if (auto it = s.pool.find(key); it != s.pool.end()) {
    if (makeCurrent) {
      s.currentDB = it->second;
      s.currentName = key;
    }
    return it->second;
  }

  const std::string path = poolJoin(s.config().DataDir, key);
  KVX_ASSIGN(std::unique_ptr<Database> opened, Database::OpenDatabase(path));
  std::shared_ptr<Database> db(std::move(opened));
  // Installed before the database is shared, so no write can slip past the checks.
  if (s.constraintHook) db->SetConstraintHook(s.constraintHook);
  s.pool.emplace(key, db);
  s.chkptStops[key] = db->StartAutoCheckpoint(kPoolCheckpointPeriod);
  if (makeCurrent) {
    s.currentDB = db;
    s.currentName = key;
  }
  s.metrics.OpenDatabases.store(static_cast<int64_t>(s.pool.size()));
  updateTableMetrics(s);
  return db;
}

Result<std::shared_ptr<Database>> openDB(Server& s, std::string_view name) {
  std::unique_lock lock(s.mu);
  return openDBLocked(s, name, true);
}

Result<std::shared_ptr<Database>> openDBPooled(Server& s, std::string_view name) {
  std::unique_lock lock(s.mu);
  return openDBLocked(s, name, false);
}

void closePoolDB(Server& s, const std::string& key) {
  std::unique_lock lock(s.mu);
  auto it = s.pool.find(key);
  if (it == s.pool.end()) return;
  std::shared_ptr<Database> db = it->second;
  if (auto stop = s.chkptStops.find(key); stop != s.chkptStops.end()) {
    if (stop->second) stop->second();
    s.chkptStops.erase(stop);
  }
  if (auto done = db->Checkpoint(); !done) {
    logging::warn("final checkpoint before close failed",
                  {{"db", key}, {"error", done.error().message()}, {"note", "WAL will be replayed on next open"}});
  }
  (void)db->Close();  // committed work is in the synced log, replayed on the next open
  s.pool.erase(key);
  if (s.currentName == key) {
    s.currentDB.reset();
    s.currentName.clear();
  }
  s.metrics.OpenDatabases.store(static_cast<int64_t>(s.pool.size()));
}

void CloseAll(Server& s, std::chrono::steady_clock::time_point deadline) {
  // Statements that outlived their requests (a client that went away, a cancelled query) still
  // run on their own tasks; closing under them would cut a write short.
  if (!s.poolTasks->waitIdle(deadline)) {
    logging::warn("closing databases while statements still run",
                  {{"statements", s.poolTasks->running()}});
  }
  std::unique_lock lock(s.mu);
  for (auto& [key, db] : s.pool) {
    if (auto stop = s.chkptStops.find(key); stop != s.chkptStops.end() && stop->second) stop->second();
    (void)db->Close();  // as in closePoolDB: the log keeps what was committed
  }
  s.pool.clear();
  s.chkptStops.clear();
  s.currentDB.reset();
  s.currentName.clear();
}

std::shared_ptr<Database> getDB(Server& s) {
  std::shared_lock lock(s.mu);
  return s.currentDB;
}

// ---- per-request choice ----

RequestDatabase currentDBForRequest(Server& s, http::Response& w, http::Request& r) {
  RequestDatabase out;
  {
    std::shared_lock lock(s.mu);
    out.db = s.currentDB;
    out.name = s.currentName;
  }
  if (!out.db) return RequestDatabase{};
  if (!poolPassesDBGate(s, w, r, out.name)) return RequestDatabase{nullptr, "", true};
  return out;
}

RequestDatabase getDBForRequest(Server& s, http::Response& w, http::Request& r) {
  std::string key = r.queryValue("db");
  if (key.empty()) return currentDBForRequest(s, w, r);
  if (!(key.size() >= kPoolExtension.size() && key.ends_with(kPoolExtension))) key += kPoolExtension;
  RequestDatabase out;
  {
    std::shared_lock lock(s.mu);
    if (auto it = s.pool.find(key); it != s.pool.end()) out.db = it->second;
  }
  if (!out.db) {
    s.jsonErr(w, r, "database not open: " + key + " (call /api/opendb first or pass an open db name)");
    return RequestDatabase{nullptr, "", true};
  }
  if (!poolPassesDBGate(s, w, r, key)) return RequestDatabase{nullptr, "", true};
  out.name = std::move(key);
  return out;
}

bool currentDBForHandler(Server& s, http::Response& w, http::Request& r, DatabaseHandle& out) {
  {
    std::shared_lock lock(s.mu);
    out.db = s.currentDB;
    out.name = s.currentName;
  }
  if (!out.db) {
    writeErr(w, 400, "no database is open");
    return false;
  }
  return poolPassesDBGate(s, w, r, out.name);
}

// ---- gauges ----

void updateTableMetrics(Server& s) {
  int64_t tables = 0;
  int64_t rows = 0;
  for (const auto& [key, db] : s.pool) {
    std::vector<TableSchema> schemas = db->ListTables();
    for (const TableSchema& t : schemas) {
      int64_t count = db->TableRowCount(t.Name);
      s.metrics.SetTableRows(t.Name, count);
      rows += count;
    }
    tables += static_cast<int64_t>(schemas.size());
  }
  s.metrics.TotalTables.store(tables);
  s.metrics.TotalRows.store(rows);
}

// ---- /api/pool ----

void handlePool(Server& s, http::Request& r, http::Response& w) {
  if (r.method == "GET") {
    struct PoolEntry {
      std::string name;
      bool active;
      int64_t tables;
    };
    std::vector<PoolEntry> entries;
    {
      std::shared_lock lock(s.mu);
      for (const auto& [key, db] : s.pool) {
        entries.push_back({key, key == s.currentName, static_cast<int64_t>(db->ListTables().size())});
      }
    }
    jsonResp(
        w, true,
        [&](JsonWriter& jw) {
          jw.beginArray();
          for (const PoolEntry& e : entries) {
            jw.beginObject();
            jw.key("name");
            jw.string(e.name);
            jw.key("active");
            jw.boolean(e.active);
            jw.key("tables");
            jw.int64(e.tables);
            jw.endObject();
          }
          jw.endArray();
        },
        "", "");
    return;
  }
  if (r.method == "DELETE") {
    std::string name = r.queryValue("name");
    if (name.empty()) {
      s.jsonErr(w, r, "name required");
      return;
    }
    if (!poolPassesDBGate(s, w, r, name)) return;
    closePoolDB(s, name);
    jsonResp(w, true, [](JsonWriter& jw) { jw.string("closed"); }, "", "");
    return;
  }
  s.jsonErr(w, r, "method not allowed");
}

// ---- /api/opendb ----

void handleOpenDB(Server& s, http::Request& r, http::Response& w) {
  FormValues form = parseFormValues(r);
  Result<std::string> key = validateDBName(form.get("name"));
  if (!key) {
    s.jsonErr(w, r, key.error().message());
    return;
  }
  if (!poolPassesDBGate(s, w, r, *key)) return;
  Result<std::shared_ptr<Database>> db = openDB(s, *key);
  if (!db) {
    s.jsonErr(w, r, db.error().message());
    return;
  }
  DBStats st = (*db)->Stats();
  st.Version = "Korvex " + std::string(versionText());
  jsonResp(
      w, true,
      [&st](JsonWriter& jw) {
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
      },
      "", "");
}

}  // namespace korvex
