// The command-line options of the executable, their settings.json keys and KORVEX_* environment
// fallbacks, and how the three sources combine: the command line wins over settings.json, which
// wins over the built-in default; an environment variable then fills only a value that is still
// empty (or still exactly the default, for -data and -addr).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "service/config.h"
#include "app/flags.h"
#include "app/settings_file.h"

namespace korvex {

inline constexpr const char* kDefaultDataDir = "./data";
inline constexpr const char* kDefaultListenAddr = ":8080";

struct Options {
  std::string data;
  std::string addr;
  std::string rpc;
  bool noRPC = false;
  bool rpcRemote = false;
  std::string pgAddr;
  std::string mysqlAddr;
  std::string password;
  bool remote = false;
  std::string backupDir;
  std::string importDir;
  bool demoMode = false;
  bool demo = true;
  bool noAccessLog = false;
  std::string trustedProxy;
  std::string corsOrigin;
  std::string auditLog;
  bool pprof = false;
  int64_t loginRate = 10;
  std::chrono::nanoseconds retentionInterval{0};
  int64_t retentionKeepLast = 30;
  int64_t retentionMaxAgeDays = 90;
  std::string cert;
  std::string key;
  std::string config;
  bool version = false;
  std::string addUser;
  std::string addUserPassword;
  std::string addUserRole;
  std::string addUserDbs;
  std::string adminUser;
  std::string adminPassword;
  // Password files ("-" = standard input), the safer forms of the password options.
  std::string passwordFile;
  std::string addUserPasswordFile;
  std::string adminPasswordFile;
  std::string parsePreset;
  std::string parseDb;
  std::string parseFile;
  bool parseDryRun = false;
  std::string linkRoot;
};

// Declares every option on the set, bound to the fields of `o` (which receive the defaults).
void defineOptions(FlagSet& flags, Options& o);

// The settings record of the current option values, as written into a new settings.json: every
// option that has a key except the password; the retention interval only when above 0; the
// proxy and origin lists only when not empty.
FileConfig fileConfigFromOptions(const Options& o);

// Every key present in the file replaces its option unless the option was given on the command
// line; the lists only when not empty (joined with commas), the interval only when set.
void mergeFileConfig(Options& o, const FileConfig& file, const FlagSet& flags);

// KORVEX_* fallbacks; `getenv` returns "" for an unset variable.
void applyEnvFallbacks(Options& o, const std::function<std::string(const char*)>& getenv);

// Comma-separated text as a list: items trimmed, empty items dropped.
std::vector<std::string> splitOptionList(std::string_view text);

// The listen address's port must be a number from 1 to 65535 (or a service name): port 0 would
// listen on a port nobody is told of, while the banner shows 0. Errors read
// "listen tcp <addr>: address <port>: invalid port".
Status checkListenPort(std::string_view addr);

// The server configuration of the settled options.
Config configFromOptions(const Options& o);

}  // namespace korvex
