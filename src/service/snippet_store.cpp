/*
 * Keeps each database's saved SQL snippets in a JSON side file and serves listing, adding,
 * updating and removing them under one mutex per store. The file is parsed once, on the first
 * successful load, into an in-memory list. Every later operation works on that list and rewrites
 * the whole file through saveLocked. snippetStoreFor hands every caller the same store for a given
 * database path.
 */
#include "service/snippet_store.h"

#include <unordered_map>

#include "base/json_read.h"
#include "base/random_id.h"
#include "base/state_file.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"

namespace korvex {

namespace {

constexpr std::string_view kSnippetSideSuffix = ".snippets";
// A longer line is cut to 47 bytes and gets the three-byte UTF-8 "…", so an automatic name never
// exceeds 50 bytes: a 60-byte line becomes 47 bytes plus "…".
constexpr size_t kSnippetNameMaxBytes = 50;
constexpr size_t kSnippetNameCutBytes = 47;
// The time a snippet without one in its file decodes to: the zero time.
constexpr std::string_view kSnippetZeroTime = "0001-01-01T00:00:00Z";

// One string member of a snippet in the side file; null leaves the field as it was.
Status readSnippetText(const boost::json::value& v, std::string_view field, std::string& out) {
  // A null member is skipped, so a null time keeps the zero time set in snippetFromJson.
  if (v.is_null()) return {};
  if (!v.is_string()) {
    return fail(errorf("json: cannot unmarshal {} into field {} of type string", jsonKindName(v), field));
  }
  out.assign(v.get_string().data(), v.get_string().size());
  return {};
}

// A time member: it must read as RFC 3339; the text is kept as written.
Status readSnippetTime(const boost::json::value& v, std::string_view field, std::string& out) {
  if (v.is_null()) return {};
  std::string text;
  KVX_TRY(readSnippetText(v, field, text));
  // The parse only validates; the written text is stored as is, so a time in any offset survives a
  // load and save unchanged.
  KVX_TRY(parseRfc3339(text));
  out = std::move(text);
  return {};
}

Result<Snippet> snippetFromJson(const boost::json::value& v) {
  Snippet s;
  // Defaults are set before any member is read, so a snippet lacking a time, or a null array
  // element, still has both times.
  s.CreatedAt = s.UpdatedAt = std::string(kSnippetZeroTime);
  if (v.is_null()) return s;
  if (!v.is_object()) return fail(errorf("json: cannot unmarshal {} into a snippet", jsonKindName(v)));
  // Keys match ignoring case; a later member overwrites an earlier one, as a decoder reading in
  // order would.
  for (const auto& member : v.as_object()) {
    std::string_view key(member.key().data(), member.key().size());
    const boost::json::value& value = member.value();
    if (equalFoldAscii(key, "id")) {
      KVX_TRY(readSnippetText(value, "id", s.ID));
    } else if (equalFoldAscii(key, "name")) {
      KVX_TRY(readSnippetText(value, "name", s.Name));
    } else if (equalFoldAscii(key, "sql")) {
      KVX_TRY(readSnippetText(value, "sql", s.SQL));
    } else if (equalFoldAscii(key, "created_at")) {
      KVX_TRY(readSnippetTime(value, "created_at", s.CreatedAt));
    } else if (equalFoldAscii(key, "updated_at")) {
      KVX_TRY(readSnippetTime(value, "updated_at", s.UpdatedAt));
    }
  }
  return s;
}

Result<std::vector<Snippet>> parseSnippetFile(std::string_view text) {
  std::vector<Snippet> out;
  // An empty side file reads as an empty list rather than a JSON error.
  if (text.empty()) return out;
  KVX_ASSIGN(boost::json::value doc, parseJson(text));
  if (doc.is_null()) return out;
  if (!doc.is_array()) return fail(errorf("json: cannot unmarshal {} into the snippet list", jsonKindName(doc)));
  for (const boost::json::value& element : doc.as_array()) {
    // A single malformed element fails the whole file, and no snippet from it is kept.
    KVX_ASSIGN(Snippet s, snippetFromJson(element));
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<Snippet>::iterator findSnippet(std::vector<Snippet>& list, std::string_view id) {
  // Only the first match is found, so with duplicate ids the later ones cannot be updated or
  // removed.
  return std::find_if(list.begin(), list.end(), [id](const Snippet& s) { return s.ID == id; });
}

Error snippetNotFound(std::string_view id) { return errorf("snippet not found: {}", id); }

}  // namespace

void Snippet::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("id");
  w.string(ID);
  w.key("name");
  w.string(Name);
  w.key("sql");
  w.string(SQL);
  w.key("created_at");
  w.string(CreatedAt);
  w.key("updated_at");
  w.string(UpdatedAt);
  w.endObject();
}

std::string autoSnippetName(std::string_view sql) {
  std::string_view line = trimWhiteSpace(sql);
  // The steps run in order: trim, keep the first line, drop one ';', then cut. "  SELECT
  // 1;\nSELECT 2" becomes "SELECT 1".
  if (size_t nl = line.find('\n'); nl != std::string_view::npos) line = line.substr(0, nl);
  if (line.ends_with(';')) line.remove_suffix(1);
  // The cut counts bytes: a multi-byte character across it keeps only its leading bytes.
  if (line.size() > kSnippetNameMaxBytes) return std::string(line.substr(0, kSnippetNameCutBytes)) + "\u2026";
  // This runs after the ';' is dropped, so SQL of just ";" also gets the default name.
  if (line.empty()) return "Untitled snippet";
  return std::string(line);
}

SnippetStore::SnippetStore(std::string sidePath, Clock now) : path_(std::move(sidePath)), now_(std::move(now)) {}

std::string SnippetStore::nowText() const { return formatRfc3339Nano(now_(), TimeZone::Local); }

Status SnippetStore::loadLocked() {
  // After one successful load the file is never read again, so edits made to it outside this store
  // go unseen.
  if (loaded_) return {};
  KVX_ASSIGN(std::optional<std::string> text, readFileIfExists(path_));
  std::vector<Snippet> loaded;
  if (text) {
    auto parsed = parseSnippetFile(*text);
    // Left unloaded: the next call reads the file again, and no save can overwrite it meanwhile.
    if (!parsed) return fail(wrap("parse snippets file", parsed.error()));
    loaded = std::move(*parsed);
  }
  // A missing file counts as a successful load of an empty list.
  snippets_ = std::move(loaded);
  loaded_ = true;
  return {};
}

Status SnippetStore::saveLocked() {
  std::string text;
  JsonWriter w(text, JsonStyle{.indent = true});
  w.beginArray();
  for (const Snippet& s : snippets_) s.writeJson(w);
  w.endArray();
  // A writer error returns before writeStateFile, so the file on disk is left untouched.
  if (!w.ok()) return w.status();
  return writeStateFile(path_, text);
}

std::optional<std::vector<Snippet>> SnippetStore::list() {
  std::lock_guard lock(mu_);
  // The load error itself is dropped; callers see only nullopt.
  if (!loadLocked()) return std::nullopt;
  return snippets_;
}

Result<Snippet> SnippetStore::add(std::string_view name, std::string_view sql) {
  std::lock_guard lock(mu_);
  KVX_TRY(loadLocked());
  Snippet s;
  s.CreatedAt = nowText();
  s.UpdatedAt = s.CreatedAt;
  s.ID = randomHex(8);
  s.Name = std::string(trimWhiteSpace(name));
  if (s.Name.empty()) s.Name = autoSnippetName(sql);
  s.SQL = std::string(sql);
  // A copy is pushed, so `s` stays valid to return; pop_back on a failed save keeps the list
  // matching the file.
  snippets_.push_back(s);
  if (Status saved = saveLocked(); !saved) {
    snippets_.pop_back();
    return fail(saved.error());
  }
  return s;
}

Result<Snippet> SnippetStore::update(std::string_view id, std::string_view name, std::string_view sql) {
  std::lock_guard lock(mu_);
  KVX_TRY(loadLocked());
  auto it = findSnippet(snippets_, id);
  if (it == snippets_.end()) return fail(snippetNotFound(id));
  // The name is trimmed after the emptiness test, so a name of only blanks leaves Name empty
  // rather than using autoSnippetName.
  if (!name.empty()) it->Name = std::string(trimWhiteSpace(name));
  if (!sql.empty()) it->SQL = std::string(sql);
  it->UpdatedAt = nowText();
  KVX_TRY(saveLocked());
  return *it;
}

Status SnippetStore::remove(std::string_view id) {
  std::lock_guard lock(mu_);
  KVX_TRY(loadLocked());
  auto it = findSnippet(snippets_, id);
  if (it == snippets_.end()) return fail(snippetNotFound(id));
  snippets_.erase(it);
  return saveLocked();
}

std::shared_ptr<SnippetStore> snippetStoreFor(const std::string& dbPath) {
  static std::mutex cacheMu;
  static std::unordered_map<std::string, std::shared_ptr<SnippetStore>> cache;
  std::lock_guard lock(cacheMu);
  // operator[] inserts an empty pointer for a new path, which is filled in below. Entries are
  // never erased.
  std::shared_ptr<SnippetStore>& store = cache[dbPath];
  // The store gets the default system clock.
  if (!store) store = std::make_shared<SnippetStore>(dbPath + std::string(kSnippetSideSuffix));
  return store;
}

}  // namespace korvex
