// Who an RPC connection is: the local rule of password-less mode, the shared password, and a
// connection let in without credentials losing that right once credentials exist.
#include <gtest/gtest.h>

#include "base/json_read.h"
#include "rpc/rpc_access.h"
#include "support/server_fixture.h"

namespace korvex {
namespace {

boost::json::object authParams(std::string_view json) { return parseJson(json)->as_object(); }

TEST(RpcAccess, LoopbackAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true}, {"::1", true},       {"::ffff:127.0.0.1", true}, {"127.0.0.2", false},
      {"10.0.0.5", false}, {"localhost", false}, {"", false},
  };
  for (const auto& [ip, loopback] : cases) EXPECT_EQ(rpcLoopbackAddress(ip), loopback) << ip;
}

class RpcPasswordlessTest : public testing::ServerTest {};

TEST_F(RpcPasswordlessTest, OnlyLocalClientsAreLetInAndNeverByAuth) {
  Access& access = s->access();
  ASSERT_TRUE(rpcPasswordless(access));
  RpcPeer local = rpcNewPeer(access, "127.0.0.1");
  EXPECT_TRUE(local.authenticated);
  EXPECT_FALSE(local.account);

  RpcPeer remote = rpcNewPeer(access, "10.0.0.5");
  EXPECT_FALSE(remote.authenticated);
  // With nothing to check a password against, a client the local rule did not let in stays out.
  for (const char* params : {"{}", R"({"password":""})", R"({"username":"admin","password":"x"})"}) {
    Status st = rpcAuthenticate(access, remote, authParams(params));
    ASSERT_FALSE(st) << params;
    EXPECT_EQ(st.error().message(), kRpcInvalidPassword);
    EXPECT_FALSE(remote.authenticated);
  }
}

TEST_F(RpcPasswordlessTest, LocalRuleEndsWhenAccountsAppear) {
  Access& access = s->access();
  RpcPeer local = rpcNewPeer(access, "::1");
  EXPECT_TRUE(rpcStillAuthenticated(access, local));
  User admin;
  admin.Username = "admin";
  admin.Role = "admin";
  ASSERT_TRUE(access.users.Bootstrap(std::move(admin)));
  EXPECT_FALSE(rpcStillAuthenticated(access, local));
  EXPECT_FALSE(rpcNewPeer(access, "127.0.0.1").authenticated);
}

class RpcSharedPasswordTest : public testing::ServerTest {
 protected:
  void configureServer(Config& cfg) override { cfg.Password = "s3cret"; }
};

TEST_F(RpcSharedPasswordTest, PasswordAuthenticates) {
  Access& access = s->access();
  RpcPeer peer = rpcNewPeer(access, "127.0.0.1");
  EXPECT_FALSE(peer.authenticated);  // a password is set: local clients log in too

  for (const char* wrong : {R"({"password":"nope"})", R"({"password":5})", "{}"}) {
    Status st = rpcAuthenticate(access, peer, authParams(wrong));
    ASSERT_FALSE(st) << wrong;
    EXPECT_EQ(st.error().message(), kRpcInvalidPassword);
    EXPECT_FALSE(peer.authenticated);
  }
  ASSERT_TRUE(rpcAuthenticate(access, peer, authParams(R"({"password":"s3cret"})")));
  EXPECT_TRUE(peer.authenticated);
  EXPECT_TRUE(rpcStillAuthenticated(access, peer));
}

}  // namespace
}  // namespace korvex
