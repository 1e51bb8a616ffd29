// The folders an operator allows databases to be linked from (settings key "link_roots", option
// -link-root). Linking by path reads and writes files outside the data directory, so it works only
// inside these folders, and a path counts as inside only after every symbolic link in it is
// resolved: a link planted inside a root cannot lead out of it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace korvex {

class LinkRoots {
 public:
  explicit LinkRoots(std::vector<std::string> roots) : roots_(std::move(roots)) {}

  // No root configured: linking and browsing are off.
  bool enabled() const { return !roots_.empty(); }

  // The configured roots that exist, each resolved to its real path, in the configured order.
  std::vector<std::string> resolvedRoots() const;

  // The real path of `path`: made absolute against the working directory, every symbolic link
  // resolved. Errors read "realpath <path>: <cause>" (a missing or unreadable path).
  static Result<std::string> resolve(const std::string& path);

  // Whether a real path lies in one of the roots, the root itself included.
  bool contains(const std::string& realPath) const;

  // Whether a real path is one of the roots itself.
  bool isRoot(const std::string& realPath) const;

 private:
  std::vector<std::string> roots_;
};

// The error text of a path outside the roots.
inline constexpr std::string_view kOutsideLinkRoots = "путь вне каталогов, разрешённых для связывания";

}  // namespace korvex
