/*
 * Builds the outcomes of the two account commands without printing anything: each settles its
 * password from the option, a file or the environment through settlePassword, appends any warning
 * to the error text, and then writes the account with BootstrapUser. The caller prints out and err
 * and uses exit and status to decide whether start-up continues; -add-user sets exit on every
 * path, while -admin-user sets it only when it fails.
 */
#include "app/account_commands.h"

#include "auth/user_store.h"
#include "base/text/quote.h"

namespace korvex {
namespace {

// An empty warning adds nothing; each non-empty warning ends with its own line break.
void addWarning(CommandOutcome& c, const std::string& warning) {
  if (!warning.empty()) c.err += warning + "\n";
}

}  // namespace

CommandOutcome addUserCommand(const Options& o, const CommandPasswordEnv& env) {
  CommandOutcome c;
  c.exit = true;
  std::string warning;
  Result<std::string> password = settlePassword(
      PasswordInputs{"add-user-password", "KORVEX_ADD_USER_PASSWORD", o.addUserPassword, env.onCommandLine,
                     o.addUserPasswordFile, env.envValue},
      env.readFile, warning);
  addWarning(c, warning);
  // An empty -add-user role defaults to admin.
  const std::string role = o.addUserRole.empty() ? "admin" : o.addUserRole;
  // This placeholder failure is overwritten in both branches below.
  Status saved = fail(Error());
  if (password) {
    saved = BootstrapUser(o.data, o.addUser, *password, role, splitOptionList(o.addUserDbs));
  } else {
    saved = fail(password.error());
  }
  if (!saved) {
    c.status = 1;
    c.err += "add-user failed: " + saved.error().message() + "\n";
    return c;
  }
  c.out = "user " + formatQ(o.addUser) + " (" + role + ") saved to " + o.data +
          "/users.json \u2014 multi-user mode is now active\n";
  return c;
}

CommandOutcome adminUserCommand(const Options& o, const std::string& dataDir, const CommandPasswordEnv& env) {
  CommandOutcome c;
  std::string warning;
  Result<std::string> password = settlePassword(
      PasswordInputs{"admin-password", "KORVEX_ADMIN_PASSWORD", o.adminPassword, env.onCommandLine,
                     o.adminPasswordFile, env.envValue},
      env.readFile, warning);
  addWarning(c, warning);
  if (!password) {
    c.exit = true;
    c.status = 1;
    c.err += "admin-user setup failed: " + password.error().message() + "\n";
    return c;
  }
  // Only -admin-user refuses an empty password here; -add-user hands an empty password to
  // BootstrapUser.
  if (password->empty()) {
    c.exit = true;
    c.status = 1;
    c.err += "-admin-user requires -admin-password\n";
    return c;
  }
  // The administrator always gets the admin role and the database list {"*"}.
  if (Status saved = BootstrapUser(dataDir, o.adminUser, *password, "admin", {"*"}); !saved) {
    c.exit = true;
    c.status = 1;
    c.err += "admin-user setup failed: " + saved.error().message() + "\n";
    return c;
  }
  c.out = "  \u25b6 Admin user " + formatQ(o.adminUser) + " ready (role admin, all databases)\n";
  return c;
}

}  // namespace korvex
