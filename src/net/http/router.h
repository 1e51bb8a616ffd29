// The request router: path patterns without methods or hosts.
//
// A pattern without a trailing "/" matches exactly that path; one ending in "/" matches its whole
// subtree; "/" catches everything else. The longest matching pattern wins, whatever the order of
// registration. A path that is not in clean form ("//", "." or ".." elements) is redirected (301)
// to its clean form, and the path of a subtree pattern without its slash to the path with it,
// unless that exact path has a handler of its own.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "net/http/http.h"

namespace korvex {

class Router {
 public:
  // Registers a handler; registering the same pattern twice replaces the first one.
  void handle(std::string pattern, http::Handler handler);
  void serve(http::Request& r, http::Response& w) const;

  // The pattern that would answer a clean path ("" for none) — for tests and diagnostics.
  std::string match(std::string_view path) const;
  size_t size() const { return exact_.size(); }

 private:
  const http::Handler* find(std::string_view path, std::string* pattern) const;

  std::map<std::string, http::Handler, std::less<>> exact_;
  std::vector<std::string> subtrees_;  // patterns ending in "/", longest first
};

// "/a//b/../c/" -> "/a/c/": the clean form of a request path, keeping a trailing slash.
std::string cleanRequestPath(std::string_view p);

}  // namespace korvex
