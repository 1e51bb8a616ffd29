/*
 * Tests the logging module by pointing its output at a temporary file and reading the written
 * records back line by line. The fixture pins the TZ variable to a fixed half-hour zone, so every
 * time field must end in +05:30. After each test it puts back the JSON, Info, standard-error
 * setup. Each test first configures format, minimum level and descriptor, then logs. It then uses
 * lines() and afterTime() to cut off the varying time before comparing the rest of each record
 * exactly.
 */
#include "base/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <vector>

#include "base/timefmt.h"
#include "support/temp_dir.h"

namespace korvex::logging {
namespace {

// Captures what the logger writes into a temporary file; restores the default logger afterwards
// and runs the test in a fixed time zone so the offset in the time field is known.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old value is kept so TearDown can restore it or unset it; tzset must follow each change
    // for local time to pick it up.
    if (const char* tz = std::getenv("TZ")) savedTz_ = tz;
    ::setenv("TZ", "IST-5:30", 1);
    ::tzset();
    // O_TRUNC starts each test from an empty file, and the fixture fails before the test body if
    // the file cannot be opened.
    fd_ = ::open(dir_.file("log").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    // Resetting here keeps later tests from logging to this descriptor after it is closed below.
    configure(Format::Json, Level::Info, STDERR_FILENO);
    if (fd_ >= 0) ::close(fd_);
    if (savedTz_) {
      ::setenv("TZ", savedTz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  std::vector<std::string> lines() {
    std::string all;
    char buf[4096];
    ssize_t n;
    off_t off = 0;
    // pread reads from offset zero without moving the descriptor's file position, so the logger's
    // next write still lands at the end of the file.
    while ((n = ::pread(fd_, buf, sizeof buf, off)) > 0) {
      all.append(buf, size_t(n));
      off += n;
    }
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i] == '\n') {
        out.push_back(all.substr(start, i - start));
        start = i + 1;
      }
    }
    EXPECT_EQ(start, all.size()) << "every record ends with a line feed";
    return out;
  }

  // Splits the time off a record and checks it is local time with the zone's offset.
  static std::string afterTime(const std::string& line, bool json) {
    const std::string head = json ? "{\"time\":\"" : "time=";
    EXPECT_EQ(line.compare(0, head.size(), head), 0) << line;
    // In JSON the time ends at its closing quote; in text it ends at the first space after it.
    size_t end = line.find(json ? '"' : ' ', head.size());
    std::string time = line.substr(head.size(), end - head.size());
    EXPECT_TRUE(parseRfc3339(time).has_value()) << time;
    EXPECT_EQ(time.substr(time.size() - 6), "+05:30") << time;
    if (!json) {
      // Text time has a fixed width with three fraction digits, measured against a sample of the
      // same shape.
      EXPECT_EQ(time.size(), std::string("2026-12-14T20:03:12.123+05:30").size()) << time;
    }
    // In JSON the closing quote is skipped, so the remainder starts with the comma; in text it
    // starts with the separating space.
    return line.substr(end + (json ? 1 : 0));
  }

  testing::TempDir dir_;
  int fd_ = -1;
  std::optional<std::string> savedTz_;
};

TEST_F(LogTest, JsonRecordKeepsAttributeOrder) {
  configure(Format::Json, Level::Info, fd_);
  info("size-triggered checkpoint failed",
       {{"wal_size_bytes", int64_t{123}}, {"error", "disk <full> \"x\""}, {"ratio", 0.5}, {"big", 1e21},
        {"ok", true}, {"nan", std::numeric_limits<double>::quiet_NaN()}, {"a", "\b"}});
  // A level value without a name of its own is expected to print relative to a named one, here as
  // WARN+2.
  log(static_cast<Level>(6), "between");
  auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(afterTime(got[0], true),
            R"(,"level":"INFO","msg":"size-triggered checkpoint failed","wal_size_bytes":123,)"
            R"("error":"disk <full> \"x\"","ratio":0.5,"big":1e+21,"ok":true,)"
            R"("nan":"!ERROR:json: unsupported value: NaN","a":"\u0008"})");
  EXPECT_EQ(afterTime(got[1], true), R"(,"level":"WARN+2","msg":"between"})");
}

