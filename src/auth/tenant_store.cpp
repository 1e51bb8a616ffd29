/*
 * Keeps tenants in two maps under one shared mutex: byID_ holds each tenant, and byDB_ maps a
 * normalized database name to the ID of the tenant that claims it. load fills both maps from
 * tenants.json. The changing methods take the lock exclusively, refuse to run until a load has
 * succeeded, update the maps and rewrite the whole file through saveLocked. Readers take the lock
 * shared and return copies. In access checks, a tenant's claim overrides the account's own
 * database list.
 */
#include "auth/tenant_store.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "auth/access.h"
#include "auth/tenant_json.h"
#include "base/log.h"
#include "base/state_file.h"
#include "base/text/ascii.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/text/utf8.h"
#include "base/unicode_case.h"

namespace korvex {
namespace {

// Example: "acme-01" passes; "acme.01" fails, and so does any ID over 40 bytes.
bool validTenantID(std::string_view id) {
  if (id.empty() || id.size() > 40) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return isAsciiAlnum(c) || c == '_' || c == '-'; });
}

bool tenantHasUser(const Tenant& t, std::string_view username) {
  // Names are compared byte for byte, so membership is case sensitive.
  auto named = [username](const std::string& n) { return n == username; };
  return std::any_of(t.Admins.begin(), t.Admins.end(), named) ||
         std::any_of(t.Members.begin(), t.Members.end(), named);
}

// Equal under Unicode simple case folding, rune by rune; invalid bytes compare as themselves.
bool namesEqualFolded(std::string_view a, std::string_view b) {
  // Separate positions are needed because runes that fold equal may differ in width: the Kelvin
  // sign (three bytes) matches "k" (one byte).
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    DecodedRune ra = decodeRune(a, i);
    DecodedRune rb = decodeRune(b, j);
    const bool badA = ra.width == 1 && ra.rune == kRuneError;
    const bool badB = rb.width == 1 && rb.rune == kRuneError;
    if (badA || badB) {
      // An invalid byte equals only the same invalid byte on the other side.
      if (!(badA && badB && a[i] == b[j])) return false;
    } else if (ra.rune != rb.rune &&
               u_foldCase(static_cast<UChar32>(ra.rune), U_FOLD_CASE_DEFAULT) !=
                   u_foldCase(static_cast<UChar32>(rb.rune), U_FOLD_CASE_DEFAULT)) {
      return false;
    }
    i += static_cast<size_t>(ra.width);
    j += static_cast<size_t>(rb.width);
  }
  return i == a.size() && j == b.size();
}

}  // namespace

std::string normalizeDBName(std::string_view name) {
  // Example: " Sales.KVX " becomes "sales"; a bare ".kvx" becomes the empty name.
  std::string n = toLowerUnicode(trimWhiteSpace(name));
  if (n.size() >= 4 && n.ends_with(".kvx")) n.resize(n.size() - 4);
  return n;
}

bool userHasDBInList(const User& user, std::string_view normalizedDB) {
  for (const std::string& entry : user.Databases) {
    // A "*" entry matches any name; other entries are normalized and folded before comparison, and
    // normalizedDB is expected to be normalized already.
    if (entry == "*") return true;
    if (namesEqualFolded(normalizeDBName(entry), normalizedDB)) return true;
  }
  return false;
}

Status TenantStore::load() {
  std::unique_lock lock(mu_);
  // A missing file is not an error: the store counts as loaded with no tenant.
  Result<std::optional<std::string>> read = readFileIfExists(path_);
  if (!read) return fail(wrap("read tenants.json", read.error()));
  if (!read->has_value()) {
    loaded_ = true;
    return {};
  }
  Result<std::vector<Tenant>> decoded = decodeTenantsFile(**read);
  if (!decoded) return fail(wrap("parse tenants.json", decoded.error()));

  // Both maps are built aside and swapped in only after every tenant has passed, so a failing file
  // leaves loaded_ and both maps as they were.
  std::unordered_map<std::string, Tenant> byID;
  std::unordered_map<std::string, std::string> byDB;
  for (Tenant& t : *decoded) {
    if (!validTenantID(t.ID)) {
      return fail(errorf("tenant {} has invalid ID \u2014 must match {}", formatQ(t.ID), kTenantIDPattern));
    }
    if (byID.contains(t.ID)) return fail(errorf("duplicate tenant ID: {}", t.ID));
    for (const std::string& db : t.Databases) {
      std::string key = normalizeDBName(db);
      // Names clash after normalization, so "Sales.kvx" in one tenant and "sales" in another are
      // refused; a tenant that lists the same database twice is refused as well.
      if (auto owner = byDB.find(key); owner != byDB.end()) {
        return fail(errorf("database {} claimed by both tenants {} and {}", formatQ(key), owner->second, t.ID));
      }
      byDB.emplace(std::move(key), t.ID);
    }
    // The ID is copied first because t is moved into the map in the same call.
    std::string id = t.ID;
    byID.emplace(std::move(id), std::move(t));
  }
  byID_ = std::move(byID);
  byDB_ = std::move(byDB);
  loaded_ = true;
  return {};
}

