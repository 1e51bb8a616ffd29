#include "app/run.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "api/backup_retention.h"
#include "api/upload_sweeper.h"
#include "base/duration.h"
#include "base/log.h"
#include "api/demo_mode.h"
#include "app/account_commands.h"
#include "app/banner.h"
#include "net/http/http_server.h"
#include "app/options.h"
#include "app/password_sources.h"
#include "app/server.h"
#include "app/settings_file.h"
#include "net/http/tls_config.h"
#include "rpc/rpc_server.h"
#include "wire/mysql/my_server.h"
#include "wire/pg/pg_server.h"

namespace korvex {
namespace {

constexpr int64_t kRunMinMemoryLimit = 256LL << 20;
constexpr auto kRunShutdownGrace = std::chrono::seconds(30);

// Console output goes straight to the descriptor, so it interleaves correctly with the access
// log lines that request threads write.
void runWrite(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(size_t(n));
  }
}

void runSay(std::string_view text) { runWrite(STDOUT_FILENO, text); }

bool gRunLoggerReady = false;

// Ends the process at once: nothing else of the start-up or shutdown runs after a fatal condition.
[[noreturn]] void runFatal(const std::string& message) {
  if (gRunLoggerReady) {
    logging::info(message);
  } else {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
    runWrite(STDERR_FILENO, std::string(stamp) + message + "\n");
  }
  std::_Exit(1);
}

std::string runGetenv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::string runJoin(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool runFileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The RPC server of the settled options; demo mode refuses changes there as over HTTP.
RpcOptions runRpcOptions(const Options& o, const Config& config) {
  RpcOptions rpc;
  rpc.addr = o.rpc;
  rpc.allowRemote = o.rpcRemote;
  if (config.DemoMode) {
    rpc.demo.refusal = std::string(kDemoModeMessage);
    rpc.demo.statementGate = [&config](std::string_view sql) { return demoRejectWriteSQL(config, sql); };
  }
  return rpc;
}

}  // namespace

std::optional<int64_t> defaultMemoryLimit(std::string_view envValue, std::string_view meminfo) {
  if (!envValue.empty()) {
    int64_t mb = 0;
    auto [ptr, ec] = std::from_chars(envValue.data(), envValue.data() + envValue.size(), mb);
    if (ec != std::errc() || ptr != envValue.data() + envValue.size() || mb <= 0 || mb > (INT64_MAX >> 20)) {
      return std::nullopt;
    }
    return std::max(mb << 20, kRunMinMemoryLimit);
  }
  std::istringstream in{std::string(meminfo)};
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("MemTotal:")) continue;
    std::istringstream fields(line);
    std::string label;
    int64_t kb = 0;
    fields >> label >> kb;
    if (!fields || kb <= 0) return std::nullopt;
    int64_t total = kb * 1024;
    return std::max(total / 10 * 7, kRunMinMemoryLimit);
  }
  return std::nullopt;
}