TEST_F(LogTest, TextRecordQuotesOnlyWhenNeeded) {
  configure(Format::Text, Level::Debug, fd_);
  // Values such as those of plain, backslash and cyr stay bare. Empty values, '=', quotes, tabs, a
  // no-break space, invalid UTF-8 and a key with a space force quoting. Numbers print as 1e+06 and
  // +Inf.
  debug("size-triggered checkpoint failed",
        {{"wal_size_bytes", 123}, {"error", "disk full"}, {"plain", "a-b_c/d.e"}, {"empty", ""},
         {"eq", "a=b"}, {"quote", "say \"hi\""}, {"backslash", "x\\y"}, {"tab", "a\tb"},
         {"cyr", "привет"}, {"nbsp", "a\u00a0b"}, {"bad", "\xff"}, {"f", 1e6}, {"g", 0.25},
         {"inf", std::numeric_limits<double>::infinity()}, {"b", false}, {"key with space", 1}});
  auto got = lines();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(afterTime(got[0], false),
            R"( level=DEBUG msg="size-triggered checkpoint failed" wal_size_bytes=123 error="disk full")"
            R"( plain=a-b_c/d.e empty="" eq="a=b" quote="say \"hi\"" backslash=x\y tab="a\tb" cyr=привет)"
            R"( nbsp="a\u00a0b" bad="\xff" f=1e+06 g=0.25 inf=+Inf b=false "key with space"=1)");
}

TEST_F(LogTest, LevelsBelowTheMinimumAreDropped) {
  configure(Format::Text, Level::Warn, fd_);
  // With Warn as the minimum, enabled reports Info as off and Error as on, matching which records
  // reach the file below.
  EXPECT_FALSE(enabled(Level::Info));
  EXPECT_TRUE(enabled(Level::Error));
  debug("d");
  info("i");
  warn("w");
  error("e");
  auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(afterTime(got[0], false), " level=WARN msg=w");
  EXPECT_EQ(afterTime(got[1], false), " level=ERROR msg=e");
}

TEST_F(LogTest, InitLoggerReadsTheEnvironment) {
  struct Case {
    const char* format;  // nullptr: unset
    const char* level;
    bool json;
    bool infoWritten;
  };
  // Standard error is the log file here, not a terminal, so an unknown format gives JSON.
  const Case cases[] = {
      {nullptr, nullptr, true, true},
      {" JSON ", "warning", true, false},
      {"text", "verbose", false, true},
      {"Text", " ERROR ", false, false},
      {"yaml", "debug", true, true},
  };
  // Standard error is saved so it can be pointed back after each case redirects it to the log
  // file.
  int savedErr = ::dup(STDERR_FILENO);
  ASSERT_GE(savedErr, 0);
  for (const auto& c : cases) {
    // The file is emptied and rewound because the descriptor's position is shared with the logger;
    // without the seek the next writes would start past the old end.
    ASSERT_EQ(::ftruncate(fd_, 0), 0);
    ASSERT_EQ(::lseek(fd_, 0, SEEK_SET), 0);
    c.format ? ::setenv("KORVEX_LOG_FORMAT", c.format, 1) : ::unsetenv("KORVEX_LOG_FORMAT");
    c.level ? ::setenv("KORVEX_LOG_LEVEL", c.level, 1) : ::unsetenv("KORVEX_LOG_LEVEL");
    ::dup2(fd_, STDERR_FILENO);
    // InitLogger is expected to read both variables and to write to standard error, which at this
    // moment is the log file.
    InitLogger();
    info("i");
    error("e");
    ::dup2(savedErr, STDERR_FILENO);
    auto got = lines();
    // With Warn or Error as the minimum, only the error record is written.
    ASSERT_EQ(got.size(), c.infoWritten ? 2u : 1u) << (c.format ? c.format : "-");
    EXPECT_EQ(afterTime(got.back(), c.json), c.json ? R"(,"level":"ERROR","msg":"e"})" : " level=ERROR msg=e");
  }
  ::close(savedErr);
  ::unsetenv("KORVEX_LOG_FORMAT");
  ::unsetenv("KORVEX_LOG_LEVEL");
}

TEST(LogLevelTest, ParseLogLevel) {
  struct Case {
    const char* text;
    Level level;
  };
  const Case cases[] = {
      {"debug", Level::Debug}, {" DEBUG\t", Level::Debug}, {"warn", Level::Warn}, {"Warning", Level::Warn},
      {"error", Level::Error}, {"info", Level::Info},      {"", Level::Info},     {"verbose", Level::Info},
      {"err", Level::Info},
  };
  // Names are matched after trimming blanks and ignoring case; an empty, unknown or shortened name
  // such as "err" yields Info.
  for (const auto& c : cases) EXPECT_EQ(parseLogLevel(c.text), c.level) << c.text;
}

TEST(LogLevelTest, IsTerminalOnlyForCharacterDevices) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  EXPECT_FALSE(isTerminal(p[0]));
  ::close(p[0]);
  ::close(p[1]);
  EXPECT_FALSE(isTerminal(-1));
  int devNull = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(devNull, 0);
  // isTerminal is expected to be true for any character device, so /dev/null passes while a pipe
  // and an invalid descriptor do not.
  EXPECT_TRUE(isTerminal(devNull));  // a character device, as a console is
  ::close(devNull);
}

}  // namespace
}  // namespace korvex::logging