Status TenantStore::refuseUnlessLoaded() const {
  if (loaded_) return {};
  return fail(Error("tenants.json could not be loaded: tenant changes are refused until it is fixed and the "
                    "server restarted"));
}

Status TenantStore::saveLocked() const {
  std::vector<Tenant> tenants;
  tenants.reserve(byID_.size());
  for (const auto& [id, t] : byID_) tenants.push_back(t);
  // Sorting by ID gives a stable file order despite the unordered map; the caller holds mu_.
  std::sort(tenants.begin(), tenants.end(), [](const Tenant& a, const Tenant& b) { return a.ID < b.ID; });
  return writeStateFile(path_, encodeTenantsFile(tenants));
}

bool TenantStore::Enabled() const {
  std::shared_lock lock(mu_);
  return loaded_ && !byID_.empty();
}

std::optional<Tenant> TenantStore::TenantForDB(std::string_view db) const {
  const std::string key = normalizeDBName(db);
  std::shared_lock lock(mu_);
  auto owner = byDB_.find(key);
  if (owner == byDB_.end()) return std::nullopt;
  auto t = byID_.find(owner->second);
  if (t == byID_.end()) return std::nullopt;
  return t->second;
}

std::vector<Tenant> TenantStore::TenantsForUser(std::string_view username) const {
  std::shared_lock lock(mu_);
  std::vector<Tenant> out;
  for (const auto& [id, t] : byID_) {
    if (tenantHasUser(t, username)) out.push_back(t);
  }
  std::sort(out.begin(), out.end(), [](const Tenant& a, const Tenant& b) { return a.ID < b.ID; });
  return out;
}

std::vector<std::string> TenantStore::DatabasesForUser(const User& user, const std::vector<std::string>& names) const {
  // Admins get every name back unfiltered. Otherwise a name passes when a tenant that lists the
  // user claims it, or when the account lists "*" and no tenant claims it; other entries of the
  // account's list are not consulted here. Example: with "*", a claim on "b.kvx" and the input
  // ["a.kvx", "b.kvx"], only "a.kvx" comes back, as given.
  if (user.Role == "admin") return names;
  const bool everyUnclaimed = std::find(user.Databases.begin(), user.Databases.end(), "*") != user.Databases.end();
  std::shared_lock lock(mu_);
  std::unordered_set<std::string> visible;
  for (const auto& [id, t] : byID_) {
    if (!tenantHasUser(t, user.Username)) continue;
    for (const std::string& db : t.Databases) visible.insert(normalizeDBName(db));
  }
  std::vector<std::string> out;
  for (const std::string& name : names) {
    std::string key = normalizeDBName(name);
    if (visible.contains(key) || (everyUnclaimed && !byDB_.contains(key))) out.push_back(name);
  }
  return out;
}

bool TenantStore::CanAccessDBTenanted(const User& user, std::string_view db) const {
  if (user.Role == "admin") return true;
  const std::string key = normalizeDBName(db);
  {
    std::shared_lock lock(mu_);
    // A claimed database is decided by tenant membership alone, even when the account's list names
    // it or holds "*"; the lock is released before the unclaimed case, which reads only the
    // account.
    if (auto owner = byDB_.find(key); owner != byDB_.end()) {
      auto t = byID_.find(owner->second);
      return t != byID_.end() && tenantHasUser(t->second, user.Username);
    }
  }
  return userHasDBInList(user, key);
}

