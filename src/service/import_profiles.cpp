/*
 * Reads and writes one database's profile side file as JSON. loadProfilesFile decodes it, skipping
 * null fields and looking keys up with findMemberFold, and saveProfilesFile rewrites the whole
 * list. list, save and remove each hold mu_ across a fresh load, an in-memory change and, for
 * changes, a full rewrite. load sets an undecodable file aside and continues with an empty list.
 * mayUse decides which entries a caller sees or may change.
 */
#include "service/import_profiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/state_file.h"
#include "service/store_load.h"

namespace korvex {
namespace {

// Without accounts both user and owner are empty, so every caller matches every entry.
bool mayUse(const ProfileCaller& caller, const SavedProfile& p) { return caller.admin || p.owner == caller.user; }

// A missing or null text field stays empty; a field of another JSON kind fails with a message
// naming the field and the kind found.
Result<SavedProfile> savedProfileFromJson(const boost::json::value& v) {
  if (!v.is_object()) return fail(Error("cannot unmarshal " + std::string(jsonKindName(v)) + " into savedProfile"));
  const auto& o = v.get_object();
  SavedProfile p;
  auto text = [&o](std::string_view key, std::string& out) -> Status {
    const boost::json::value* f = findMemberFold(o, key);
    if (f == nullptr || f->is_null()) return {};
    if (!f->is_string()) return fail(Error("cannot unmarshal " + std::string(jsonKindName(*f)) + " into field savedProfile." + std::string(key) + " of type string"));
    out = f->get_string();
    return {};
  };
  KVX_TRY(text("name", p.name));
  KVX_TRY(text("updated_at", p.updatedAt));
  KVX_TRY(text("owner", p.owner));
  // With no profile key, the default-constructed profile is kept.
  if (const boost::json::value* f = findMemberFold(o, "profile")) {
        KVX_ASSIGN(p.profile, importProfileFromJson(*f));
      }
  return p;
}

// Creates the parent folders one level at a time with mode 0700, taking EEXIST as success: for
// "/data/a/f.import" it tries "/", "/data" and "/data/a". A bare file name has no parent, so
// nothing is created.
Status createFolder(const std::string& path) {
  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (dir.empty()) return {};
  std::error_code ec;
  // The error code is discarded; if the check fails, the mkdir loop reports the real problem.
  if (std::filesystem::is_directory(dir, ec)) return {};
  std::filesystem::path built;
  for (const auto& part : dir) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return fail(sysError("mkdir", built.string(), errno));
  }
  return {};
}

}  // namespace

// "/data/shop.db" gives "/data/shop.db.import".
std::string importProfilesPath(const std::string& databasePath) { return databasePath + ".import"; }

Result<std::vector<SavedProfile>> loadProfilesFile(const std::string& databasePath) {
  std::vector<SavedProfile> out;
  // A missing file, a JSON null document and a missing or null "profiles" all give the empty list.
  KVX_ASSIGN(std::optional<std::string> text, readFileIfExists(importProfilesPath(databasePath)));
  if (!text) return out;
  KVX_ASSIGN(boost::json::value doc, parseJson(*text));
  if (doc.is_null()) return out;
  if (!doc.is_object()) return fail(Error("cannot unmarshal " + std::string(jsonKindName(doc)) + " into profilesFile"));
  const boost::json::value* list = findMemberFold(doc.get_object(), "profiles");
  if (list == nullptr || list->is_null()) return out;
  if (!list->is_array()) return fail(Error("cannot unmarshal " + std::string(jsonKindName(*list)) + " into field profilesFile.profiles"));
  // One bad entry fails the whole file rather than being skipped, so load then sets the file
  // aside.
  for (const auto& e : list->get_array()) {
    KVX_ASSIGN(SavedProfile p, savedProfileFromJson(e));
    out.push_back(std::move(p));
  }
  return out;
}

