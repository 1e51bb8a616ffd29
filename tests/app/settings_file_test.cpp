/*
 * Tests reading and writing the settings file: stripping comments and trailing commas, loading a
 * commented file into a FileConfig, the exact errors for refused files, the forms the retention
 * interval accepts, and creating a default file once with owner-only mode. The loading tests show
 * LoadFileConfig accepts text with comments and trailing commas, and prefixes each decode error
 * with "parse config <path>: ". decodeFileConfig is also called on JSON text directly, with no
 * file read. Each test that touches disk uses its own temporary folder, so the tests share no
 * state.
 */
#include "app/settings_file.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace korvex {
namespace {

// Opens in binary mode so the bytes land exactly as given, truncating any earlier case's text; the
// temporary stream is flushed and closed at the end of the statement, before the next load reads
// the file.
void settingsWrite(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(SettingsFileTest, StripsCommentsAndTrailingCommasOutsideStrings) {
  // Each input is paired with its exact output. Comments go up to but not including the line end,
  // so lines are kept. A comma goes only when whitespace alone separates it from the closing
  // bracket or brace: {"a": 1,\n  } loses just the comma and keeps the newline and two spaces.
  // Text inside strings, including an escaped quote, is left alone.
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"{\n// whole line\n\"a\": 1, // after value\n}", "{\n\n\"a\": 1, \n}"},
      {"{\"a\": 1,\n  }", "{\"a\": 1\n  }"},
      {R"({"addr": "http://x//y",})", R"({"addr": "http://x//y"})"},
      {"[1, 2 ,\n ]", "[1, 2 \n ]"},
      {R"({"a": "q\"//,}"})", R"({"a": "q\"//,}"})"},
      {"{\"a\": 1, // c\n}", "{\"a\": 1, \n}"},  // a comment between comma and brace keeps the comma
      {"{} // no line end", "{} "},
  };
  // The input is streamed into the failure message so a mismatch names its case.
  for (const auto& c : cases) EXPECT_EQ(stripJSONComments(c.in), c.out) << c.in;
}

TEST(SettingsFileTest, LoadsCommentedFile) {
  testing::TempDir dir;
  const std::string path = dir.file("settings.json");
  // One file covers whole-line and after-value comments, trailing commas in an array and in the
  // object, one key given twice in different case, a present false and a zero rate.
  settingsWrite(path, R"({
    // where the databases live
    "data": "/srv/korvex",   // absolute
    "DATA": "/srv/override",
    "addr": ":9090",
    "allow_remote": false,
    "cors_origin": ["https://a.example", "https://b.example",],
    "backup_retention_interval": "24h",
    "login_rate": 0,
  })");
  auto cfg = LoadFileConfig(path);
  // gtest evaluates the streamed message only on failure, so error() is read only when no value is
  // held.
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
  EXPECT_EQ(cfg->Data, "/srv/override");  // keys match ignoring case; the later one wins
  EXPECT_EQ(cfg->Addr, ":9090");
  ASSERT_TRUE(cfg->AllowRemote.has_value());  // a present false is told apart from absence
  EXPECT_FALSE(*cfg->AllowRemote);
  EXPECT_EQ(cfg->LoginRate, 0);
  // A key absent from the file stays an empty optional rather than a default value.
  EXPECT_FALSE(cfg->Password.has_value());
  EXPECT_EQ(cfg->CORSOrigin, (std::vector<std::string>{"https://a.example", "https://b.example"}));
  // Set records that the key carried a value; Duration holds what "24h" parsed to.
  EXPECT_TRUE(cfg->RetentionInterval.Set);
  EXPECT_EQ(cfg->RetentionInterval.Duration, std::chrono::hours(24));
}

