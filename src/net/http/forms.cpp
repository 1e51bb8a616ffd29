#include "net/http/forms.h"

#include "base/text/ascii.h"
#include "base/text/trim.h"

namespace korvex {

std::string mediaType(std::string_view contentType) {
  return toAsciiLower(trimWhiteSpace(contentType.substr(0, contentType.find(';'))));
}

std::string FormValues::get(std::string_view name) const {
  for (const auto* list : {&body, &query}) {
    for (const auto& [k, v] : *list) {
      if (k == name) return v;
    }
  }
  return "";
}

FormValues parseFormValues(http::Request& r) {
  FormValues out;
  if ((r.method == "POST" || r.method == "PUT" || r.method == "PATCH") &&
      mediaType(r.header.get("Content-Type")) == "application/x-www-form-urlencoded") {
    if (auto body = r.readAll()) out.body = http::parseQuery(*body);
  }
  out.query = http::parseQuery(r.rawQuery);
  return out;
}

}  // namespace korvex
