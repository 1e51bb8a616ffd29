#include "base/version.h"

namespace korvex {
namespace {

constexpr const char* kBuildVersion = "";  // set by release builds; empty means a development build

}  // namespace

std::string_view versionText() {
  std::string_view v(kBuildVersion);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\n')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\n')) v.remove_suffix(1);
  return v.empty() ? std::string_view("dev") : v;
}

}  // namespace korvex