TEST(SettingsFileTest, RefusesBadFiles) {
  testing::TempDir dir;
  const std::string path = dir.file("settings.json");
  // Each text overwrites the same path and must be refused. error is the exact text after the
  // "parse config <path>: " prefix, or null where only the prefix is checked. Stripping keeps the
  // comma before a comment and brace, as the first test shows. An empty file reports "EOF" and a
  // cut-off one "unexpected EOF".
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"dta": "x"})", "json: unknown field \"dta\""},
      {R"({"addr": 9090})", "json: cannot unmarshal number into settings field addr of type string"},
      {R"({"login_rate": 1.5})", "json: cannot unmarshal number 1.5 into settings field login_rate of type int"},
      {R"({"backup_retention_interval": "1 day"})",
       "backup_retention_interval: time: unknown unit \" day\" in duration \"1 day\""},
      {"{\"a\": 1, // c\n}", nullptr},
      {"", "EOF"},
      {"{\"data\": ", "unexpected EOF"},
  };
  for (const auto& c : cases) {
    settingsWrite(path, c.text);
    auto cfg = LoadFileConfig(path);
    ASSERT_FALSE(cfg.has_value()) << c.text;
    const std::string& msg = cfg.error().message();
    // rfind from position 0 can only match at index 0, so comparing with 0 is a starts-with test.
    EXPECT_EQ(msg.rfind("parse config " + path + ": ", 0), 0u) << msg;
    if (c.error != nullptr) {
      EXPECT_EQ(msg, "parse config " + path + ": " + c.error);
    }
  }
}

TEST(SettingsFileTest, IntervalForms) {
  // A bare number is read as nanoseconds, so 86400000000000 is 24 hours. An empty string leaves
  // Set false, while null sets it with a zero duration. "90m" is 90 × 60 × 10^9 = 5400000000000
  // ns.
  struct {
    const char* json;
    bool set;
    int64_t ns;
  } cases[] = {{R"({"backup_retention_interval": 86400000000000})", true, 86400000000000},
               {R"({"backup_retention_interval": ""})", false, 0},
               {R"({"backup_retention_interval": null})", true, 0},
               {R"({"backup_retention_interval": "90m"})", true, 5400000000000}};
  for (const auto& c : cases) {
    auto cfg = decodeFileConfig(c.json, "s.json");
    ASSERT_TRUE(cfg.has_value()) << c.json << ": " << cfg.error().message();
    EXPECT_EQ(cfg->RetentionInterval.Set, c.set) << c.json;
    EXPECT_EQ(cfg->RetentionInterval.Duration.count(), c.ns) << c.json;
  }
}

TEST(SettingsFileTest, EmptyPathAndMissingFile) {
  // An empty path gives an empty config rather than an error. An unreadable path fails with a
  // "read config: " message, distinct from the "parse config" prefix of decode failures.
  auto empty = LoadFileConfig("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->Data.has_value());
  auto missing = LoadFileConfig("/nonexistent/settings.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message().rfind("read config: ", 0), 0u);
}

TEST(SettingsFileTest, EnsureWritesOnceWithOwnerOnlyMode) {
  testing::TempDir dir;
  const std::string path = dir.file("settings.json");
  FileConfig cfg;
  cfg.Data = "./data";
  cfg.AllowRemote = false;
  cfg.CORSOrigin = {"*"};
  cfg.LoginRate = 10;
  auto created = EnsureSettingsFile(path, cfg);
  ASSERT_TRUE(created.has_value()) << created.error().message();
  EXPECT_TRUE(*created);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the permission bits are compared; the file-type bits are masked off.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields never set, such as addr and password, are left out; keys follow a fixed order with a
  // two-space indent and a final newline. The unset interval is written as "", which decodes back
  // to unset.
  EXPECT_EQ(text,
            "{\n"
            "  \"data\": \"./data\",\n"
            "  \"allow_remote\": false,\n"
            "  \"cors_origin\": [\n"
            "    \"*\"\n"
            "  ],\n"
            "  \"backup_retention_interval\": \"\",\n"
            "  \"login_rate\": 10\n"
            "}\n");
  // The written file loads back to the same values.
  auto back = LoadFileConfig(path);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->Data, "./data");
  EXPECT_EQ(back->CORSOrigin, cfg.CORSOrigin);

  cfg.Data = "/elsewhere";
  // The result is true only when this call created the file; here it already exists, so false is
  // returned and the changed Data is not written.
  created = EnsureSettingsFile(path, cfg);
  ASSERT_TRUE(created.has_value());
  EXPECT_FALSE(*created);
  EXPECT_EQ(LoadFileConfig(path)->Data, "./data");  // an existing file is never rewritten
}

TEST(SettingsFileTest, WritesIntervalAsDurationText) {
  FileConfig cfg;
  // A set interval is written as duration text with every unit spelled out, so 24 hours becomes
  // "24h0m0s".
  cfg.RetentionInterval = SettingsDuration{true, std::chrono::hours(24)};
  auto text = marshalFileConfig(cfg);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "{\n  \"backup_retention_interval\": \"24h0m0s\"\n}\n");
}

}  // namespace
}  // namespace korvex
