#include "auth/tenant_store.h"

#include "auth/access.h"

namespace korvex {

std::string normalizeDBName(std::string_view name) { return std::string(name); }

Status TenantStore::load() { return {}; }
bool TenantStore::Enabled() const { return false; }
std::optional<Tenant> TenantStore::TenantForDB(std::string_view) const { return std::nullopt; }
std::vector<Tenant> TenantStore::TenantsForUser(std::string_view) const { return {}; }
std::vector<std::string> TenantStore::DatabasesForUser(const User&, const std::vector<std::string>& names) const {
  return names;
}
bool TenantStore::CanAccessDBTenanted(const User&, std::string_view) const { return true; }
Status TenantStore::ClaimDB(std::string_view, std::string_view) { return fail(Error("tenants are not available")); }
Status TenantStore::ReleaseDB(std::string_view) { return fail(Error("tenants are not available")); }
Result<Tenant> TenantStore::Upsert(std::string_view, std::string_view, std::vector<std::string>,
                                   std::vector<std::string>, std::vector<std::string>, std::string_view) {
  return fail(Error("tenants are not available"));
}
Status TenantStore::Delete(std::string_view) { return fail(Error("tenants are not available")); }
std::vector<Tenant> TenantStore::List() const { return {}; }
std::optional<Tenant> TenantStore::Get(std::string_view) const { return std::nullopt; }

}  // namespace korvex