Status TenantStore::ClaimDB(std::string_view tenantID, std::string_view db) {
  const std::string key = normalizeDBName(db);
  std::unique_lock lock(mu_);
  KVX_TRY(refuseUnlessLoaded());
  // Claiming a database the tenant already owns succeeds again and does not add it to the list
  // twice.
  if (auto owner = byDB_.find(key); owner != byDB_.end() && owner->second != tenantID) {
    return fail(errorf("database {} is already owned by tenant {}", formatQ(key), owner->second));
  }
  auto t = byID_.find(std::string(tenantID));
  if (t == byID_.end()) return fail(errorf("unknown tenant: {}", tenantID));
  std::vector<std::string>& dbs = t->second.Databases;
  if (std::none_of(dbs.begin(), dbs.end(), [&key](const std::string& d) { return normalizeDBName(d) == key; })) {
    dbs.push_back(key);
  }
  byDB_.insert_or_assign(key, t->first);
  // A failed write is logged with the tenant, the name and the cause, and is returned to the
  // caller.
  if (Status saved = saveLocked(); !saved) {
    logging::warn("tenant DB claim persist failed",
                  {{"tenant", std::string(tenantID)}, {"db", key}, {"error", saved.error().message()}});
    return saved;
  }
  return {};
}

Status TenantStore::ReleaseDB(std::string_view db) {
  const std::string key = normalizeDBName(db);
  std::unique_lock lock(mu_);
  KVX_TRY(refuseUnlessLoaded());
  auto owner = byDB_.find(key);
  // Releasing an unclaimed name succeeds without writing the file.
  if (owner == byDB_.end()) return {};
  if (auto t = byID_.find(owner->second); t != byID_.end()) {
    // Every entry that normalizes to the same name is removed from the owner's list.
    std::erase_if(t->second.Databases, [&key](const std::string& d) { return normalizeDBName(d) == key; });
  }
  byDB_.erase(owner);
  return saveLocked();
}

Result<Tenant> TenantStore::Upsert(std::string_view id, std::string_view name, std::vector<std::string> admins,
                                   std::vector<std::string> members, std::vector<std::string> /*databases*/,
                                   std::string_view description) {
  if (!validTenantID(id)) {
    return fail(errorf("invalid tenant ID {} \u2014 must match {}", formatQ(id), kTenantIDPattern));
  }
  Tenant t;
  t.ID = id;
  t.Name = name.empty() ? id : name;
  t.Admins = std::move(admins);
  t.Members = std::move(members);
  t.Description = description;

  std::unique_lock lock(mu_);
  KVX_TRY(refuseUnlessLoaded());
  // An existing tenant keeps its claimed databases; a new one starts with none, and byDB_ is left
  // alone.
  if (auto old = byID_.find(t.ID); old != byID_.end()) t.Databases = old->second.Databases;
  byID_.insert_or_assign(t.ID, t);
  KVX_TRY(saveLocked());
  return t;
}

Status TenantStore::Delete(std::string_view id) {
  std::unique_lock lock(mu_);
  KVX_TRY(refuseUnlessLoaded());
  auto t = byID_.find(std::string(id));
  if (t == byID_.end()) return fail(Error("no such tenant"));
  // Only claims that still point to this tenant are dropped from byDB_.
  for (const std::string& db : t->second.Databases) {
    if (auto owner = byDB_.find(normalizeDBName(db)); owner != byDB_.end() && owner->second == t->first) {
      byDB_.erase(owner);
    }
  }
  byID_.erase(t);
  return saveLocked();
}

std::vector<Tenant> TenantStore::List() const {
  std::shared_lock lock(mu_);
  std::vector<Tenant> out;
  out.reserve(byID_.size());
  for (const auto& [id, t] : byID_) out.push_back(t);
  std::sort(out.begin(), out.end(), [](const Tenant& a, const Tenant& b) { return a.ID < b.ID; });
  return out;
}

std::optional<Tenant> TenantStore::Get(std::string_view id) const {
  std::shared_lock lock(mu_);
  auto t = byID_.find(std::string(id));
  if (t == byID_.end()) return std::nullopt;
  return t->second;
}

}  // namespace korvex
