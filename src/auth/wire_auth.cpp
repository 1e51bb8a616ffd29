#include "auth/wire_auth.h"

#include "auth/access.h"
#include "auth/password_hash.h"

namespace korvex {

WireAuthResult wireAuthenticate(Access& access, std::string_view username, std::string_view password) {
  if (access.passwordHash().empty()) return {nullptr, !access.multiUser()};
  if (!checkPasswordHash(password, access.passwordHash())) return {nullptr, false};
  auto user = std::make_shared<User>();
  user->Username = std::string(username);
  user->Role = "admin";
  user->Databases = {"*"};
  return {std::move(user), true};
}

WireAccount wireLookupUser(Access&, std::string_view) { return nullptr; }
bool wireUserLocked(Access&, std::string_view) { return false; }
void wireNoteAuthResult(Access&, std::string_view, bool) {}
Status wireCheckDBAccess(Access&, const WireAccount&, std::string_view) { return {}; }
Status wireCheckPermission(Access&, const WireAccount&, std::string_view) { return {}; }
bool wireLoginAllowed(Access&, std::string_view) { return true; }
std::string mysqlNativeHashHex(std::string_view) { return {}; }
bool verifyMySQLNativeStored(std::span<const unsigned char>, std::span<const unsigned char>, std::string_view) {
  return false;
}

}  // namespace korvex
