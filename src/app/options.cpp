/*
 * Declares the executable's options and moves their values between three sources: the command line
 * through FlagSet, the settings file through FileConfig, and environment variables.
 * forEachFileSetting names once every option paired with a file key. Both fileConfigFromOptions
 * and mergeFileConfig walk that list, with the storeInFile and givenByFile overloads converting
 * between the option's type and the field's. The precedence follows from calling defineOptions,
 * FlagSet::parse, mergeFileConfig, applyEnvFallbacks and then configFromOptions; mergeFileConfig
 * needs the parsed FlagSet so that options given on the command line keep their value.
 */
#include "app/options.h"

#include <charconv>

#include "base/text/trim.h"

namespace korvex {
namespace {

// Joins without spaces: {"a","b"} gives "a,b", which splitOptionList turns back into the same
// list.
std::string optionsJoin(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += items[i];
  }
  return out;
}

template <class T>
void optionsTake(T& target, const std::optional<T>& value, const FlagSet& flags, const char* name) {
  // An option named on the command line keeps that value even when the file has one; an absent
  // file value leaves the current value, default included.
  if (value && !flags.wasGiven(name)) target = *value;
}

// Every setting that has both a flag and a settings.json key, once: `visit(flag, option, field)`.
// The password is read from the file but never written to it, so it is not among them.
template <class O, class F, class Visit>
void forEachFileSetting(O& o, F& c, Visit&& visit) {
  // Each entry passes the flag name used for the wasGiven check, the Options member and the
  // FileConfig member; one list serves both directions, so a setting added here is written and
  // read alike.
  visit("data", o.data, c.Data);
  visit("addr", o.addr, c.Addr);
  visit("remote", o.remote, c.AllowRemote);
  visit("rpc", o.rpc, c.RPCAddr);
  visit("no-rpc", o.noRPC, c.NoRPC);
  visit("pg-addr", o.pgAddr, c.PgAddr);
  visit("mysql-addr", o.mysqlAddr, c.MysqlAddr);
  visit("cert", o.cert, c.Cert);
  visit("key", o.key, c.Key);
  visit("trusted-proxy", o.trustedProxy, c.TrustedProxy);
  visit("cors-origin", o.corsOrigin, c.CORSOrigin);
  visit("no-access-log", o.noAccessLog, c.NoAccessLog);
  visit("audit-log", o.auditLog, c.AuditLog);
  visit("pprof", o.pprof, c.Pprof);
  visit("backup-dir", o.backupDir, c.BackupDir);
  visit("import-dir", o.importDir, c.ImportDir);
  visit("backup-retention-interval", o.retentionInterval, c.RetentionInterval);
  visit("backup-retention-keep-last", o.retentionKeepLast, c.RetentionKeepLast);
  visit("backup-retention-max-age-days", o.retentionMaxAgeDays, c.RetentionMaxAge);
  visit("demo", o.demo, c.SeedDemo);
  visit("demo-mode", o.demoMode, c.DemoMode);
  visit("login-rate", o.loginRate, c.LoginRate);
  visit("link-root", o.linkRoot, c.LinkRoots);
}

// An option's value as its file field holds it: a list split at commas, the retention interval
// only when above 0.
template <class T>
void storeInFile(const T& option, std::optional<T>& field) { field = option; }
// A comma list is stored split and trimmed, so " a, b" becomes the two items "a" and "b".
void storeInFile(const std::string& option, std::vector<std::string>& field) { field = splitOptionList(option); }
void storeInFile(std::chrono::nanoseconds option, SettingsDuration& field) {
  // A zero or negative interval leaves the field in its unset state.
  if (option.count() > 0) field = SettingsDuration{true, option};
}

// The option's value that a file field gives, if it gives one: a list only when not empty
// (joined with commas), the interval only when set.
template <class T>
const std::optional<T>& givenByFile(const std::optional<T>& field) { return field; }
// An empty list counts as absent, so it never clears an option's value.
std::optional<std::string> givenByFile(const std::vector<std::string>& field) {
  if (field.empty()) return std::nullopt;
  return optionsJoin(field);
}
std::optional<std::chrono::nanoseconds> givenByFile(const SettingsDuration& field) {
  // Only a Set interval counts; its Duration then replaces the option.
  if (!field.Set) return std::nullopt;
  return field.Duration;
}

}  // namespace

