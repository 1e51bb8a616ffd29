/*
 * Checks how the final Options are assembled. defineOptions and FlagSet::parse read the command
 * line. mergeFileConfig then lays settings.json values over flags the user did not name, and
 * applyEnvFallbacks fills values still at their default through a lookup callback. The tests also
 * cover the conversions to a new settings file and to the server Config, listen-port validation,
 * and the default memory limit computed from an explicit value or meminfo text.
 */
#include "app/options.h"

#include <map>

#include <gtest/gtest.h>

#include "app/run.h"

namespace korvex {
namespace {

// One precedence case: the command-line words, the settings-file address (nullopt when the file
// has none), the environment seen by the lookup, and the address expected at the end.
struct OptionsCase {
  std::vector<std::string> args;
  std::optional<std::string> fileAddr;
  std::map<std::string, std::string> env;
  std::string wantAddr;
};

// Command line > settings.json > built-in default; the environment fills only a value still at
// its default.
TEST(OptionsTest, AddressPrecedence) {
  const OptionsCase cases[] = {
      {{}, std::nullopt, {}, ":8080"},
      {{}, std::nullopt, {{"KORVEX_ADDR", ":7000"}}, ":7000"},
      {{}, ":9090", {{"KORVEX_ADDR", ":7000"}}, ":9090"},
      {{"-addr", ":7070"}, ":9090", {{"KORVEX_ADDR", ":7000"}}, ":7070"},
      // Given on the command line but equal to the default: the variable still replaces it.
      {{"-addr", ":8080"}, std::nullopt, {{"KORVEX_ADDR", ":7000"}}, ":7000"},
  };
  for (const auto& c : cases) {
    FlagSet f("korvex");
    Options o;
    defineOptions(f, o);
    ASSERT_EQ(f.parse(c.args).outcome, FlagSet::Outcome::Ok);
    FileConfig file;
    file.Addr = c.fileAddr;
    // The FlagSet is passed so that mergeFileConfig can skip flags named on the command line.
    mergeFileConfig(o, file, f);
    // The lookup returns an empty string for an unset variable.
    applyEnvFallbacks(o, [&](const char* name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    });
    EXPECT_EQ(o.addr, c.wantAddr);
  }
}

TEST(OptionsTest, FileValuesApplyUnlessGivenOnCommandLine) {
  FlagSet f("korvex");
  Options o;
  defineOptions(f, o);
  ASSERT_EQ(f.parse({"-pprof=false", "-cors-origin", "https://cli.example"}).outcome, FlagSet::Outcome::Ok);
  FileConfig file;
  file.Pprof = true;
  file.NoRPC = true;
  file.TrustedProxy = {"10.0.0.0/8", "192.168.1.1"};
  file.CORSOrigin = {"https://file.example"};
  file.RetentionInterval = SettingsDuration{true, std::chrono::hours(24)};
  file.LoginRate = 0;
  // The file fills only what the command line left alone: -pprof=false wins over the file's true,
  // and the command-line CORS origin wins over the file's list. The file's proxy list is joined
  // with commas, a retention marked Set is taken, and a login rate of 0 from the file replaces the
  // default.
  mergeFileConfig(o, file, f);
  EXPECT_FALSE(o.pprof);
  EXPECT_TRUE(o.noRPC);
  EXPECT_EQ(o.trustedProxy, "10.0.0.0/8,192.168.1.1");
  EXPECT_EQ(o.corsOrigin, "https://cli.example");
  EXPECT_EQ(o.retentionInterval, std::chrono::hours(24));
  EXPECT_EQ(o.loginRate, 0);
}

TEST(OptionsTest, EnvironmentFallbacks) {
  FlagSet f("korvex");
  Options o;
  defineOptions(f, o);
  ASSERT_EQ(f.parse({"-pg-addr", ":5433"}).outcome, FlagSet::Outcome::Ok);
  std::map<std::string, std::string> env = {{"KORVEX_PASSWORD", "s3cret"}, {"KORVEX_REMOTE", "true"},
                                            {"KORVEX_PG_ADDR", ":6000"},    {"KORVEX_DATA", "/var/k"},
                                            {"KORVEX_CERT", "c.pem"}};
  applyEnvFallbacks(o, [&](const char* n) { return env.count(n) ? env[n] : std::string(); });
  EXPECT_EQ(o.password, "s3cret");
  EXPECT_FALSE(o.remote);  // only "1" switches remote access on
  // -pg-addr was given with a value other than the default, so KORVEX_PG_ADDR is ignored.
  EXPECT_EQ(o.pgAddr, ":5433");
  EXPECT_EQ(o.data, "/var/k");
  EXPECT_EQ(o.cert, "c.pem");
  env["KORVEX_REMOTE"] = "1";
  applyEnvFallbacks(o, [&](const char* n) { return env.count(n) ? env[n] : std::string(); });
  EXPECT_TRUE(o.remote);
}

TEST(OptionsTest, NewSettingsFileLeavesThePasswordOut) {
  Options o;
  FlagSet f("korvex");
  defineOptions(f, o);
  ASSERT_EQ(f.parse({"-password", "hunter2", "-trusted-proxy", " 10.0.0.1 ,, 10.0.0.2"}).outcome,
            FlagSet::Outcome::Ok);
  // The file built from the options omits the password. It splits the proxy list on commas,
  // trimming spaces and dropping empty pieces, and leaves unset items empty.
  FileConfig c = fileConfigFromOptions(o);
  EXPECT_FALSE(c.Password.has_value());
  EXPECT_EQ(c.TrustedProxy, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_TRUE(c.CORSOrigin.empty());
  EXPECT_FALSE(c.RetentionInterval.Set);
  EXPECT_EQ(c.Addr, ":8080");
  // configFromOptions still carries the password, and SeedDemo follows -demo, which defaults to
  // true.
  Config cfg = configFromOptions(o);
  EXPECT_EQ(cfg.TrustedProxies, c.TrustedProxy);
  EXPECT_TRUE(cfg.SeedDemo);
  EXPECT_EQ(cfg.Password, "hunter2");
}

TEST(OptionsTest, ListenPortRange) {
  const std::pair<std::string, std::string> cases[] = {
      {":8080", ""},
      {"127.0.0.1:1", ""},
      {"[::1]:65535", ""},
      {"localhost:http", ""},  // a service name is the resolver's to judge
      {"127.0.0.1:0", "listen tcp 127.0.0.1:0: address 0: invalid port"},
      {"127.0.0.1:65536", "listen tcp 127.0.0.1:65536: address 65536: invalid port"},
      {"127.0.0.1:99999", "listen tcp 127.0.0.1:99999: address 99999: invalid port"},
      {"127.0.0.1:4294967377", "listen tcp 127.0.0.1:4294967377: address 4294967377: invalid port"},
  };
  for (const auto& [addr, error] : cases) {
    // A numeric port must lie from 1 to 65535; a port that is not a number passes. The error names
    // the whole address and then the rejected port.
    Status st = checkListenPort(addr);
    EXPECT_EQ(st ? std::string() : st.error().message(), error) << addr;
  }
}

TEST(OptionsTest, MemoryBudget) {
  const std::string meminfo = "MemFree:  100 kB\nMemTotal:       16384000 kB\n";
  // The first argument is in MiB, with a floor of 256 MiB: 100 is raised to 256 MiB and 1024 gives
  // 1024 MiB. Text or a negative value gives no limit.
  EXPECT_EQ(defaultMemoryLimit("100", meminfo), 256LL << 20);
  EXPECT_EQ(defaultMemoryLimit("1024", meminfo), 1024LL << 20);
  EXPECT_EQ(defaultMemoryLimit("abc", meminfo), std::nullopt);
  EXPECT_EQ(defaultMemoryLimit("-5", meminfo), std::nullopt);
  // With no explicit value the limit is 70% of MemTotal: 16,384,000 kB is 16,777,216,000 bytes,
  // divided by 10 is 1,677,721,600, and times 7 is 11,744,051,200.
  EXPECT_EQ(defaultMemoryLimit("", meminfo), 16384000LL * 1024 / 10 * 7);
  // 1000 kB gives 716,800 bytes, which is under the floor, so the limit is 256 MiB; without a
  // MemTotal line there is no limit.
  EXPECT_EQ(defaultMemoryLimit("", "MemTotal: 1000 kB\n"), 256LL << 20);
  EXPECT_EQ(defaultMemoryLimit("", ""), std::nullopt);
}

}  // namespace
}  // namespace korvex
