/*
 * Gathers a request's form fields into three lists kept apart by source. FormValues::get searches
 * them in the order body, query, multipart.
 */
#include "net/http/forms.h"

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "net/http/multipart.h"

namespace korvex {

std::string mediaType(std::string_view contentType) {
  // "text/HTML ; charset=x" gives "text/html".
  return toAsciiLower(trimWhiteSpace(contentType.substr(0, contentType.find(';'))));
}

std::string FormValues::get(std::string_view name) const {
  for (const auto* list : {&body, &query, &multipart}) {
    for (const auto& [k, v] : *list) {
      if (k == name) return v;
    }
  }
  return "";
}

FormValues parseFormValues(http::Request& r) {
  FormValues out;
  const std::string_view contentType = r.header.get("Content-Type");
  // The multipart check comes before the method check, so a multipart body is read for any method.
  if (auto boundary = http::multipartBoundary(contentType)) {
    auto body = r.readAll();
    // A failed read becomes a failed parse result, so either error leaves the multipart list
    // empty.
    auto parts = body ? http::parseMultipart(*body, *boundary) : fail(body.error());
    if (parts) {
      for (http::MultipartPart& part : *parts) {
        // Parts with a filename are uploads, and parts without a name cannot be looked up, so both
        // are skipped. The data is moved out of the part, not copied.
        if (part.filename.empty() && !part.name.empty()) out.multipart.emplace_back(part.name, std::move(part.data));
      }
    }
  } else if ((r.method == "POST" || r.method == "PUT" || r.method == "PATCH") &&
             mediaType(contentType) == "application/x-www-form-urlencoded") {
    if (auto body = r.readAll()) out.body = http::parseQuery(*body);
  }
  // The query is parsed whatever happened to the body.
  out.query = http::parseQuery(r.rawQuery);
  return out;
}

}  // namespace korvex