Status saveProfilesFile(const std::string& databasePath, const std::vector<SavedProfile>& profiles) {
  const std::string path = importProfilesPath(databasePath);
  KVX_TRY(createFolder(path));
  std::string text;
  JsonWriter w(text, JsonStyle{.indent = true});
  w.beginObject();
  w.key("profiles");
  w.beginArray();
  for (const SavedProfile& p : profiles) {
    w.beginObject();
    w.key("name");
    w.string(p.name);
    w.key("profile");
    writeImportProfile(w, p.profile);
    w.key("updated_at");
    w.string(p.updatedAt);
    // The owner is written only when set; reading back a missing owner gives the same empty
    // string.
    if (!p.owner.empty()) {
      w.key("owner");
      w.string(p.owner);
    }
    w.endObject();
  }
  w.endArray();
  w.endObject();
  // A writer error is returned before writeStateFile is called, so the file is never replaced with
  // partial text.
  if (!w.ok()) return w.status();
  return writeStateFile(path, text);
}

Result<std::vector<SavedProfile>> ImportProfileStore::load(const std::string& databasePath) {
  Result<std::vector<SavedProfile>> loaded = loadProfilesFile(databasePath);
  if (loaded) return loaded;
  // Unreadable content (not a failed read: that file may be fine) goes aside rather than being
  // overwritten by the next save; the database then starts without profiles.
  const std::string path = importProfilesPath(databasePath);
  // Reading again tells the two failures apart: a read that fails is returned as it is and the
  // file is left alone; otherwise loaded's decoding error becomes the reason given when the file
  // is moved.
  Result<std::optional<std::string>> readable = readFileIfExists(path);
  if (!readable) return fail(readable.error());
  // If the move fails, its error is returned, and no caller goes on to save over the file.
  KVX_TRY(moveUnreadableFileAside(path, "import profiles unreadable; starting with no profiles", loaded.error()));
  return std::vector<SavedProfile>{};
}

Result<std::vector<SavedProfile>> ImportProfileStore::list(const std::string& databasePath,
                                                          const ProfileCaller& caller) {
  std::lock_guard lock(mu_);
  KVX_ASSIGN(std::vector<SavedProfile> all, load(databasePath));
  // The filter keeps the stored order, which is the order of first saving.
  std::erase_if(all, [&](const SavedProfile& p) { return !mayUse(caller, p); });
  return all;
}

Result<ProfileChange> ImportProfileStore::save(const std::string& databasePath, const ProfileCaller& caller, const std::string& name,
                                const ImportProfile& profile, TimePoint now) {
  std::lock_guard lock(mu_);
  KVX_ASSIGN(std::vector<SavedProfile> all, load(databasePath));
  // The stamp is the UTC RFC 3339 form of the caller's `now`; a new entry belongs to the caller.
  SavedProfile entry{name, profile, formatRfc3339(now, TimeZone::Utc), caller.user};
  auto it = std::find_if(all.begin(), all.end(), [&](const SavedProfile& p) { return p.name == name; });
  if (it == all.end()) {
    all.push_back(std::move(entry));
  } else {
    // Refused before anything is written, so the file stays unchanged.
    if (!mayUse(caller, *it)) return ProfileChange::NotOwner;
    // The replacement keeps the old owner and its place in the list, so an admin's edit does not
    // take the profile over.
    entry.owner = it->owner;
    *it = std::move(entry);
  }
  // The whole list is rewritten, with mu_ still held from the load above.
  KVX_TRY(saveProfilesFile(databasePath, all));
  return ProfileChange::Done;
}

Result<ProfileChange> ImportProfileStore::remove(const std::string& databasePath, const ProfileCaller& caller,
                                  const std::string& name) {
  std::lock_guard lock(mu_);
  KVX_ASSIGN(std::vector<SavedProfile> all, load(databasePath));
  auto it = std::find_if(all.begin(), all.end(), [&](const SavedProfile& p) { return p.name == name; });
  if (it != all.end()) {
    // Checked before the erase, so a refused removal writes nothing.
    if (!mayUse(caller, *it)) return ProfileChange::NotOwner;
    all.erase(it);
  }
  KVX_TRY(saveProfilesFile(databasePath, all));
  return ProfileChange::Done;
}

}  // namespace korvex
