// The running-query registry over HTTP: cancelling by token and listing what runs.
#include <gtest/gtest.h>

#include "api/api.h"
#include "support/recording_response.h"
#include "support/server_fixture.h"

namespace korvex {
namespace {

using testing::makeRequest;
using testing::RecordingResponse;

using QueryRegistryEndpointTest = testing::ServerTest;

TEST_F(QueryRegistryEndpointTest, Cancel) {
  // The query is registered straight in the registry, so its token can be cancelled over HTTP
  // without anything running.
  auto reg = s->services().queries.registerQuery(nullptr, "", "SELECT 1");

  auto w = serve(makeRequest("GET", "/api/query/cancel/" + reg.token));
  // A GET is refused in the ok/error shape rather than success/error, and the query's context
  // stays uncancelled.
  EXPECT_EQ(w.status(), 405);
  EXPECT_EQ(w.body, "{\"error\":\"POST only\",\"ok\":false}\n");
  EXPECT_FALSE(reg.ctx->cancelled());

  // The router sends unclean paths elsewhere first, so the handler gets the slashes-only one directly.
  w = serve(makeRequest("POST", "/api/query/cancel/"));
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"token required\"}\n");
  {
    RecordingResponse direct;
    auto r = makeRequest("POST", "/api/query/cancel///");
    // handleQueryCancel is called without the router, so the slashes-only tail reaches the
    // handler, which still finds no token.
    handleQueryCancel(s->api(), r, direct);
    EXPECT_EQ(direct.body, "{\"success\":false,\"error\":\"token required\"}\n");
  }

  // A trailing slash after the token still finds the query.
  w = serve(makeRequest("POST", "/api/query/cancel/" + reg.token + "/"));
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.sent("Content-Type"), "application/json");
  EXPECT_EQ(w.body, "{\"cancelled\":true}\n");
  EXPECT_TRUE(reg.ctx->cancelled());
  // Cancelling again while the query is registered gives the same answer.
  w = serve(makeRequest("POST", "/api/query/cancel/" + reg.token));
  EXPECT_EQ(w.body, "{\"cancelled\":true}\n");

  s->services().queries.unregister(reg.token);
  // Once unregistered, the token is unknown, and the answer is cancelled:false rather than an
  // error.
  w = serve(makeRequest("POST", "/api/query/cancel/" + reg.token));
  EXPECT_EQ(w.body, "{\"cancelled\":false}\n");
}

TEST_F(QueryRegistryEndpointTest, List) {
  auto w = serve(makeRequest("GET", "/api/query/list"));
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body, "[]\n");

  auto reg = s->services().queries.registerQuery(nullptr, "", "SELECT <1>");
  w = serve(makeRequest("POST", "/api/query/list"));  // any method
  EXPECT_EQ(w.body.rfind("[{\"token\":\"" + reg.token + "\",\"sql\":\"SELECT \\u003c1\\u003e\",\"started\":\"", 0), 0u)
      << w.body;
}

}  // namespace
}  // namespace korvex
