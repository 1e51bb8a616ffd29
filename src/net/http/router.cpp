/*
 * Routes HTTP requests by path to registered handlers. Handlers live in a map keyed by pattern,
 * and patterns ending in "/" are also kept in a list sorted longest first, so a lookup tries the
 * exact path and then the longest subtree prefix. serve answers with a 301 redirect when the path
 * lacks a registered subtree's slash or is not clean. It runs a handler only for a path already in
 * clean form.
 */
#include "net/http/router.h"

#include <algorithm>

namespace korvex {
namespace {

// Splits on "/" and resolves segments: for "/a//b/../c/" it keeps a, then b, then ".." drops b,
// then keeps c, giving "/a/c". A ".." with nothing left to drop is discarded in a rooted path and
// kept in an unrooted one. The trailing slash is lost, and an empty result becomes ".".
std::string routerClean(std::string_view p) {
  const bool rooted = !p.empty() && p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The "<=" runs one extra pass so the last segment is seen, even when it is empty after a
  // trailing slash.
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

void routerNotFound(http::Request&, http::Response& w) { http::httpError(w, "404 page not found", 404); }

std::string routerLocation(std::string_view path, std::string_view rawQuery) {
  std::string url = http::escapePath(path);
  if (!rawQuery.empty()) {
    url.push_back('?');
    url += rawQuery;
  }
  return url;
}

// Whether cleaning would give the path back unchanged: rooted, and no empty, "." or ".." segment
// (a trailing slash is kept by the cleaning). Nearly every request's path is.
bool routerIsClean(std::string_view p) {
  if (p.empty() || p[0] != '/') return false;
  size_t start = 1;  // the current segment begins here
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i < p.size() && p[i] != '/') continue;
    const std::string_view segment = p.substr(start, i - start);
    // "//" fails at its inner empty segment, while "/a/" passes because its empty segment is the
    // final one.
    if (segment == "." || segment == ".." || (segment.empty() && i < p.size())) return false;
    start = i + 1;
  }
  return true;
}

}  // namespace

std::string cleanRequestPath(std::string_view p) {
  if (routerIsClean(p)) return std::string(p);
  if (p.empty()) return "/";
  std::string withRoot;
  withRoot.reserve(p.size() + 1);
  if (p[0] != '/') withRoot.push_back('/');
  withRoot += p;
  std::string np = routerClean(withRoot);
  // routerClean drops the trailing slash, so it is put back here, except for "/" which would
  // otherwise become "//".
  if (withRoot.back() == '/' && np != "/") np.push_back('/');
  return np;
}

void Router::handle(std::string pattern, http::Handler handler) {
  if (pattern.empty()) return;
  // A pattern that is already registered is replaced only in the map, so subtrees_ never holds
  // duplicates. Sorting by length puts longer prefixes first, which is what lets the first match
  // in find be the longest.
  if (pattern.back() == '/' && !exact_.contains(pattern)) {
    subtrees_.push_back(pattern);
    std::stable_sort(subtrees_.begin(), subtrees_.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  }
  exact_[std::move(pattern)] = std::move(handler);
}

const http::Handler* Router::find(std::string_view path, std::string* pattern) const {
  if (auto it = exact_.find(path); it != exact_.end()) {
    if (pattern) *pattern = it->first;
    return &it->second;
  }
  for (const std::string& prefix : subtrees_) {
    if (path.substr(0, prefix.size()) == prefix) {
      if (pattern) *pattern = prefix;
      // Every entry of subtrees_ was also inserted into exact_ by handle, so this lookup finds it.
      return &exact_.find(prefix)->second;
    }
  }
  return nullptr;
}

std::string Router::match(std::string_view path) const {
  std::string pattern;
  find(path, &pattern);
  return pattern;
}

void Router::serve(http::Request& r, http::Response& w) const {
  const std::string clean = cleanRequestPath(r.path);
  // "/tree" without a handler of its own goes to "/tree/" when that subtree is registered.
  if (!exact_.contains(clean) && exact_.contains(clean + "/")) {
    http::redirect(w, r, routerLocation(clean + "/", r.rawQuery), 301);
    return;
  }
  if (clean != r.path) {
    http::redirect(w, r, routerLocation(clean, r.rawQuery), 301);
    return;
  }
  // Here r.path equals its clean form, so the handler always sees a clean path.
  if (const http::Handler* h = find(r.path, nullptr)) {
    (*h)(r, w);
    return;
  }
  routerNotFound(r, w);
}

}  // namespace korvex
