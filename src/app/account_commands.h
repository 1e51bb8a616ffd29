// The command lines that write user accounts: -add-user (one account, then exit) and -admin-user
// (an administrator created or updated during start-up, then the server runs on).
#pragma once

#include <string>

#include "app/options.h"
#include "app/password_sources.h"

namespace korvex {

// What a command printed and how it ends: `exit` false means the start-up goes on.
struct CommandOutcome {
  bool exit = false;
  int status = 0;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Where the command's password may come from besides its options.
struct CommandPasswordEnv {
  bool onCommandLine = false;  // the password option itself was on the command line
  std::string envValue;        // the command's environment variable
  PasswordFileReader readFile = readPasswordFile;
};

// -add-user: writes the account into <data>/users.json and always exits.
CommandOutcome addUserCommand(const Options& o, const CommandPasswordEnv& env);
// -admin-user with the effective data directory: exits only on failure.
CommandOutcome adminUserCommand(const Options& o, const std::string& dataDir, const CommandPasswordEnv& env);

}  // namespace korvex
