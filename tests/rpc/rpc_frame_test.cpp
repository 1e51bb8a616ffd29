// The RPC frames: request decoding, the reply's exact bytes, and the replies that close a
// connection.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "rpc/rpc_frame.h"

namespace korvex {
namespace {

// Checks that the 4-byte length header equals the body size, then returns the body.
std::string bodyOf(const std::string& frame) {
  EXPECT_GE(frame.size(), kRpcFrameHeader);
  const auto* b = reinterpret_cast<const unsigned char*>(frame.data());
  EXPECT_EQ(rpcFrameLength(b), frame.size() - kRpcFrameHeader) << "length header";
  return frame.substr(kRpcFrameHeader);
}

TEST(RpcFrame, LengthIsBigEndian) {
  const unsigned char cases[][4] = {{0, 0, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 1}, {0xff, 0xff, 0xff, 0xff}};
  // Each want is the big-endian value of the bytes above. For example, {1,0,0,1} is 1·2^24 + 1 =
  // 16777217.
  const uint32_t want[] = {0, 256, 16777217, 4294967295u};
  for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(rpcFrameLength(cases[i]), want[i]);
}

TEST(RpcFrame, RequestDecoding) {
  struct Case {
    std::string payload;
    bool ok;
    std::string method;
    size_t params;
  };
  // A null method, params or token reads as absent, and the bare JSON null is an accepted request.
  // Empty or blank text, a non-object, wrong member types and trailing text are rejected.
  const Case cases[] = {
      {R"({"method":"ping"})", true, "ping", 0},
      {R"({"method":"query","params":{"sql":"SELECT 1"},"token":"t"})", true, "query", 1},
      {R"({"METHOD":"ping","Params":{"a":1,"b":2}})", true, "ping", 2},  // keys ignore case
      {R"({"method":"a","method":"b"})", true, "b", 0},                  // the last one counts
      {R"({"method":null,"params":null,"token":null,"other":[1]})", true, "", 0},
      {"null", true, "", 0},
      {"", false, "", 0},  // a frame of length 0
      {"   ", false, "", 0},
      {"[]", false, "", 0},
      {"\"ping\"", false, "", 0},
      {R"({"method":1})", false, "", 0},
      {R"({"method":"ping","params":[1]})", false, "", 0},
      {R"({"method":"ping","params":"x"})", false, "", 0},
      {R"({"method":"ping","token":5})", false, "", 0},
      {R"({"method":"ping")", false, "", 0},
      {R"({"method":"ping"} x)", false, "", 0},
  };
  for (const Case& c : cases) {
    Result<RpcRequest> r = parseRpcRequest(c.payload);
    ASSERT_EQ(r.has_value(), c.ok) << c.payload;
    // Rejected payloads only need to fail, so method and params are checked only for accepted
    // ones.
    if (!c.ok) continue;
    EXPECT_EQ(r->method, c.method) << c.payload;
    EXPECT_EQ(r->params.size(), c.params) << c.payload;
  }
}

TEST(RpcFrame, ReplyBytes) {
  struct Case {
    RpcReply reply;
    std::string json;
  };
  const Case cases[] = {
      {RpcReply::text("pong"), R"({"success":true,"data":"pong"})"},
      {RpcReply::failure("not authenticated"), R"({"success":false,"error":"not authenticated"})"},
      {RpcReply::ok([](JsonWriter& w) { w.null(); }), R"({"success":true,"data":null})"},
      {RpcReply{true, nullptr, ""}, R"({"success":true})"},
      {RpcReply::failure("a <b> & \"c\""), R"({"success":false,"error":"a \u003cb\u003e \u0026 \"c\""})"},
      {RpcReply::ok([](JsonWriter& w) {
         w.beginObject();
         w.key("n");
         // An integral double is written without a decimal point, so 5 appears as 5.
         w.float64(5);
         w.key("x");
         w.float64(0.1);
         w.endObject();
       }),
       R"({"success":true,"data":{"n":5,"x":0.1}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(bodyOf(encodeRpcReply(c.reply)), c.json);
}

TEST(RpcFrame, ValueWithoutJsonFormBecomesAFailedReply) {
  const RpcReply nan = RpcReply::ok([](JsonWriter& w) {
    w.beginArray();
    w.float64(std::numeric_limits<double>::quiet_NaN());
    w.endArray();
  });
  // NaN has no JSON form, so the encoder replaces the whole reply with a failure that names the
  // value.
  EXPECT_EQ(bodyOf(encodeRpcReply(nan)), R"({"success":false,"error":"json: unsupported value: NaN"})");
}

TEST(RpcFrame, OversizedFrameReply) {
  // The announced 16777217 bytes are one more than the kRpcMaxPayload shown in the message,
  // 16777216.
  EXPECT_EQ(bodyOf(rpcPayloadTooLargeFrame(16777217, kRpcMaxPayload)),
            R"j({"success":false,"error":"payload too large: 16777217 bytes (max 16777216)"})j");
  EXPECT_EQ(kRpcConnectionLimitLine.size(), 68u);  // the object and its newline
}

}  // namespace
}  // namespace korvex
