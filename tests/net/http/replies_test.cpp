/*
 * Checks the JSON reply helpers against a recording response. Error bodies escape quotes,
 * backslashes, control bytes and angle brackets. writeJSON sets its content type only before the
 * status goes out and writes null for a missing writer. jsonResp builds an envelope with optional
 * data, error and query fields.
 */
#include "net/http/replies.h"

#include <cmath>

#include <gtest/gtest.h>

#include "support/recording_response.h"

namespace korvex {
namespace {

using testing::RecordingResponse;

TEST(RepliesTest, WriteErr) {
  RecordingResponse w;
  writeErr(w, 404, "not found");
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.sent("Content-Type"), "application/json");
  EXPECT_EQ(w.body, "{\"error\":\"not found\",\"ok\":false}\n");

  RecordingResponse q;
  writeErr(q, 400, "a \"b\" \\ \x01 <c>");
  EXPECT_EQ(q.body, "{\"error\":\"a \\\"b\\\" \\\\ \\u0001 \\u003cc\\u003e\",\"ok\":false}\n");
}

TEST(RepliesTest, WriteJSON) {
  RecordingResponse w;
  writeJSON(w, [](JsonWriter& jw) {
    jw.beginArray();
    jw.endArray();
  });
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body, "[]\n");
  EXPECT_EQ(w.sent("Content-Type"), "application/json");

  RecordingResponse absent;
  writeJSON(absent, nullptr);
  EXPECT_EQ(absent.body, "null\n");

  // After an explicit status the later Content-Type no longer reaches the client.
  RecordingResponse late;
  late.writeHeader(201);
  writeJSON(late, [](JsonWriter& jw) { jw.int64(1); });
  EXPECT_EQ(late.status(), 201);
  EXPECT_EQ(late.sent("Content-Type"), "");

  // A value that cannot be encoded leaves the body empty.
  RecordingResponse nan;
  writeJSON(nan, [](JsonWriter& jw) { jw.float64(std::nan("")); });
  EXPECT_EQ(nan.body, "");
}

TEST(RepliesTest, Envelope) {
  RecordingResponse w;
  // With no data, error or query, only the success flag appears.
  jsonResp(w, true, nullptr, "", "");
  EXPECT_EQ(w.body, "{\"success\":true}\n");
  EXPECT_EQ(w.sent("Content-Type"), "application/json; charset=utf-8");

  RecordingResponse e;
  // A non-empty error forces success to false even though true was passed, and the error text gets
  // the same angle-bracket escaping.
  jsonResp(e, true, [](JsonWriter& jw) { jw.int64(5); }, "<b>bad</b>", "SELECT 1");
  EXPECT_EQ(e.body,
            "{\"success\":false,\"data\":5,\"error\":\"\\u003cb\\u003ebad\\u003c/b\\u003e\","
            "\"query\":\"SELECT 1\"}\n");
}

}  // namespace
}  // namespace korvex
