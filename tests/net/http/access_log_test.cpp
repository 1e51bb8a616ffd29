/*
 * Checks the access log: how durations are rounded to milliseconds, the exact JSON line built from
 * a record, which probe paths are left out, and StatusRecorder. StatusRecorder wraps a response,
 * notes the status and byte count, and passes every call through to the response it wraps.
 */
#include "net/http/access_log.h"

#include <gtest/gtest.h>

#include "base/timefmt.h"
#include "support/recording_response.h"

namespace korvex {
namespace {

// Rounds half up at the hundredth of a millisecond: 4999 ns → 0, 5000 ns → 0.01, and 1235000 ns →
// 1.24.
TEST(AccessLogTest, RoundsToHundredthsOfMilliseconds) {
  using std::chrono::nanoseconds;
  struct {
    int64_t ns;
    double ms;
  } cases[] = {{4999, 0}, {5000, 0.01}, {1235000, 1.24}, {1234567, 1.23}, {2000000000, 2000}, {150000000, 150}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(roundMs(nanoseconds(c.ns)), c.ms) << c.ns;
}

TEST(AccessLogTest, LineHasKeysInByteOrder) {
  auto when = parseRfc3339("2025-03-01T14:05:09.123456789Z");
  ASSERT_TRUE(when.has_value());
  AccessLogRecord r;
  r.finished = *when;
  r.method = "GET";
  r.path = "/api/<x>";
  r.status = 404;
  r.bytes = 10;
  r.duration = std::chrono::milliseconds(150);
  r.clientIP = "127.0.0.1";
  const std::string ua(300, 'u');
  r.userAgent = ua;
  EXPECT_EQ(accessLogLine(r),
            "{\"bytes\":10,\"client_ip\":\"127.0.0.1\",\"duration_ms\":150,\"method\":\"GET\","
            "\"path\":\"/api/\\u003cx\\u003e\",\"status\":404,\"ts\":\"2025-03-01T14:05:09.123Z\",\"ua\":\"" +
                std::string(200, 'u') + "\",\"user\":\"\"}\n");
  r.status = 0;  // nothing written: logged as 200
  EXPECT_NE(accessLogLine(r).find("\"status\":200"), std::string::npos);
}

// Matching is exact: a trailing slash or an extra prefix is logged.
TEST(AccessLogTest, SkipsProbePathsExactly) {
  EXPECT_TRUE(accessLogSkips("/api/health"));
  EXPECT_TRUE(accessLogSkips("/favicon.ico"));
  EXPECT_TRUE(accessLogSkips("/metrics"));
  EXPECT_FALSE(accessLogSkips("/api/health/"));
  EXPECT_FALSE(accessLogSkips("/api/metrics"));
}

// A write before any writeHeader is recorded as status 200.
TEST(AccessLogTest, RecorderCountsAndPassesThrough) {
  testing::RecordingResponse inner;
  StatusRecorder rec(inner);
  rec.header().set("X-A", "1");
  rec.writeHeader(404);
  ASSERT_TRUE(rec.write("0123456789").has_value());
  ASSERT_TRUE(rec.flush().has_value());
  EXPECT_EQ(rec.status, 404);
  EXPECT_EQ(rec.bytes, 10);
  EXPECT_EQ(inner.status(), 404);
  EXPECT_EQ(inner.sent("X-A"), "1");
  EXPECT_EQ(inner.flushes, 1);

  testing::RecordingResponse inner2;
  StatusRecorder rec2(inner2);
  ASSERT_TRUE(rec2.write("x").has_value());
  EXPECT_EQ(rec2.status, 200);
}

}  // namespace
}  // namespace korvex
