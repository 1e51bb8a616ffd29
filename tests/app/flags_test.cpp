/*
 * Exercises FlagSet as wired by defineOptions over an Options struct. parse fills the struct's
 * fields in place and returns an outcome (Ok, Error or Help) with a message. It keeps the words
 * after the options in args() and records which flags were named, for wasGiven. usage() is checked
 * for its text, and the standalone parseFlagInt for the integer forms it accepts.
 */
#include "app/flags.h"

#include <gtest/gtest.h>

#include "app/options.h"

namespace korvex {
namespace {

// One table row: the arguments, the outcome parse must return and its exact message.
struct FlagsCase {
  std::vector<std::string> args;
  FlagSet::Outcome outcome;
  std::string message;
};

TEST(FlagsTest, ParsesTheOptionForms) {
  FlagSet f("korvex");
  Options o;
  defineOptions(f, o);
  // One or two dashes both work, as do "=value" and a separate word; "0x10" gives 16 and "1h30m"
  // gives 90 minutes.
  auto res = f.parse({"-data", "/srv/db", "--addr=:9000", "-remote", "-demo=false", "-login-rate", "0x10",
                      "-backup-retention-interval=1h30m", "extra", "-pprof"});
  ASSERT_EQ(res.outcome, FlagSet::Outcome::Ok) << res.message;
  EXPECT_EQ(o.data, "/srv/db");
  EXPECT_EQ(o.addr, ":9000");
  EXPECT_TRUE(o.remote);
  EXPECT_FALSE(o.demo);
  EXPECT_EQ(o.loginRate, 16);
  EXPECT_EQ(o.retentionInterval, std::chrono::minutes(90));
  // Parsing stops at the first argument that is not an option.
  EXPECT_FALSE(o.pprof);
  EXPECT_EQ(f.args(), (std::vector<std::string>{"extra", "-pprof"}));
  EXPECT_TRUE(f.wasGiven("data"));
  // wasGiven counts a flag as given whatever value it received, here false for a flag whose
  // default is true.
  EXPECT_TRUE(f.wasGiven("demo"));
  EXPECT_FALSE(f.wasGiven("rpc"));
  EXPECT_EQ(o.rpc, ":8081");  // default kept
}

TEST(FlagsTest, ReportsErrorsAndHelp) {
  // "---x" is bad syntax. "--" ends the options, so "-nope" after it is left as an argument. Help
  // requests return Help with an empty message.
  const FlagsCase cases[] = {
      {{"-nope"}, FlagSet::Outcome::Error, "flag provided but not defined: -nope"},
      {{"-data"}, FlagSet::Outcome::Error, "flag needs an argument: -data"},
      {{"-login-rate", "abc"}, FlagSet::Outcome::Error, "invalid value \"abc\" for flag -login-rate: parse error"},
      {{"-login-rate=99999999999999999999"}, FlagSet::Outcome::Error,
       "invalid value \"99999999999999999999\" for flag -login-rate: value out of range"},
      {{"-remote=maybe"}, FlagSet::Outcome::Error, "invalid boolean value \"maybe\" for -remote: parse error"},
      {{"-backup-retention-interval", "1 day"}, FlagSet::Outcome::Error,
       "invalid value \"1 day\" for flag -backup-retention-interval: parse error"},
      {{"---x"}, FlagSet::Outcome::Error, "bad flag syntax: ---x"},
      {{"-h"}, FlagSet::Outcome::Help, ""},
      {{"--help"}, FlagSet::Outcome::Help, ""},
      {{"--", "-nope"}, FlagSet::Outcome::Ok, ""},
  };
  for (const auto& c : cases) {
    FlagSet f("korvex");
    Options o;
    defineOptions(f, o);
    auto res = f.parse(c.args);
    // args[0] identifies the failing row.
    EXPECT_EQ(res.outcome, c.outcome) << c.args[0];
    EXPECT_EQ(res.message, c.message) << c.args[0];
  }
}

TEST(FlagsTest, BooleanTakesNoSeparateValue) {
  FlagSet f("korvex");
  Options o;
  defineOptions(f, o);
  // "-remote false" sets remote and stops at "false", as a boolean option never takes the next word.
  auto res = f.parse({"-remote", "false", "-pprof"});
  ASSERT_EQ(res.outcome, FlagSet::Outcome::Ok);
  EXPECT_TRUE(o.remote);
  EXPECT_FALSE(o.pprof);
}

TEST(FlagsTest, UsageListsOptionsByNameWithDefaults) {
  FlagSet f("korvex");
  Options o;
  defineOptions(f, o);
  std::string usage = f.usage();
  // Options are listed by name, so -add-user comes before -addr. Valued options show their type
  // word, booleans show none, and string defaults are quoted.
  EXPECT_EQ(usage.rfind("Usage of korvex:\n  -add-user string\n", 0), 0u) << usage;
  EXPECT_NE(usage.find("  -addr string\n    \tHTTP listen address (default \":8080\")\n"), std::string::npos);
  EXPECT_NE(usage.find("  -demo\n    \tcreate the demo databases"), std::string::npos);
  EXPECT_NE(usage.find("(-demo=false to skip) (default true)\n"), std::string::npos);
  EXPECT_NE(usage.find("  -login-rate int\n"), std::string::npos);
  EXPECT_NE(usage.find("(default 10)\n"), std::string::npos);
  // Zero defaults are not shown.
  EXPECT_NE(usage.find("  -remote\n    \tallow remote (non-localhost) connections\n"), std::string::npos);
}

TEST(FlagsTest, IntegerForms) {
  struct {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {{"42", true, 42},   {"-7", true, -7},    {"0x1F", true, 31}, {"0o17", true, 15},
               {"017", true, 15},  {"0b101", true, 5},  {"0x_1F", true, 31}, {"1_000", false, 0},
               {"08", false, 0},   {"", false, 0},      {"+3", true, 3},     {"0", true, 0}};
  for (const auto& c : cases) {
    // v starts at -1, so each success must have written it; range is filled by the call but not
    // checked here.
    int64_t v = -1;
    bool range = false;
    EXPECT_EQ(parseFlagInt(c.text, v, range), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace korvex