void defineOptions(FlagSet& f, Options& o) {
  // Each registration writes the default into its member, replacing the initial value from the
  // Options struct; add-user-role, for one, becomes "admin". The order here does not affect the
  // usage listing, which is sorted by name.
  f.stringVar(&o.data, "data", kDefaultDataDir, "directory for .kvx database files");
  f.stringVar(&o.addr, "addr", kDefaultListenAddr, "HTTP listen address");
  f.stringVar(&o.rpc, "rpc", ":8081", "RPC listen address (binary TCP for local clients)");
  f.boolVar(&o.noRPC, "no-rpc", false, "disable RPC server");
  f.boolVar(&o.rpcRemote, "rpc-remote", false,
            "let the RPC server listen on non-loopback addresses (without it RPC serves 127.0.0.1 only)");
  f.stringVar(&o.pgAddr, "pg-addr", "",
              "PostgreSQL wire-protocol listen address (e.g. :5432; empty = disabled)");
  f.stringVar(&o.mysqlAddr, "mysql-addr", "",
              "MySQL wire-protocol listen address (e.g. :3306; empty = disabled)");
  f.stringVar(&o.password, "password", "", "admin password (empty = no auth for localhost)");
  f.boolVar(&o.remote, "remote", false, "allow remote (non-localhost) connections");
  f.stringVar(&o.backupDir, "backup-dir", "", "directory for backups (default: DATA/backups)");
  f.stringVar(&o.importDir, "import-dir", "",
              "directory for server-side .sql import files (default: DATA/imports)");
  f.boolVar(&o.demoMode, "demo-mode", false,
            "read-only demo mode: the full interface and read-only API, every change refused");
  f.boolVar(&o.demo, "demo", true,
            "create the demo databases and their dashboards at start-up (-demo=false to skip)");
  f.boolVar(&o.noAccessLog, "no-access-log", false,
            "disable HTTP access logging (JSON-formatted by default, written to stdout)");
  f.stringVar(&o.trustedProxy, "trusted-proxy", "",
              "comma-separated addresses or CIDR blocks of reverse proxies whose X-Forwarded-For "
              "and X-Real-IP headers are trusted");
  f.stringVar(&o.corsOrigin, "cors-origin", "",
              "comma-separated allowed CORS origins (empty = same origin only, * = any origin)");
  // The back-quoted word names the value in the usage listing as "-audit-log file".
  f.stringVar(&o.auditLog, "audit-log", "", "audit log `file` (empty = no audit log)");
  f.boolVar(&o.pprof, "pprof", false,
            "enable the /debug/pprof/ profiling routes (admins, or localhost without accounts)");
  f.intVar(&o.loginRate, "login-rate", 10,
           "login attempts per minute per client address (the burst equals the rate)");
  // Zero is kept as empty default text, so the listing shows no default for this option.
  f.durationVar(&o.retentionInterval, "backup-retention-interval", std::chrono::nanoseconds(0),
                "how often the backup retention sweep runs, e.g. 24h (0 = never)");
  f.intVar(&o.retentionKeepLast, "backup-retention-keep-last", 30,
           "keep at most this many newest backup files when the scheduler runs. Set to 0 to "
           "disable count-based retention (use age only).");
  f.intVar(&o.retentionMaxAgeDays, "backup-retention-max-age-days", 90,
           "delete backup files older than this many days when the scheduler runs. Set to 0 to "
           "disable age-based retention (use count only).");
  f.stringVar(&o.cert, "cert", "", "TLS certificate file (PEM) \u2014 enables HTTPS together with -key");
  f.stringVar(&o.key, "key", "", "TLS private key file (PEM)");
  f.stringVar(&o.config, "config", "",
              "settings `file` to read (default: settings.json beside the executable)");
  f.boolVar(&o.version, "version", false, "print version and exit");
  f.stringVar(&o.addUser, "add-user", "",
              "create or update an RBAC user in <data>/users.json and exit. Pair with -add-user-password "
              "(required), -add-user-role (admin|write|read, default admin) and -add-user-dbs (comma-separated "
              "DB names, default '*'). Creating the first user switches the server into multi-user mode (real "
              "per-user login for HTTP, PostgreSQL and MySQL).");
  f.stringVar(&o.addUserPassword, "add-user-password", "", "password for -add-user");
  f.stringVar(&o.addUserRole, "add-user-role", "admin", "role for -add-user: admin, write, or read");
  f.stringVar(&o.addUserDbs, "add-user-dbs", "*", "comma-separated DB names -add-user may access ('*' = all)");
  f.stringVar(&o.adminUser, "admin-user", "",
              "create/update this admin login at startup and KEEP RUNNING (pair with -admin-password)");
  f.stringVar(&o.adminPassword, "admin-password", "", "password for -admin-user");
  f.stringVar(&o.passwordFile, "password-file", "",
              "read the admin password from this `file` (- = standard input) instead of -password");
  f.stringVar(&o.addUserPasswordFile, "add-user-password-file", "",
              "read the password for -add-user from this `file` (- = standard input; or KORVEX_ADD_USER_PASSWORD)");
  f.stringVar(&o.adminPasswordFile, "admin-password-file", "",
              "read the password for -admin-user from this `file` (- = standard input; or KORVEX_ADMIN_PASSWORD)");
  f.stringVar(&o.parsePreset, "parse-preset", "", "run this saved data-parser preset once and exit");
  f.stringVar(&o.parseDb, "parse-db", "",
              "path to the .kvx database whose .parser presets to use (for -parse-preset)");
  f.stringVar(&o.parseFile, "parse-file", "",
              "force a local source file for -parse-preset \u2014 overrides the preset's source");
  f.boolVar(&o.parseDryRun, "parse-dry-run", false,
            "dry-run for -parse-preset: check proxy/source, map fields, print a preview table, "
            "write nothing");
  f.stringVar(&o.linkRoot, "link-root", "",
              "comma-separated folders whose database files may be linked by path (empty = linking off)");
}

