// Tenants group user accounts and databases: a database claimed by a tenant may be used only by
// that tenant's administrators and members (and by admins). Kept in tenants.json in the data
// directory; tenancy is on once at least one tenant exists.
//
// Locks: `mu_` guards the whole store; copies are handed out, never references.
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

// Trimmed, lower-cased, one trailing ".kvx" removed.
std::string normalizeDBName(std::string_view name);

class TenantStore {
 public:
  explicit TenantStore(std::string path) : path_(std::move(path)) {}
  TenantStore(const TenantStore&) = delete;
  TenantStore& operator=(const TenantStore&) = delete;

  Status load();
  bool Enabled() const;
  std::optional<Tenant> TenantForDB(std::string_view db) const;
  std::vector<Tenant> TenantsForUser(std::string_view username) const;
  std::vector<std::string> DatabasesForUser(const User& user, const std::vector<std::string>& names) const;
  bool CanAccessDBTenanted(const User& user, std::string_view db) const;
  Status ClaimDB(std::string_view tenantID, std::string_view db);
  Status ReleaseDB(std::string_view db);
  Result<Tenant> Upsert(std::string_view id, std::string_view name, std::vector<std::string> admins,
                        std::vector<std::string> members, std::vector<std::string> databases,
                        std::string_view description);
  Status Delete(std::string_view id);
  std::vector<Tenant> List() const;
  std::optional<Tenant> Get(std::string_view id) const;

 private:
  const std::string path_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, Tenant> byID_;       // guarded by mu_
  std::unordered_map<std::string, std::string> byDB_;  // guarded by mu_
  bool loaded_ = false;                                // guarded by mu_
};

}  // namespace korvex
