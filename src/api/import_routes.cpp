// /api/import/*: uploading a tabular file, previewing a profile on its first rows, suggesting a
// column mapping, keeping named profiles per database and running the import into the current
// database.
//
// Uploads and profiles belong to the account that made them (an admin may use all). Previews and
// suggestions never write; nothing here creates a database or a table.
#include <algorithm>
#include <chrono>

#include "api/api.h"
#include "api/data_api_support.h"
#include "api/json_body.h"
#include "api/multipart_file.h"
#include "api/routes.h"
#include "api/upload_store.h"
#include "auth/user_store.h"
#include "base/text/numbers.h"
#include "engine/database.h"
#include "net/http/multipart.h"
#include "net/http/replies.h"
#include "service/import_profiles.h"
#include "transfer/import_runner.h"
#include "transfer/mapping_suggestion.h"

namespace korvex {
namespace {

inline constexpr int64_t kMaxImportFileBytes = 209715200;  // 200 MiB
// Used both for the rows shown after an upload and for the rows a profile preview maps.
inline constexpr size_t kPreviewRows = 20;
// The deadline runs from when runImport starts, not from when the file was uploaded.
inline constexpr std::chrono::minutes kImportRunDeadline{30};
inline constexpr std::chrono::seconds kSuggestionDeadline{30};
// The 404 text for preview and run; ai-suggest passes a shorter one.
inline constexpr std::string_view kExpiredUpload = "unknown upload_id (file may have expired)";

// With no current user the caller is empty; admin is true only for the role spelled exactly
// "admin".
UploadCaller uploadCaller(Api& api, const http::Request& r) {
  std::shared_ptr<const User> user = api.access.currentUser(r);
  if (!user) return {};
  return {user->Username, user->Role == "admin"};
}

// Built from the same two fields as the upload caller, so uploads and profiles see the same owner
// and admin flag.
ProfileCaller profileCaller(Api& api, const http::Request& r) {
  UploadCaller c = uploadCaller(api, r);
  return {c.user, c.admin};
}

// A member of a JSON object, its key matched without regard to case (the last one wins).
const boost::json::value* memberFolded(const boost::json::object& o, std::string_view key) {
  // The loop never stops early, so with {"Profile": a, "profile": b} the result is b.
  const boost::json::value* found = nullptr;
  for (const auto& kv : o) {
    std::string_view k = kv.key();
    if (k.size() == key.size() &&
        std::equal(k.begin(), k.end(), key.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      found = &kv.value();
    }
  }
  return found;
}

// {"upload_id", "profile"} and the other request records of these routes.
struct ImportRequest {
  std::string uploadId;
  ImportProfile profile;
  std::string name;
  std::string targetTable;
};

Result<ImportRequest> readImportRequest(http::Request& r) {
  KVX_ASSIGN(boost::json::object body, readJsonObjectBody(r));
  ImportRequest req;
  KVX_ASSIGN(req.uploadId, textMember(body, "upload_id"));
  KVX_ASSIGN(req.name, textMember(body, "name"));
  KVX_ASSIGN(req.targetTable, textMember(body, "target_table"));
  // A missing or null profile leaves the default ImportProfile in the request.
  if (const boost::json::value* p = memberFolded(body, "profile"); p && !p->is_null()) {
    KVX_ASSIGN(req.profile, importProfileFromJson(*p));
  }
  return req;
}

// Keeps a prefix from being doubled: "json: bad" stays as it is, while "bad" becomes "json: bad".
std::string withPrefix(std::string_view prefix, const std::string& message) {
  return message.starts_with(prefix) ? message : std::string(prefix) + message;
}

// The request record, or nothing once a 400 is answered.
std::optional<ImportRequest> importRequestOrAnswer(http::Request& r, http::Response& w) {
  Result<ImportRequest> req = readImportRequest(r);
  if (!req) {
    writeErr(w, 400, withPrefix("json: ", req.error().message()));
    return std::nullopt;
  }
  return std::move(*req);
}

// The upload the request names, or nothing once a 404 is answered with `missing`.
std::optional<UploadEntry> uploadOrAnswer(Api& api, const http::Request& r, http::Response& w,
                                          const ImportRequest& req, std::string_view missing = kExpiredUpload) {
  // Whatever makes the store return nothing for this id and caller, the client gets the same 404.
  std::optional<UploadEntry> upload = importUploads().get(req.uploadId, uploadCaller(api, r));
  if (!upload) writeErr(w, 404, missing);
  return upload;
}

void writeRowsOrNull(JsonWriter& jw, const std::vector<Row>& rows, size_t limit) {
  // An empty list is written as null, not as an empty array.
  if (rows.empty()) {
    jw.null();
    return;
  }
  jw.beginArray();
  // Writes at most `limit` rows: 50 rows with a limit of 20 give the first 20.
  for (size_t i = 0; i < std::min(limit, rows.size()); ++i) writeRowObject(jw, rows[i]);
  jw.endArray();
}

void writeTextsOrNull(JsonWriter& jw, const std::vector<std::string>& texts) {
  if (texts.empty()) {
    jw.null();
    return;
  }
  jw.beginArray();
  for (const std::string& t : texts) jw.string(t);
  jw.endArray();
}

void answerOk(http::Response& w, const std::function<void(JsonWriter&)>& members) {
  writeJSON(w, [&](JsonWriter& jw) {
    // "ok": true comes first, followed by whatever members the caller writes into the same object.
    jw.beginObject();
    jw.key("ok");
    jw.boolean(true);
    members(jw);
    jw.endObject();
  });
}

// The file of a multipart body's "file" field, read whole up to the size cap.
struct ReceivedFile {
  std::string filename;
  std::string bytes;
};

// Changes come only by POST; GET and HEAD get the usual refusal with its Allow header.
bool postOnly(http::Response& w, const http::Request& r) {
  // refuseChangeByGet answers GET and HEAD itself; any other method that isn't POST gets a plain
  // 405.
  if (refuseChangeByGet(w, r)) return false;
  if (r.method == "POST") return true;
  writeErr(w, 405, "POST only");
  return false;
}

void handleImportUpload(Api& api, http::Request& r, http::Response& w) {
  if (!postOnly(w, r)) return;
  if (!api.access.passesRoleGate(w, r, "write")) return;
  DatabaseHandle current;
  if (!currentDBForHandler(api, w, r, current)) return;

  std::optional<std::string> boundary = http::multipartBoundary(r.header.get("Content-Type"));
  if (!boundary) {
    writeErr(w, 400, "multipart: request Content-Type isn't multipart/form-data");
    return;
  }
  ReceivedFile file;
  // The file is most of the body: taking its room at once spares copying it at every doubling. A
  // body never passes the route's cap, whatever length it announces.
  if (r.contentLength > 0) file.bytes.reserve(static_cast<size_t>(std::min(r.contentLength, kRequestBodyCap)));
  // The cap is positive, so a size past it is never zero, and nonzero here means the cap was
  // passed.
  size_t tooLarge = 0;  // the size reached when the cap was passed
  Result<StreamedFile> got = streamMultipartFile(*r.body, *boundary, "file", [&](std::string_view piece) -> Status {
    // With 199 MiB held, a 2 MiB piece makes 201 MiB, which is over 200 MiB: the size is recorded
    // and the callback fails instead of appending.
    if (static_cast<int64_t>(file.bytes.size() + piece.size()) > kMaxImportFileBytes) {
      tooLarge = file.bytes.size() + piece.size();
      return fail(Error("file too large"));
    }
    file.bytes.append(piece);
    return {};
  });
  // Checked before `got`, so a passed cap is answered 413 whatever error the stream itself
  // reports.
  if (tooLarge) {
    writeErr(w, 413, "file too large (" + std::to_string(tooLarge) + " bytes, max " +
                         std::to_string(kMaxImportFileBytes) + ")");
    return;
  }
  if (!got) {
    const std::string& message = got.error().message();
    // The multipart helper's error for a missing field is matched by its exact text and turned
    // into a message naming the field.
    if (message == "http: no such file") {
      writeErr(w, 400, "form field 'file' is required");
    } else {
      writeErr(w, 400, withPrefix("multipart: ", message));
    }
    return;
  }
  file.filename = got->filename;

  Result<ParsedFile> parsed = parseFile(file.filename, file.bytes);
  if (!parsed) {
    writeErr(w, 400, "parse: " + parsed.error().message());
    return;
  }
  // Held as shared and const, so the stored entry and every later lookup use one parsed copy.
  auto shared = std::make_shared<const ParsedFile>(std::move(*parsed));
  // The entry records the owner and the raw byte size of the file alongside its parsed rows.
  UploadEntry entry{shared, file.filename, std::chrono::system_clock::now(), uploadCaller(api, r).user,
                    file.bytes.size()};
  // When the store refuses to take the entry, the client gets a 503 with the store's message.
  Result<std::string> id = importUploads().put(std::move(entry), std::chrono::system_clock::now());
  if (!id) {
    writeErr(w, 503, id.error().message());
    return;
  }
  writeJSON(w, [&](JsonWriter& jw) {
    jw.beginObject();
    jw.key("upload_id");
    jw.string(*id);
    jw.key("filename");
    jw.string(file.filename);
    jw.key("format");
    jw.string(shared->format);
    jw.key("headers");
    writeTextsOrNull(jw, shared->headers);
    jw.key("total_rows");
    jw.int64(static_cast<int64_t>(shared->rows.size()));
    jw.key("preview");
    writeRowsOrNull(jw, shared->rows, kPreviewRows);
    jw.endObject();
  });
}

// This handler checks the method itself, so GET gets the 405 too; the read role is enough because
// mapping sample rows writes nothing.
void handleImportPreview(Api& api, http::Request& r, http::Response& w) {
  if (r.method != "POST") {
    writeErr(w, 405, "POST only");
    return;
  }
  if (!api.access.passesRoleGate(w, r, "read")) return;
  std::optional<ImportRequest> req = importRequestOrAnswer(r, w);
  if (!req) return;
  std::optional<UploadEntry> upload = uploadOrAnswer(api, r, w, *req);
  if (!upload) return;
  const std::vector<Row>& rows = upload->parsed->rows;
  // With 5 rows the sample is 5; with 1000 rows it is 20.
  const size_t sample = std::min(kPreviewRows, rows.size());
  struct Outcome {
    std::string status, error;
    std::optional<Row> mapped;
  };
  std::vector<Outcome> outcomes;
  int64_t insert = 0, skip = 0, error = 0;
  for (size_t i = 0; i < sample; ++i) {
    // Three outcomes: an error, an empty optional (the profile skips the row) or a mapped row; the
    // three counters always add up to the sample size.
    Result<std::optional<Row>> mapped = applyProfile(rows[i], req->profile);
    if (!mapped) {
      outcomes.push_back({"error", mapped.error().message(), std::nullopt});
      ++error;
    } else if (!*mapped) {
      outcomes.push_back({"skipped", "", std::nullopt});
      ++skip;
    } else {
      outcomes.push_back({"ok", "", std::move(**mapped)});
      ++insert;
    }
  }
  writeJSON(w, [&](JsonWriter& jw) {
    jw.beginObject();
    jw.key("preview");
    jw.beginArray();
    for (const Outcome& o : outcomes) {
      jw.beginObject();
      jw.key("status");
      jw.string(o.status);
      if (!o.error.empty()) {
        jw.key("error");
        jw.string(o.error);
      }
      // A mapped row is written only when it has at least one column.
      if (o.mapped && !o.mapped->empty()) {
        jw.key("mapped");
        writeRowObject(jw, *o.mapped);
      }
      jw.endObject();
    }
    jw.endArray();
    jw.key("sample_size");
    jw.int64(static_cast<int64_t>(sample));
    jw.key("total_rows");
    jw.int64(static_cast<int64_t>(rows.size()));
    jw.key("would_insert");
    jw.int64(insert);
    jw.key("would_skip");
    jw.int64(skip);
    jw.key("would_error");
    jw.int64(error);
    jw.endObject();
  });
}

void handleImportRun(Api& api, http::Request& r, http::Response& w) {
  if (!postOnly(w, r)) return;
  if (!api.access.passesRoleGate(w, r, "write")) return;
  DatabaseHandle current;
  if (!currentDBForHandler(api, w, r, current)) return;
  std::optional<ImportRequest> req = importRequestOrAnswer(r, w);
  if (!req) return;
  std::optional<UploadEntry> upload = uploadOrAnswer(api, r, w, *req);
  if (!upload) return;
  // No embedding provider is wired to the import yet: a profile asking for embeddings imports its
  // rows and embeds none, as with empty embedding settings.
  ImportRunOptions options;
  options.deadline = std::chrono::system_clock::now() + kImportRunDeadline;
  // The import is tied to the request's done token, so it can stop when the request ends.
  options.cancel = r.done.get();
  ImportProgress progress;
  // progress is filled by runImport and written whether or not the run succeeded; a failed run
  // still gets a JSON body with "ok": false and the error.
  Status ran = runImport(*current.db, *upload->parsed, req->profile, options, progress);
  writeJSON(w, [&](JsonWriter& jw) {
    jw.beginObject();
    jw.key("ok");
    jw.boolean(ran.has_value());
    if (!ran) {
      jw.key("error");
      jw.string(ran.error().message());
    }
    jw.key("progress");
    progress.writeJson(jw);
    jw.endObject();
  });
}

// A store error becomes a 500, a profile owned by someone else a 403, and success an ok object
// whose `key` ("saved" or "deleted") names the profile.
void answerProfileChange(http::Response& w, const Result<ProfileChange>& change, std::string_view key,
                         const std::string& name) {
  if (!change) {
    writeErr(w, 500, change.error().message());
    return;
  }
  if (*change == ProfileChange::NotOwner) {
    writeErr(w, 403, "profile " + name + " belongs to another account");
    return;
  }
  answerOk(w, [&](JsonWriter& jw) {
    jw.key(key);
    jw.string(name);
  });
}

ImportProfileStore& profileStore() {
  // A function-local static: created on first use and shared by every request of the process.
  static ImportProfileStore store;
  return store;
}

void handleImportProfiles(Api& api, http::Request& r, http::Response& w) {
  DatabaseHandle current;
  if (!currentDBForHandler(api, w, r, current)) return;
  // Profiles are kept per database file path, so the same profile name on two databases means two
  // profiles.
  const std::string path = current.db->Path();
  const ProfileCaller caller = profileCaller(api, r);

  if (r.method == "GET") {
    // The role needed depends on the method: read for listing, write for saving and deleting.
    if (!api.access.passesRoleGate(w, r, "read")) return;
    Result<std::vector<SavedProfile>> list = profileStore().list(path, caller);
    if (!list) {
      writeErr(w, 500, list.error().message());
      return;
    }
    writeJSON(w, [&](JsonWriter& jw) {
      jw.beginObject();
      jw.key("profiles");
      // No saved profiles give null, following the same convention as the upload reply.
      if (list->empty()) {
        jw.null();
      } else {
        jw.beginArray();
        for (const SavedProfile& p : *list) {
          jw.beginObject();
          jw.key("name");
          jw.string(p.name);
          jw.key("profile");
          writeImportProfile(jw, p.profile);
          jw.key("updated_at");
          jw.string(p.updatedAt);
          jw.endObject();
        }
        jw.endArray();
      }
      jw.endObject();
    });
    return;
  }
  if (r.method == "POST") {
    if (!api.access.passesRoleGate(w, r, "write")) return;
    std::optional<ImportRequest> req = importRequestOrAnswer(r, w);
    if (!req) return;
    // The name comes from the JSON body's "name" member; saving without one is refused.
    if (req->name.empty()) {
      writeErr(w, 400, "name is required");
      return;
    }
    answerProfileChange(w, profileStore().save(path, caller, req->name, req->profile, std::chrono::system_clock::now()),
                        "saved", req->name);
    return;
  }
  if (r.method == "DELETE") {
    if (!api.access.passesRoleGate(w, r, "write")) return;
    // Unlike saving, deleting takes the name from the query string, not from the body.
    const std::string name = r.queryValue("name");
    if (name.empty()) {
      writeErr(w, 400, "name query param is required");
      return;
    }
    answerProfileChange(w, profileStore().remove(path, caller, name), "deleted", name);
    return;
  }
  // Reached by every method other than GET, POST and DELETE, after the current database was
  // already resolved.
  writeErr(w, 405, "method not allowed");
}

void handleImportAISuggest(Api& api, http::Request& r, http::Response& w) {
  if (!postOnly(w, r)) return;
  if (!api.access.passesRoleGate(w, r, "write")) return;
  // The body is read before the current database is checked, so a malformed body is answered 400
  // first.
  std::optional<ImportRequest> req = importRequestOrAnswer(r, w);
  if (!req) return;
  DatabaseHandle current;
  if (!currentDBForHandler(api, w, r, current)) return;
  std::optional<UploadEntry> upload = uploadOrAnswer(api, r, w, *req, "unknown upload_id");
  if (!upload) return;
  // A table that yields no columns is answered the same as a table that does not exist.
  std::vector<ColumnInfo> columns = current.db->GetColumns(req->targetTable);
  if (columns.empty()) {
    writeErr(w, 404, "target_table not found");
    return;
  }
  // No language model is configured for the server yet: the suggestion matches names.
  MappingSuggestion s =
      suggestMappings(*upload->parsed, columns, nullptr, std::chrono::system_clock::now() + kSuggestionDeadline);
  answerOk(w, [&](JsonWriter& jw) {
    jw.key("mappings");
    jw.beginArray();
    for (const ColumnMapping& m : s.mappings) writeColumnMapping(jw, m);
    jw.endArray();
    jw.key("source");
    jw.string(s.source);
    jw.key("note");
    jw.string(s.note);
  });
}

}  // namespace

// Each route is bound to the Api and wrapped by auth, which runs before the handler's own method
// and role checks.
void registerImportRoutes(Router& mux, Api& api) {
  mux.handle("/api/import/upload", api.auth(api.bind(handleImportUpload)));
  mux.handle("/api/import/preview", api.auth(api.bind(handleImportPreview)));
  mux.handle("/api/import/run", api.auth(api.bind(handleImportRun)));
  mux.handle("/api/import/profiles", api.auth(api.bind(handleImportProfiles)));
  mux.handle("/api/import/ai-suggest", api.auth(api.bind(handleImportAISuggest)));
}

}  // namespace korvex
