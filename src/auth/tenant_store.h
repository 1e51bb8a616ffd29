// Tenants group user accounts and databases: a database claimed by a tenant may be used only by
// that tenant's administrators and members (and by admins). Kept in tenants.json in the data
// directory; tenancy is on once at least one tenant exists.
//
// The store fails closed: until a load has succeeded (a missing file counts as success) it refuses
// every change, so a tenants.json that could not be read or was invalid is never replaced by what
// happens to be in memory.
//
// Locks: `mu_` guards the whole store and is held across saves, so saves never interleave; copies
// are handed out, never references. No other lock is taken while it is held.
#pragma once

#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace korvex {

struct User;

struct Tenant {
  std::string ID;
  std::string Name;
  std::vector<std::string> Admins;
  std::vector<std::string> Members;
  std::vector<std::string> Databases;
  std::string Description;
};

// The text a tenant id must match.
inline constexpr std::string_view kTenantIDPattern = "^[a-zA-Z0-9_-]{1,40}$";

// The comparison form of a database name: trimmed, lower-cased, one trailing ".kvx" removed.
std::string normalizeDBName(std::string_view name);
// The user's own database list grants `normalizedDB`: an entry "*", or an entry whose normalized
// form equals it under Unicode case folding.
bool userHasDBInList(const User& user, std::string_view normalizedDB);

class TenantStore {
 public:
  explicit TenantStore(std::string path) : path_(std::move(path)) {}
  TenantStore(const TenantStore&) = delete;
  TenantStore& operator=(const TenantStore&) = delete;

  // Reads and validates the file and builds the indexes; a missing file is an empty store. On
  // failure the store stays empty and refuses changes.
  Status load();
  // Tenancy is on: loaded, with at least one tenant.
  bool Enabled() const;
  std::optional<Tenant> TenantForDB(std::string_view db) const;
  // Tenants whose admins or members hold the name (exact spelling).
  std::vector<Tenant> TenantsForUser(std::string_view username) const;
  // The names of `names` (in their order and spelling) that the user may see listed.
  std::vector<std::string> DatabasesForUser(const User& user, const std::vector<std::string>& names) const;
  // The database gate's test while tenancy is on; `db` with or without ".kvx".
  bool CanAccessDBTenanted(const User& user, std::string_view db) const;
  Status ClaimDB(std::string_view tenantID, std::string_view db);
  // Frees the database from whichever tenant owns it; an unclaimed name is no error.
  Status ReleaseDB(std::string_view db);
  // Creates or replaces a tenant; `databases` is ignored (databases move only by claim and release).
  Result<Tenant> Upsert(std::string_view id, std::string_view name, std::vector<std::string> admins,
                        std::vector<std::string> members, std::vector<std::string> databases,
                        std::string_view description);
  Status Delete(std::string_view id);
  // Every tenant, ordered by id.
  std::vector<Tenant> List() const;
  std::optional<Tenant> Get(std::string_view id) const;

 private:
  Status refuseUnlessLoaded() const;  // caller holds mu_
  Status saveLocked() const;          // caller holds mu_ for writing

  const std::string path_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, Tenant> byID_;       // guarded by mu_
  std::unordered_map<std::string, std::string> byDB_;  // normalized name -> tenant id; guarded by mu_
  bool loaded_ = false;                                // guarded by mu_
};

}  // namespace korvex
