// Where the RPC listener binds: loopback unless remote clients are allowed explicitly.
#include <gtest/gtest.h>

#include "rpc/rpc_listen.h"

namespace korvex {
namespace {

TEST(RpcListen, Addresses) {
  struct Case {
    std::string addr;
    bool allowRemote;
    std::string bound;  // "" when refused
  };
  const Case cases[] = {
      {":8081", false, "127.0.0.1:8081"},
      {":8081", true, "0.0.0.0:8081"},
      {"localhost:8081", false, "127.0.0.1:8081"},
      {"127.0.0.1:0", false, "127.0.0.1:0"},
      {"127.0.0.2:9", false, "127.0.0.2:9"},
      {"[::1]:8081", false, "[::1]:8081"},
      {"0.0.0.0:8081", false, ""},
      {"0.0.0.0:8081", true, "0.0.0.0:8081"},
      {"192.168.1.5:8081", false, ""},
      {"192.168.1.5:8081", true, "192.168.1.5:8081"},
      {"[::]:8081", false, ""},
      {"[::]:8081", true, "[::]:8081"},
      {"example.com:8081", true, ""},
      {"8081", false, ""},
      {":", false, ""},
      {":65536", false, ""},
      {":-1", false, ""},
      {":80x", false, ""},
  };
  for (const Case& c : cases) {
    Result<RpcListenAddress> r = rpcListenAddress(c.addr, c.allowRemote);
    // A refusal shows up as the empty string in the cases.
    EXPECT_EQ(r ? r->text() : std::string(), c.bound) << c.addr << " remote=" << c.allowRemote;
  }
}

TEST(RpcListen, RefusalNamesTheSwitch) {
  Result<RpcListenAddress> r = rpcListenAddress("0.0.0.0:8081", false);
  ASSERT_FALSE(r.has_value());
  // The refusal names the address and the command-line switch that lifts the restriction.
  EXPECT_EQ(r.error().message(), "0.0.0.0 is not a loopback address (add -rpc-remote to serve other hosts)");
}

}  // namespace
}  // namespace korvex
