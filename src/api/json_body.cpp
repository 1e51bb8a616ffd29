#include "api/json_body.h"

#include <boost/json.hpp>

#include "base/json_read.h"
#include "base/text/ascii.h"

namespace korvex {

std::string jsonBodyText(http::Request& r, std::string_view key) {
  Result<std::string> body = r.readAll();
  if (!body) return {};
  Result<boost::json::value> doc = parseJson(*body);
  if (!doc || !doc->is_object()) return {};
  for (const auto& member : doc->as_object()) {
    if (!equalFoldAscii(std::string_view(member.key().data(), member.key().size()), key)) continue;
    if (!member.value().is_string()) return {};
    const boost::json::string& s = member.value().get_string();
    return std::string(s.data(), s.size());
  }
  return {};
}

}  // namespace korvex
