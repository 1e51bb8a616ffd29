// settings.json: the server's persistent defaults, a JSON object that may carry // line comments
// and trailing commas (people edit it by hand). Every key is optional; a key the server does not
// know is refused rather than ignored, so a misspelt setting never silently does nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvex {

// A duration that remembers whether the file gave one. In the file it is either duration text
// ("24h", "1h30m") or an integer count of nanoseconds; an empty string means unset.
struct SettingsDuration {
  bool Set = false;
  std::chrono::nanoseconds Duration{0};
};

// One optional entry per settings key, in the order the file is written.
struct FileConfig {
  std::optional<std::string> Data;          // "data"
  std::optional<std::string> Addr;          // "addr"
  std::optional<std::string> Password;      // "password"
  std::optional<bool> AllowRemote;          // "allow_remote"
  std::optional<std::string> RPCAddr;       // "rpc_addr"
  std::optional<bool> NoRPC;                // "no_rpc"
  std::optional<std::string> PgAddr;        // "pg_addr"
  std::optional<std::string> MysqlAddr;     // "mysql_addr"
  std::optional<std::string> Cert;          // "cert"
  std::optional<std::string> Key;           // "key"
  std::vector<std::string> TrustedProxy;    // "trusted_proxy"
  std::vector<std::string> CORSOrigin;      // "cors_origin"
  std::optional<bool> NoAccessLog;          // "no_access_log"
  std::optional<std::string> AuditLog;      // "audit_log"
  std::optional<bool> Pprof;                // "pprof"
  std::optional<std::string> BackupDir;     // "backup_dir"
  std::optional<std::string> ImportDir;     // "import_dir"
  SettingsDuration RetentionInterval;       // "backup_retention_interval"
  std::optional<int64_t> RetentionKeepLast; // "backup_retention_keep_last"
  std::optional<int64_t> RetentionMaxAge;   // "backup_retention_max_age_days"
  std::optional<bool> SeedDemo;             // "demo"
  std::optional<bool> DemoMode;             // "demo_mode"
  std::optional<int64_t> LoginRate;         // "login_rate"
  std::vector<std::string> LinkRoots;       // "link_roots"
};

// Removes // line comments and commas that directly precede a closing bracket, outside strings.
std::string stripJSONComments(std::string_view in);

// Reads and decodes the file; an empty path gives an empty record. Errors: "read config: <cause>",
// "parse config <path>: <cause>" (an unknown key reads `json: unknown field "key"`).
Result<FileConfig> LoadFileConfig(const std::string& path);

// Decodes settings text (already stripped of comments). `path` only labels errors.
Result<FileConfig> decodeFileConfig(std::string_view text, const std::string& path);

// The written form: two-space indented JSON and a line feed.
Result<std::string> marshalFileConfig(const FileConfig& cfg);

// Writes the record (mode 0600) when nothing exists at the path yet; reports whether it did.
// Errors: "stat <path>: <cause>", "marshal settings: <cause>", "write <path>: <cause>".
Result<bool> EnsureSettingsFile(const std::string& path, const FileConfig& cfg);

// settings.json in the directory of the running executable (links resolved), or the bare name
// when the executable's path is unknown.
std::string DefaultSettingsPath();

}  // namespace korvex
