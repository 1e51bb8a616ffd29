// SQL script import over HTTP: a synchronous run (/api/import/sql), a background job with its
// progress (/api/import/sql/start, /api/import/sql/progress) and the listing of the scripts in
// the server's import directory (/api/import/sql/files).
//
// A job and its progress belong to the account that started it: another account (other than an
// admin) polling its id is told the id is unknown, so ids leak nothing. Runs that report success
// with failed statements carry the failure count and are logged.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "api/routes.h"
#include "auth/user_store.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "base/random_id.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "api/multipart_file.h"
#include "net/http/multipart.h"
#include "net/http/replies.h"
#include "transfer/import_job.h"

namespace korvex {

namespace {

namespace fs = std::filesystem;

// Bodies that carry a script are cut at this size; server-side files have no limit of their own.
constexpr int64_t kScriptBodyLimit = 16 << 20;

// Keeps background import jobs by id under one mutex, so the start handler can add while progress
// polls look up from other threads. Each job is held by shared_ptr, shared with its worker thread,
// and nothing here removes an entry.
class ImportJobTable {
 public:
  void add(const std::string& id, std::shared_ptr<ImportJob> job) {
    std::lock_guard lock(mu_);
    jobs_.emplace(id, std::move(job));
  }
  // Returns nullptr for an unknown id. The progress handler gives the same reply for this case and
  // for a job of another account.
  std::shared_ptr<ImportJob> find(const std::string& id) const {
    std::lock_guard lock(mu_);
    auto it = jobs_.find(id);
    return it == jobs_.end() ? nullptr : it->second;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<ImportJob>> jobs_;
};

// Built on first use as a function-local static, so every import route shares the one table for
// the life of the process.
ImportJobTable& importJobs() {
  static ImportJobTable table;
  return table;
}

bool isMySQLFlavor(std::string_view flavor) {
  std::string f = toAsciiLower(trimWhiteSpace(flavor));
  return f == "mysql" || f == "mariadb";
}

// The whole file; the error names the system's reason.
Result<std::string> readWholeFile(const std::string& path) {
  // Opens in binary mode so the script's bytes reach the parser unchanged.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return fail(errorf("open {}: {}", path, std::strerror(errno)));
  std::string text;
  char buf[1 << 16];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  const bool bad = std::ferror(f) != 0;
  // Closes before either return, so the handle is released on the read-error path too.
  std::fclose(f);
  if (bad) return fail(errorf("read {}: input/output error", path));
  return text;
}

std::string importDir(const Api& api) {
  const Config& c = api.services.config();
  // A configured ImportDir wins. Otherwise the scripts live in "imports" under the data directory.
  if (!c.ImportDir.empty()) return c.ImportDir;
  return (fs::path(c.DataDir) / "imports").string();
}

Result<std::string> resolveImportFile(const Api& api, std::string_view name) {
  if (name.empty()) return fail(errorf("empty filename"));
  fs::path p(name);
  // Only a bare file name is accepted. "a/b.sql" and "a\b.sql" are refused even on systems where a
  // backslash is not a separator, and so is any name that filename() would change.
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
      p.filename().string() != name) {
    return fail(errorf("invalid filename"));
  }
  // "." and ".." pass the checks above because filename() returns them unchanged. They are refused
  // here.
  if (name == ".." || name == ".") return fail(errorf("invalid path"));
  // For example, "dump.sql" resolves to "<import dir>/dump.sql".
  return (fs::path(importDir(api)) / p).string();
}

// The opened database and the pool key it was opened under. The key is what logging reports.
struct ChosenDB {
  std::shared_ptr<Database> db;
  std::string key;
};

// The database of the "db" parameter, opened (or created) in the pool without becoming the
// current one; answers the request itself on failure.
std::optional<ChosenDB> resolveDumpDB(Api& api, http::Request& r, http::Response& w) {
  std::string name(trimWhiteSpace(r.queryValue("db")));
  if (name.empty()) {
    api.jsonErr(w, r, "missing ?db= parameter");
    return std::nullopt;
  }
  // The suffix is added before the gate check, so "shop" is both authorized and opened as
  // "shop.kvx".
  if (!name.ends_with(".kvx")) name += ".kvx";
  if (!api.access.passesDBGate(w, r, name)) return std::nullopt;
  Result<std::shared_ptr<Database>> db = api.services.pool.open(name, false);
  if (!db) {
    api.jsonErr(w, r, "open db: " + db.error().message());
    return std::nullopt;
  }
  return ChosenDB{*db, name};
}

// The script: a server-side file, an uploaded "file" field or the raw body. Answers the request
// itself on failure.
std::optional<std::string> readImportSQLScript(Api& api, http::Request& r, http::Response& w) {
  // A server_file parameter takes priority, and the request body is not read at all in that case.
  std::string serverFile(trimWhiteSpace(r.queryValue("server_file")));
  if (!serverFile.empty()) {
    Result<std::string> path = resolveImportFile(api, serverFile);
    if (!path) {
      api.jsonErr(w, r, "server file: " + path.error().message());
      return std::nullopt;
    }
    Result<std::string> text = readWholeFile(*path);
    if (!text) {
      api.jsonErr(w, r, "read server file: " + text.error().message());
      return std::nullopt;
    }
    return std::move(*text);
  }
  // The 16 MiB cap is set only after the server-file branch, so it covers uploads and raw bodies
  // but not files read from disk.
  http::limitBody(r, w, kScriptBodyLimit);
  std::string contentType(r.header.get("Content-Type"));
  if (contentType.starts_with("multipart/form-data")) {
    std::optional<std::string> boundary = http::multipartBoundary(contentType);
    std::string script;
    // Only the part named "file" is collected, one piece at a time, into script. A missing
    // boundary takes the same failure path as a missing part.
    Result<StreamedFile> file = boundary ? streamMultipartFile(*r.body, *boundary, "file",
                                                               [&script](std::string_view piece) {
                                                                 script.append(piece);
                                                                 return Status();
                                                               })
                                         : fail(errorf("no boundary"));
    if (!file) {
      // Every multipart failure (no boundary, no "file" part, a stream error) is reported as this
      // one message.
      api.jsonErr(w, r, "no file uploaded");
      return std::nullopt;
    }
    return script;
  }
  // Any other content type is taken as the raw script text.
  Result<std::string> body = r.readAll();
  if (!body) {
    api.jsonErr(w, r, "read body: " + body.error().message());
    return std::nullopt;
  }
  return std::move(*body);
}

// An empty name when the request has no current user. Jobs are stored under this name as their
// owner.
std::string callerName(const Api& api, const http::Request& r) {
  std::shared_ptr<const User> user = api.access.currentUser(r);
  return user ? user->Username : std::string();
}

bool callerIsAdmin(const Api& api, const http::Request& r) {
  std::shared_ptr<const User> user = api.access.currentUser(r);
  // A request with no current user counts as admin here. It therefore passes the ownership check
  // in the progress handler.
  return !user || user->Role == "admin";
}

void writeErrors(JsonWriter& jw, const std::vector<ImportError>& errors) {
  // No errors are written as null rather than an empty array.
  if (errors.empty()) {
    jw.null();
    return;
  }
  jw.beginArray();
  for (const ImportError& e : errors) {
    jw.beginObject();
    jw.key("stmt");
    jw.int64(e.stmt);
    jw.key("error");
    jw.string(e.error);
    jw.key("sql");
    jw.string(e.sql);
    jw.endObject();
  }
  jw.endArray();
}

void logImportEnd(std::string_view kind, const std::string& db, size_t total, const ImportCounts& counts) {
  // A run with any failed statement is logged at Warn, even though the client is told success.
  auto level = counts.failed > 0 ? logging::Level::Warn : logging::Level::Info;
  logging::log(level, "sql import finished",
           {{"kind", std::string(kind)},
            {"db", db},
            {"statements", static_cast<int64_t>(total)},
            {"executed", counts.executed},
            {"skipped", counts.skipped},
            {"failed", counts.failed}});
}

// Everything a run needs, kept alive together: the operations hold views into the script.
struct PreparedImport {
  // The database the script runs against.
  ChosenDB target;
  bool mysql = false;
  // Owns the text that the parsed operations refer to. It must stay alive as long as ops does.
  std::string script;
  std::vector<ImportOp> ops;
};

std::optional<PreparedImport> prepareImport(Api& api, http::Request& r, http::Response& w) {
  // The steps run in order: method, admin role, target database, script, parse. A request refused
  // early never has its body read.
  if (r.method != "POST") {
    writeErr(w, 405, "method not allowed");
    return std::nullopt;
  }
  if (!api.access.passesRoleGate(w, r, "admin")) return std::nullopt;
  std::optional<ChosenDB> target = resolveDumpDB(api, r, w);
  if (!target) return std::nullopt;
  // The flavor is read from the query string: "mysql" or "mariadb", in any case, selects MySQL
  // handling, and anything else selects the other.
  PreparedImport prepared{.target = std::move(*target), .mysql = isMySQLFlavor(r.queryValue("flavor"))};
  std::optional<std::string> script = readImportSQLScript(api, r, w);
  if (!script) return std::nullopt;
  prepared.script = std::move(*script);
  // A parse error refuses the whole script before any statement runs.
  Result<std::vector<ImportOp>> ops = parseImportScript(prepared.script);
  if (!ops) {
    api.jsonErr(w, r, "parse script: " + ops.error().message());
    return std::nullopt;
  }
  prepared.ops = std::move(*ops);
  return prepared;
}

void handleImportSQL(Api& api, http::Request& r, http::Response& w) {
  std::optional<PreparedImport> p = prepareImport(api, r, w);
  if (!p) return;
  // The job object is used only to track this run's progress locally. It is never registered, so
  // it cannot be polled.
  ImportJob job(static_cast<int64_t>(p->ops.size()), callerName(api, r));
  ImportCounts counts =
      runImportOps(*api.services.statements.dispatcher(), *p->target.db, p->mysql, p->ops, job);
  job.finish();
  logImportEnd("sync", p->target.key, p->ops.size(), counts);
  // success is true whenever the run completed. Statement failures show only in failed and errors.
  writeJSON(w, [&](JsonWriter& jw) {
    jw.beginObject();
    jw.key("success");
    jw.boolean(true);
    jw.key("statements");
    jw.int64(static_cast<int64_t>(p->ops.size()));
    jw.key("executed");
    jw.int64(counts.executed);
    jw.key("skipped");
    jw.int64(counts.skipped);
    jw.key("failed");
    jw.int64(counts.failed);
    jw.key("errors");
    writeErrors(jw, counts.errors);
    jw.endObject();
  });
}

void handleImportSQLStart(Api& api, http::Request& r, http::Response& w) {
  std::optional<PreparedImport> p = prepareImport(api, r, w);
  if (!p) return;
  // Moved to the heap so the worker thread owns the script and operations after this handler
  // returns.
  auto prepared = std::make_shared<PreparedImport>(std::move(*p));
  auto job = std::make_shared<ImportJob>(static_cast<int64_t>(prepared->ops.size()), callerName(api, r));
  std::string id = randomHex(8);
  // The job is registered before the thread starts, so a poll made right after the reply already
  // finds it.
  importJobs().add(id, job);
  // The dispatcher is taken once here, and the thread keeps it alive through the shared_ptr for
  // the whole run.
  std::shared_ptr<const StatementDispatcher> dispatcher = api.services.statements.dispatcher();
  // The thread is detached. Its only links to the outside are the job in the table and the log.
  std::thread([prepared, job, dispatcher, id] {
    try {
      ImportCounts counts = runImportOps(*dispatcher, *prepared->target.db, prepared->mysql, prepared->ops, *job);
      job->finish();
      logImportEnd("job " + id, prepared->target.key, prepared->ops.size(), counts);
    } catch (const std::exception& e) {
      // Memory exhaustion and the like: the operations after the failing one do not run.
      job->fail("internal error during import");
      logging::error("sql import job failed", {{"job", id}, {"error", std::string(e.what())}});
      (void)prepared->target.db->Checkpoint();
    }
  }).detach();
  size_t total = prepared->ops.size();
  // The reply goes out at once with the job id and the statement count, without waiting for the
  // run.
  writeJSON(w, [&](JsonWriter& jw) {
    jw.beginObject();
    jw.key("success");
    jw.boolean(true);
    jw.key("job_id");
    jw.string(id);
    jw.key("statements");
    jw.int64(static_cast<int64_t>(total));
    jw.endObject();
  });
}

void handleImportSQLProgress(Api& api, http::Request& r, http::Response& w) {
  std::string id = r.queryValue("job");
  if (id.empty()) {
    api.jsonErr(w, r, "missing ?job=");
    return;
  }
  std::shared_ptr<ImportJob> job = importJobs().find(id);
  // A job of another account is dropped here, so it gets exactly the same reply as an id that does
  // not exist.
  if (job && !callerIsAdmin(api, r) && job->owner() != callerName(api, r)) job = nullptr;
  if (!job) {
    api.jsonErr(w, r, "unknown job id (server may have restarted)");
    return;
  }
  writeJSON(w, [&](JsonWriter& jw) {
    jw.beginObject();
    jw.key("success");
    jw.boolean(true);
    jw.key("data");
    job->writeSnapshot(jw);
    jw.endObject();
  });
}

void handleImportSQLFiles(Api& api, http::Request& r, http::Response& w) {
  if (!api.access.passesRoleGate(w, r, "admin")) return;
  std::string dir = importDir(api);
  std::error_code ec;
  // Creates the directory if it is missing. The mode is set only when creation reported no error.
  fs::create_directories(dir, ec);
  if (!ec) fs::permissions(dir, fs::perms(0755), ec);
  struct FileInfo {
    std::string name;
    int64_t size = 0;
  };
  std::vector<FileInfo> files;
  // Any failure to open the directory is reported with the system's message.
  fs::directory_iterator it(dir, ec);
  if (ec) {
    api.jsonErr(w, r, "read import dir: " + ec.message());
    return;
  }
  for (const fs::directory_entry& entry : it) {
    std::error_code entryEc;
    // If is_directory fails it returns false, so the entry is kept and treated as a file.
    if (entry.is_directory(entryEc)) continue;
    std::string name = entry.path().filename().string();
    // The suffix check ignores case, so "DUMP.SQL" is listed.
    if (!toAsciiLower(name).ends_with(".sql")) continue;
    auto size = entry.file_size(entryEc);
    // A size that cannot be read is reported as 0 instead of dropping the file.
    files.push_back({name, entryEc ? 0 : static_cast<int64_t>(size)});
  }
  // Sorted by a plain byte-wise comparison of the names, so upper-case names come before
  // lower-case ones.
  std::sort(files.begin(), files.end(), [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
  writeJSON(w, [&](JsonWriter& jw) {
    jw.beginObject();
    jw.key("success");
    jw.boolean(true);
    jw.key("dir");
    jw.string(dir);
    jw.key("files");
    jw.beginArray();
    for (const FileInfo& f : files) {
      jw.beginObject();
      jw.key("name");
      jw.string(f.name);
      jw.key("size");
      jw.int64(f.size);
      jw.endObject();
    }
    jw.endArray();
    jw.endObject();
  });
}

}  // namespace

void registerSQLImportRoutes(Router& mux, Api& api) {
  // All four paths require authentication. The admin check is inside each handler.
  mux.handle("/api/import/sql", api.auth(api.bind(handleImportSQL)));
  mux.handle("/api/import/sql/files", api.auth(api.bind(handleImportSQLFiles)));
  mux.handle("/api/import/sql/start", api.auth(api.bind(handleImportSQLStart)));
  mux.handle("/api/import/sql/progress", api.auth(api.bind(handleImportSQLProgress)));
}

}  // namespace korvex
