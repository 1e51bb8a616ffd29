// The RPC server over loopback sockets: the frame loop, authentication on the connection, the
// payload and connection caps, the read timeout and stopping.
#include <thread>

#include <gtest/gtest.h>

#include "rpc/rpc_server.h"
#include "rpc/rpc_test_client.h"
#include "service/services.h"
#include "support/server_fixture.h"

namespace korvex {
namespace {

using testing::RpcTestClient;

constexpr std::string_view kPing = R"({"method":"ping"})";
// The exact reply body to kPing.
constexpr std::string_view kPong = R"({"success":true,"data":"pong"})";

class RpcServerTest : public testing::ServerTest {
 protected:
  void TearDown() override {
    // Stopping first ends the listener and its connection threads before the base fixture tears
    // the server down.
    if (rpc) rpc->stop();
    ServerTest::TearDown();
  }
  void start(RpcOptions options = {}) {
    // Port 0 lets the system pick a free port; localAddress() reports the one actually bound.
    options.addr = "127.0.0.1:0";
    auto started = startRpcServer(s->services(), s->access(), std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error().message();
    rpc = std::move(*started);
  }
  std::unique_ptr<RpcServer> rpc;
};

TEST_F(RpcServerTest, LocalClientWithoutPasswordIsServedAtOnce) {
  start();
  RpcTestClient c(rpc->localAddress());
  ASSERT_TRUE(c.connected());
  EXPECT_EQ(c.call(kPing), kPong);
  // Requests on one connection are answered in order, however they arrive.
  ASSERT_TRUE(c.sendFrame(kPing));
  // Method names match exactly, so this second request gets an error, yet its reply still comes
  // after the first one's.
  ASSERT_TRUE(c.sendFrame(R"({"method":"Ping"})"));
  EXPECT_EQ(c.readFrame(), kPong);
  EXPECT_EQ(c.readFrame()->rfind(R"({"success":false,"error":"unknown method: Ping. Available: )", 0), 0u);
}

TEST_F(RpcServerTest, EachServedRequestCountsOnce) {
  start();
  RpcTestClient c(rpc->localAddress());
  Metrics& m = s->services().metrics;
  const int64_t before = m.Queries.load();
  ASSERT_EQ(c.call(kPing), kPong);
  ASSERT_EQ(c.call(R"({"method":"open_db","params":{"name":"a"}})")->rfind(R"({"success":true)", 0), 0u);
  // A statement is counted by the statement service, not a second time by the connection.
  ASSERT_EQ(c.call(R"({"method":"query","params":{"sql":"SELECT 1"}})")->rfind(R"({"success":true)", 0), 0u);
  // A malformed frame is answered with "invalid JSON" and the connection stays open.
  ASSERT_EQ(c.call("{"), R"({"success":false,"error":"invalid JSON"})");
  // The four frames above raise Queries by three.
  EXPECT_EQ(m.Queries.load() - before, 3);
}

TEST_F(RpcServerTest, InvalidFramesKeepTheConnection) {
  start();
  RpcTestClient c(rpc->localAddress());
  const std::string invalid = R"({"success":false,"error":"invalid JSON"})";
  // An empty frame, truncated JSON, a non-text method and array params all get the same reply. The
  // ping afterwards shows the connection survived them.
  for (std::string_view bad : {std::string_view(), std::string_view("{"), std::string_view(R"({"method":1})"),
                               std::string_view(R"({"method":"ping","params":[]})")}) {
    EXPECT_EQ(c.call(bad), invalid) << bad;
  }
  EXPECT_EQ(c.call(kPing), kPong);
}

TEST_F(RpcServerTest, PayloadCap) {
  RpcOptions options;
  options.maxPayload = 64;
  start(options);
  // Exactly the cap is read and answered.
  RpcTestClient atCap(rpc->localAddress());
  std::string padded(kPing);
  // kPing is 17 bytes; 47 spaces before the closing brace make the payload exactly 64 bytes.
  padded.insert(padded.size() - 1, std::string(64 - padded.size(), ' '));
  ASSERT_EQ(padded.size(), 64u);
  EXPECT_EQ(atCap.call(padded), kPong);

  // One byte more: the framed refusal, without the payload being read, then the end.
  RpcTestClient over(rpc->localAddress());
  // Only a header announcing 65 bytes is sent. The refusal comes from the length alone.
  ASSERT_TRUE(over.sendRaw(RpcTestClient::header(65)));
  EXPECT_EQ(over.readFrame(), R"j({"success":false,"error":"payload too large: 65 bytes (max 64)"})j");
  // After the refusal the server closes the connection.
  EXPECT_EQ(over.readToEnd(), "");
}

TEST_F(RpcServerTest, DefaultPayloadCapNamesTheAnnouncedLength) {
  start();
  RpcTestClient c(rpc->localAddress());
  // The default cap is 16777216 bytes, so announcing one byte more is refused the same way.
  ASSERT_TRUE(c.sendRaw(RpcTestClient::header(16777217)));
  EXPECT_EQ(c.readFrame(), R"j({"success":false,"error":"payload too large: 16777217 bytes (max 16777216)"})j");
  EXPECT_EQ(c.readToEnd(), "");
}

TEST_F(RpcServerTest, ConnectionCap) {
  RpcOptions options;
  options.maxConnections = 2;
  start(options);
  // first lives on the heap so it can be destroyed partway through the test.
  auto first = std::make_unique<RpcTestClient>(rpc->localAddress());
  RpcTestClient second(rpc->localAddress());
  // Served connections prove they hold their slots before the next one arrives.
  ASSERT_EQ(first->call(kPing), kPong);
  ASSERT_EQ(second.call(kPing), kPong);

  RpcTestClient third(rpc->localAddress());
  // The refused connection gets kRpcConnectionLimitLine as a plain newline-ended line, not a
  // frame, and is then closed.
  EXPECT_EQ(third.readToEnd(), kRpcConnectionLimitLine);

  // A slot comes back when a connection ends: its thread has ended once the count drops.
  first->close();
  first.reset();
  while (rpc->openConnections() > 1) std::this_thread::yield();
  RpcTestClient fourth(rpc->localAddress());
  EXPECT_EQ(fourth.call(kPing), kPong);
}

TEST_F(RpcServerTest, SilentClientIsDisconnectedWithoutReply) {
  RpcOptions options;
  // A frame must arrive within 100 ms.
  options.readTimeout = std::chrono::milliseconds(100);
  start(options);
  RpcTestClient c(rpc->localAddress());
  ASSERT_EQ(c.call(kPing), kPong);
  // Half a header, then silence: the frame's deadline ends the connection.
  ASSERT_TRUE(c.sendRaw(std::string_view("\0\0", 2)));
  EXPECT_EQ(c.readToEnd(), "");
}

TEST_F(RpcServerTest, StopEndsOpenConnections) {
  start();
  RpcTestClient c(rpc->localAddress());
  ASSERT_EQ(c.call(kPing), kPong);
  rpc->stop();
  // stop waits for the connections, so the count is already zero when it returns.
  EXPECT_EQ(rpc->openConnections(), 0u);
  EXPECT_EQ(c.readToEnd(), "");
  RpcTestClient late(rpc->localAddress());
  // The listener is closed too, so new connections fail.
  EXPECT_FALSE(late.connected());
  rpc->stop();  // a second stop does nothing
}

TEST_F(RpcServerTest, ListenFailureNamesTheAddress) {
  start();
  RpcOptions options;
  options.addr = rpc->localAddress();
  auto second = startRpcServer(s->services(), s->access(), options);
  ASSERT_FALSE(second.has_value());
  // Binding an address that is already in use fails with "rpc listen <addr>: bind: " followed by
  // the system's error.
  EXPECT_EQ(second.error().message().rfind("rpc listen " + rpc->localAddress() + ": bind: ", 0), 0u)
      << second.error().message();

  options.addr = "0.0.0.0:0";
  auto remote = startRpcServer(s->services(), s->access(), options);
  ASSERT_FALSE(remote.has_value());
  // With allowRemote left at its default, the loopback check refuses the address before any bind,
  // and the message is prefixed the same way.
  EXPECT_EQ(remote.error().message(),
            "rpc listen 0.0.0.0:0: 0.0.0.0 is not a loopback address (add -rpc-remote to serve other hosts)");
}

class RpcPasswordServerTest : public RpcServerTest {
 protected:
  void configureServer(Config& cfg) override { cfg.Password = "s3cret"; }
  void SetUp() override {
    RpcServerTest::SetUp();
    // start() runs only when the base setup had no fatal failure, so it always finds a running
    // server object.
    if (!HasFatalFailure()) start();
  }
};

constexpr std::string_view kWrongAuth = R"({"method":"auth","params":{"password":"wrong"}})";
constexpr std::string_view kRightAuth = R"({"method":"auth","params":{"password":"s3cret"}})";
constexpr std::string_view kInvalidPassword = R"({"success":false,"error":"invalid password"})";

TEST_F(RpcPasswordServerTest, RequestsBeforeAuthAreRefused) {
  RpcTestClient c(rpc->localAddress());
  // Before login, every method other than auth is refused.
  EXPECT_EQ(c.call(kPing), R"({"success":false,"error":"not authenticated"})");
  EXPECT_EQ(c.call(kRightAuth), R"({"success":true,"data":"authenticated"})");
  EXPECT_EQ(c.call(kPing), kPong);
  // Once authenticated, "auth" is an unknown method.
  EXPECT_EQ(c.call(kRightAuth)->rfind(R"({"success":false,"error":"unknown method: auth. )", 0), 0u);
}

TEST_F(RpcPasswordServerTest, RequestsBeforeAuthAreNotCounted) {
  RpcTestClient c(rpc->localAddress());
  // Neither the refused ping nor the failed login raises Queries.
  const int64_t before = s->services().metrics.Queries.load();
  EXPECT_EQ(c.call(kPing), R"({"success":false,"error":"not authenticated"})");
  EXPECT_EQ(c.call(kWrongAuth), kInvalidPassword);
  EXPECT_EQ(s->services().metrics.Queries.load(), before);
}

TEST_F(RpcPasswordServerTest, FifthFailureClosesTheConnection) {
  RpcTestClient c(rpc->localAddress());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c.call(kWrongAuth), kInvalidPassword) << i;
  // Refusals before logging in do not count.
  EXPECT_EQ(c.call(kPing), R"({"success":false,"error":"not authenticated"})");
  // This is the fifth failed login: it is still answered, and then the connection is closed.
  EXPECT_EQ(c.call(kWrongAuth), kInvalidPassword);
  EXPECT_EQ(c.readToEnd(), "");
}

TEST_F(RpcPasswordServerTest, RightPasswordAfterFourFailures) {
  RpcTestClient c(rpc->localAddress());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c.call(kWrongAuth), kInvalidPassword) << i;
  // Four failures do not block a later right password.
  EXPECT_EQ(c.call(kRightAuth), R"({"success":true,"data":"authenticated"})");
  EXPECT_EQ(c.call(kPing), kPong);
}

}  // namespace
}  // namespace korvex