FileConfig fileConfigFromOptions(const Options& o) {
  FileConfig c;
  // The password is not in the visited list, so it never reaches the file record.
  forEachFileSetting(o, c, [](const char*, const auto& option, auto& field) { storeInFile(option, field); });
  return c;
}

void mergeFileConfig(Options& o, const FileConfig& c, const FlagSet& f) {
  // The password is read from the file separately, since it has no counterpart written back.
  optionsTake(o.password, c.Password, f, "password");
  forEachFileSetting(o, c, [&](const char* flag, auto& option, const auto& field) {
    // givenByFile converts the field to the option's type or to nullopt, and optionsTake applies
    // it only when the flag was not given.
    optionsTake(option, givenByFile(field), f, flag);
  });
}

void applyEnvFallbacks(Options& o, const std::function<std::string(const char*)>& getenv) {
  // A variable fills only a value still at `unset`.
  auto fill = [&](std::string& target, const char* var, std::string_view unset = "") {
    // For -data and -addr the unset value is the built-in default, so an equal value given on the
    // command line, such as -data ./data, is still replaced by the variable.
    if (target != unset) return;
    if (std::string v = getenv(var); !v.empty()) target = v;
  };
  fill(o.password, "KORVEX_PASSWORD");
  fill(o.data, "KORVEX_DATA", kDefaultDataDir);
  fill(o.addr, "KORVEX_ADDR", kDefaultListenAddr);
  // Only the exact text "1" enables remote access; the variable can never turn it off.
  if (!o.remote && getenv("KORVEX_REMOTE") == "1") o.remote = true;
  fill(o.pgAddr, "KORVEX_PG_ADDR");
  fill(o.mysqlAddr, "KORVEX_MYSQL_ADDR");
  fill(o.trustedProxy, "KORVEX_TRUSTED_PROXY");
  fill(o.corsOrigin, "KORVEX_CORS_ORIGIN");
  fill(o.auditLog, "KORVEX_AUDIT_LOG");
  fill(o.cert, "KORVEX_CERT");
  fill(o.key, "KORVEX_KEY");
}

std::vector<std::string> splitOptionList(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // The <= bound runs one more pass after the last comma, so the final item is taken: "a,b" yields
  // "a" then "b", and "" yields one empty item that is dropped.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view item = trimAsciiSpace(text.substr(start, comma - start));
    // Items are trimmed before the empty check, so " a, ,b," gives ["a","b"].
    if (!item.empty()) out.emplace_back(item);
    start = comma + 1;
  }
  return out;
}

Config configFromOptions(const Options& o) {
  // Only the options the server configuration holds are copied; RPC, the SQL-protocol addresses,
  // TLS and retention are not part of it.
  Config c;
  c.DataDir = o.data;
  c.Password = o.password;
  c.AllowRemote = o.remote;
  c.ListenAddr = o.addr;
  c.BackupDir = o.backupDir;
  c.TrustedProxies = splitOptionList(o.trustedProxy);
  c.AllowedOrigins = splitOptionList(o.corsOrigin);
  c.AuditLogPath = o.auditLog;
  c.PprofEnabled = o.pprof;
  c.LoginRatePerMinute = o.loginRate;
  c.ImportDir = o.importDir;
  c.DemoMode = o.demoMode;
  c.SeedDemo = o.demo;
  c.LinkRoots = splitOptionList(o.linkRoot);
  return c;
}

Status checkListenPort(std::string_view addr) {
  // The last colon separates the port, so an IPv6 form like "[::1]:8080" yields "8080".
  const size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return {};  // the listener reports the missing port
  const std::string_view port = addr.substr(colon + 1);
  // A port that is not all digits, such as a service name, is left to the listener.
  if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) return {};
  int value = 0;
  auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars fails on overflow, so "99999999999" is refused like "0" and "65536", while "8080"
  // passes.
  if (ec == std::errc() && ptr == port.data() + port.size() && value >= 1 && value <= 65535) return {};
  return fail(Error("listen tcp " + std::string(addr) + ": address " + std::string(port) + ": invalid port"));
}

}  // namespace korvex
