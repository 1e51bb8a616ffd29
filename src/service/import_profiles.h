// The named import profiles of one database, kept in a side file beside the database file
// ("<database path>.import"), owned by the account that saved them.
//
// Every operation reads the file anew (nothing is cached), and changes are serialised, so two
// saves at once never lose one of them. A file that cannot be decoded is moved aside
// ("<file>.corrupt-<UTC time>") and logged, and the database then has no profiles: its contents
// stay where the operator can inspect them instead of being overwritten by the next save.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"
#include "transfer/import_profile.h"

namespace korvex {

struct SavedProfile {
  std::string name;  // the key the profile is saved under
  ImportProfile profile;
  std::string updatedAt;  // UTC, RFC 3339, whole seconds
  std::string owner;      // the account that saved it; empty without user accounts
};

// Who asks: an account name (empty without user accounts) and whether it may act for all.
struct ProfileCaller {
  std::string user;
  bool admin = false;
};

std::string importProfilesPath(const std::string& databasePath);

// The file's list; a missing file is the empty list. Read and decoding errors come back unchanged.
Result<std::vector<SavedProfile>> loadProfilesFile(const std::string& databasePath);
// Writes the list (indented JSON, owner-only, atomically), creating the folder when missing.
Status saveProfilesFile(const std::string& databasePath, const std::vector<SavedProfile>& profiles);

// How a change ended when the file could be read and written: made, or refused because the entry
// of that name belongs to another account (the endpoints answer 403 then).
enum class ProfileChange { Done, NotOwner };

class ImportProfileStore {
 public:
  // The profiles the caller may see: its own, or all for an admin, in the order first saved.
  Result<std::vector<SavedProfile>> list(const std::string& databasePath, const ProfileCaller& caller);
  // Saves under `name`, replacing the entry of exactly that name in place. A profile of another
  // account is refused unless the caller is an admin (it then keeps its owner).
  Result<ProfileChange> save(const std::string& databasePath, const ProfileCaller& caller, const std::string& name,
              const ImportProfile& profile, TimePoint now);
  // Removes the entry of exactly that name; a name that does not exist is no error.
  Result<ProfileChange> remove(const std::string& databasePath, const ProfileCaller& caller, const std::string& name);

 private:
  Result<std::vector<SavedProfile>> load(const std::string& databasePath);
  std::mutex mu_;  // serialises every read-change-write of the files
};

}  // namespace korvex
