/*
 * Checks the request router with handlers that echo their own pattern, so the body shows which
 * pattern matched. A pattern ending in '/' covers its whole subtree, and the longest match wins. A
 * subtree root asked for without its slash, or an unclean path, gets a 301 to the cleaned form
 * with the query kept. Without a '/' pattern, an unmatched path gets a plain-text 404.
 */
#include "net/http/router.h"

#include <gtest/gtest.h>

#include "support/recording_response.h"

namespace korvex {
namespace {

using testing::makeRequest;
using testing::RecordingResponse;

// Each handler captures its pattern by value, because the patterns vector is gone by the time the
// returned router serves.
Router routerWith(const std::vector<std::string>& patterns) {
  Router mux;
  for (const auto& p : patterns) {
    mux.handle(p, [p](http::Request&, http::Response& w) { (void)w.write(p); });
  }
  return mux;
}

TEST(RouterTest, LongestPatternWins) {
  Router mux = routerWith({"/", "/api/datasets", "/api/datasets/", "/api/datasets/discover_fields",
                           "/api/dashboards/", "/api/dashboards/share/validate"});
  struct {
    const char* path;
    const char* handler;
  } cases[] = {
      {"/api/datasets/discover_fields", "/api/datasets/discover_fields"},
      {"/api/datasets/abc/preview", "/api/datasets/"},
      {"/api/datasets/", "/api/datasets/"},
      {"/api/datasets", "/api/datasets"},
      {"/api/dashboards/share/validate", "/api/dashboards/share/validate"},
      {"/api/dashboards/share/validate/x", "/api/dashboards/"},
      {"/elsewhere", "/"},
  };
  // An exact pattern beats its parent's subtree pattern, and a path past an exact pattern falls
  // back to the nearest subtree: /api/dashboards/share/validate/x goes to /api/dashboards/.
  for (const auto& c : cases) {
    auto r = makeRequest("GET", c.path);
    RecordingResponse w;
    mux.serve(r, w);
    EXPECT_EQ(w.status(), 200) << c.path;
    EXPECT_EQ(w.body, c.handler) << c.path;
  }
}

TEST(RouterTest, Redirects) {
  Router mux = routerWith({"/shared/dashboard/", "/api/query/cancel/", "/api/tenants", "/api/tenants/"});
  struct {
    const char* method;
    const char* target;
    int status;
    const char* location;
  } cases[] = {
      {"GET", "/shared/dashboard", 301, "/shared/dashboard/"},
      {"GET", "/shared/dashboard?x=1", 301, "/shared/dashboard/?x=1"},
      {"POST", "/api/query/cancel", 301, "/api/query/cancel/"},
      {"GET", "/api/tenants", 200, ""},  // has its own exact handler
      {"GET", "/api//tenants/../tenants/a", 301, "/api/tenants/a"},
      {"GET", "/api/./tenants/", 301, "/api/tenants/"},
  };
  // /api//tenants/../tenants/a cleans to /api/tenants/a, since the doubled slash merges and ..
  // drops the tenants before it; a POST is redirected as well.
  for (const auto& c : cases) {
    auto r = makeRequest(c.method, c.target);
    RecordingResponse w;
    mux.serve(r, w);
    EXPECT_EQ(w.status(), c.status) << c.target;
    EXPECT_EQ(w.sent("Location"), c.location) << c.target;
  }
  auto r = makeRequest("GET", "/shared/dashboard");
  RecordingResponse w;
  mux.serve(r, w);
  // The redirect body is a small HTML link to the new location.
  EXPECT_EQ(w.body, "<a href=\"/shared/dashboard/\">Moved Permanently</a>.\n\n");
  EXPECT_EQ(w.sent("Content-Type"), "text/html; charset=utf-8");
}

TEST(RouterTest, UnknownPathIs404WithoutCatchAll) {
  Router mux = routerWith({"/api/x"});
  auto r = makeRequest("GET", "/api/y");
  RecordingResponse w;
  mux.serve(r, w);
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.body, "404 page not found\n");
  EXPECT_EQ(w.sent("Content-Type"), "text/plain; charset=utf-8");
}

TEST(RouterTest, CleanPath) {
  // An empty path becomes the root, a relative path gets a leading slash, and .. never climbs
  // above the root.
  EXPECT_EQ(cleanRequestPath(""), "/");
  EXPECT_EQ(cleanRequestPath("a/b"), "/a/b");
  EXPECT_EQ(cleanRequestPath("/a/../../b/"), "/b/");
  EXPECT_EQ(cleanRequestPath("//"), "/");
  EXPECT_EQ(cleanRequestPath("/a/./b/."), "/a/b");
  // Paths that are clean already come back as they are; one empty, "." or ".." segment anywhere
  // sends them through the cleaning.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/", "/"},           {"/api/query", "/api/query"}, {"/static/", "/static/"},
      {"/a//b", "/a/b"},    {"/a/.", "/a"},               {"/a/..", "/"},
      {"/a/.b/c..", "/a/.b/c.."}, {"/a/b//", "/a/b/"},
  };
  // Segments that only contain dots, like .b and c.., are plain names and stay as they are.
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanRequestPath(in), want) << in;
}

}  // namespace
}  // namespace korvex