int runKorvex(const std::string& program, const std::vector<std::string>& args,
              std::vector<RouteGroup> groups) {
  // Signals are taken by sigwait below; block them before any thread exists so every thread
  // inherits the mask. A peer closing its socket must not kill the process either.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit (ulimit -f) then fails with EFBIG, which the engine reports
  // like a full disk, instead of the signal ending the process with every other database.
  ::signal(SIGXFSZ, SIG_IGN);

  const std::string version(versionText());
  // There is no collector to hand a soft limit to; the budget is reported for the operator.
  std::string meminfo;
  {
    std::ifstream f("/proc/meminfo");
    std::stringstream ss;
    ss << f.rdbuf();
    meminfo = ss.str();
  }
  const std::optional<int64_t> memoryLimit = defaultMemoryLimit(runGetenv("KORVEX_MEM_LIMIT_MB"), meminfo);

  FlagSet flags("korvex");
  Options o;
  defineOptions(flags, o);
  FlagSet::ParseResult parsed = flags.parse(args);
  if (parsed.outcome == FlagSet::Outcome::Help) {
    runWrite(STDERR_FILENO, flags.usage());
    return 0;
  }
  if (parsed.outcome == FlagSet::Outcome::Error) {
    runWrite(STDERR_FILENO, parsed.message + "\n" + flags.usage());
    return 2;
  }

  if (o.version) {
    runSay("Korvex " + version + "\n");
    return 0;
  }
  if (!o.addUser.empty()) {
    CommandOutcome added = addUserCommand(
        o, CommandPasswordEnv{flags.wasGiven("add-user-password"), runGetenv("KORVEX_ADD_USER_PASSWORD")});
    runWrite(STDERR_FILENO, added.err);
    runSay(added.out);
    return added.status;
  }
  if (!o.parsePreset.empty()) {
    runWrite(STDERR_FILENO, "parse-preset failed: the data parser is not available in this build\n");
    std::_Exit(1);
  }

  std::string settingsPath = o.config;
  if (settingsPath.empty()) {
    settingsPath = DefaultSettingsPath();
    auto created = EnsureSettingsFile(settingsPath, fileConfigFromOptions(o));
    if (!created) runFatal("Settings file: " + created.error().message());
    if (*created) {
      runSay("  \u25b6 Created " + settingsPath +
             " (edit it and restart to change defaults; CLI flags always win for one-off runs)\n");
    }
  }
  auto fileConfig = LoadFileConfig(settingsPath);
  if (!fileConfig) runFatal("Config: " + fileConfig.error().message());
  mergeFileConfig(o, *fileConfig, flags);

  if (o.cert.empty() != o.key.empty()) runFatal("TLS: -cert and -key must both be set");
  applyEnvFallbacks(o, runGetenv);
  if (o.cert.empty() != o.key.empty()) {
    runFatal("TLS: cert and key must both be set (via -cert/-key or KORVEX_CERT/KORVEX_KEY)");
  }
  const bool tls = !o.cert.empty();
  {
    std::string warning;
    Result<std::string> password =
        settlePassword(PasswordInputs{"password", "KORVEX_PASSWORD", o.password, flags.wasGiven("password"),
                                      o.passwordFile, ""},
                       readPasswordFile, warning);
    if (!warning.empty()) runWrite(STDERR_FILENO, warning + "\n");
    if (!password) runFatal("Password: " + password.error().message());
    o.password = std::move(*password);
  }

  runSay(startupBanner(version) + "\n");
  Config config = configFromOptions(o);

  logging::InitLogger();
  gRunLoggerReady = true;
  if (memoryLimit) logging::debug("memory budget", {{"bytes", *memoryLimit}});

  if (!o.adminUser.empty()) {
    CommandOutcome admin = adminUserCommand(
        o, config.DataDir, CommandPasswordEnv{flags.wasGiven("admin-password"), runGetenv("KORVEX_ADMIN_PASSWORD")});
    runWrite(STDERR_FILENO, admin.err);
    runSay(admin.out);
    if (admin.exit) std::_Exit(admin.status);
  }

  // ---- start ----
  auto created = Server::NewServer(config, std::move(groups));
  if (!created) runFatal("Server: " + created.error().message());
  std::unique_ptr<Server> server = std::move(*created);
  server->tlsEnabled.store(tls);
  if (!o.noAccessLog) server->accessLogEnabled.store(true);

  // The retention scheduler sweeps the backup directory on a task of its own until shutdown.
  StopRetention stopRetention = StartBackupRetention(
      {server->config().BackupDir, o.retentionKeepLast, o.retentionMaxAgeDays, o.retentionInterval},
      &server->access().audit);
  if (stopRetention) {
    runSay(fmt::format("  \u25b6 Backup retention: every {} (keep {} newest, max age {} days)\n",
                       formatDuration(o.retentionInterval), o.retentionKeepLast, o.retentionMaxAgeDays));
  }
  // Import uploads past their lifetime are removed on a timer, whether or not requests come.
  UploadSweeper uploadSweeper(importUploads());
  std::unique_ptr<RpcServer> rpcServer;
  if (!o.noRPC) {
    auto rpcStarted = startRpcServer(server->services(), server->access(), runRpcOptions(o, server->config()));
    if (rpcStarted) {
      rpcServer = std::move(*rpcStarted);
    } else {
      logging::info("RPC: " + rpcStarted.error().message() + " (continuing without RPC)");
    }
  }

  std::unique_ptr<TlsConfig> tlsConfig;
  if (tls) {
    auto setup = SetupHardenedTLS(o.cert, o.key);
    if (!setup) runFatal("TLS: " + setup.error().message());
    tlsConfig = std::move(*setup);
  }
  // The wire front ends are optional: one that cannot listen is logged and the server goes on.
  StatementGuard wireGuard;
  if (server->config().DemoMode) {
    wireGuard = [&config = server->config()](std::string_view sql) -> Status {
      std::string refusal = demoRejectWriteSQL(config, sql);
      if (refusal.empty()) return {};
      return fail(Error(std::move(refusal)));
    };
  }
  std::unique_ptr<PgWireServer> pgServer;
  if (!o.pgAddr.empty()) {
    PgWireOptions pg;
    pg.addr = o.pgAddr;
    pg.tls = tlsConfig ? tlsConfig->context() : nullptr;
    pg.guard = wireGuard;
    auto started = startPgWireServer(server->services(), server->access(), std::move(pg));
    if (started) {
      pgServer = std::move(*started);
    } else {
      logging::warn("PostgreSQL wire: " + started.error().message() + " (continuing without it)");
    }
  }
  std::unique_ptr<MySQLWireServer> mysqlServer;
  if (!o.mysqlAddr.empty()) {
    MySQLWireOptions my;
    my.addr = o.mysqlAddr;
    my.tls = tlsConfig ? tlsConfig->context() : nullptr;
    my.guard = wireGuard;
    auto started = startMySQLWireServer(server->services(), server->access(), std::move(my));
    if (started) {
      mysqlServer = std::move(*started);
    } else {
      logging::warn("MySQL wire: " + started.error().message() + " (continuing without it)");
    }
  }
  http::ServerOptions serverOptions;
  serverOptions.tls = tlsConfig ? tlsConfig->context() : nullptr;
  Server* handlerTarget = server.get();
  auto httpServer = std::make_unique<http::HttpServer>(
      [handlerTarget](http::Request& r, http::Response& w) { handlerTarget->ServeHTTP(r, w); }, serverOptions);
  if (auto st = checkListenPort(o.addr); !st) runFatal("HTTP listen: " + st.error().message());
  if (auto st = httpServer->listen(o.addr); !st) runFatal("HTTP listen: " + st.error().message());

  AddressReport report;
  report.tls = tls;
  report.addr = o.addr;
  report.dataDir = o.data;
  report.demoMode = o.demoMode;
  report.usersFileExists = runFileExists(runJoin(o.data, "users.json"));
  report.passwordSet = !o.password.empty();
  report.remote = o.remote;
  report.program = program;
  report.certPath = o.cert;
  report.keyPath = o.key;
  if (rpcServer) report.rpcAddr = rpcServer->localAddress();
  if (mysqlServer) report.mysqlAddr = o.mysqlAddr;
  std::thread serveTask([&httpServer, report] {
    runSay(addressReport(report));
    Status st = httpServer->serve();
    if (!st && !st.error().is(Code::ServerClosed)) runFatal("HTTP: " + st.error().message());
  });

  int sig = 0;
  while (sigwait(&stopSignals, &sig) != 0) {
  }

  // ---- shutdown ----
  runSay("\n  Shutting down\u2026\n");
  // First of all, so that no sweep deletes files while the rest of the server winds down.
  if (stopRetention) stopRetention();
  const auto deadline = std::chrono::steady_clock::now() + kRunShutdownGrace;
  Status down = httpServer->shutdown(deadline);
  if (!down) runSay("  HTTP shutdown error: " + down.error().message() + "\n");
  serveTask.join();
  if (rpcServer) rpcServer->stop();
  if (pgServer) pgServer->stop();
  if (mysqlServer) mysqlServer->stop();
  // The transaction reaper stops and open HTTP transactions are rolled back before their
  // databases close.
  server->services().transactions.shutdown();
  // Every front end has stopped; statements still running on their own tasks finish (until the
  // same deadline) before the databases close.
  server->services().pool.closeAll(deadline);
  runSay("  Done.\n");
  if (!down) {
    // Requests still running past the deadline keep using the server; the process is about to
    // exit, so leave those objects alive rather than pull them from under the threads.
    (void)server.release();
    (void)httpServer.release();
    (void)tlsConfig.release();
  }
  return 0;
}

}  // namespace korvex
