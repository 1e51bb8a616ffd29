/*
 * Turns JSON text into a Boost.JSON value and provides helpers over the result. parseJson feeds
 * the whole text to a parser in one write_some call and maps the error code and stop offset to the
 * messages callers see. It also catches any exception the parser throws. jsonNumber, jsonKindName,
 * numbersToDouble and findMemberFold then read or rewrite the parsed tree.
 */
#include "base/json_read.h"

#include <exception>
#include <vector>

#include <boost/json/error.hpp>
#include <boost/json/parse_options.hpp>
#include <boost/json/parser.hpp>

#include "base/text/ascii.h"
#include "base/text/quote.h"

namespace korvex {

Result<boost::json::value> parseJson(std::string_view text) {
  try {
    boost::json::parse_options options;
    // Both options widen Boost.JSON's defaults to the input the header promises to accept: 10000
    // levels of nesting, and raw invalid UTF-8 kept inside strings.
    options.max_depth = 10000;
    options.allow_invalid_utf8 = true;
    boost::json::parser parser({}, options);
    boost::system::error_code ec;
    // write_some reports in `used` where it stopped, and that position becomes the offset quoted
    // in the error text.
    size_t used = parser.write_some(text.data(), text.size(), ec);
    if (ec == boost::json::error::incomplete) return fail(Error("unexpected end of JSON input", Code::UnexpectedEnd));
    if (ec) {
      // An error at or past the end of the text reads as truncation, since text[used] would lie
      // beyond the input here.
      if (used >= text.size()) return fail(Error("unexpected end of JSON input", Code::UnexpectedEnd));
      return fail(Error(fmt::format("invalid character {} at offset {}",
                                    quoteRune(static_cast<unsigned char>(text[used])), used)));
    }
    // write_some stops after the value and the white space following it.
    if (used < text.size()) {
      return fail(Error("invalid character " +
                        quoteRune(static_cast<unsigned char>(text[used])) +
                        " after top-level value"));
    }
    return parser.release();
  } catch (const std::exception& e) {
    // Exceptions from the parser or its allocations become an error prefixed "parse JSON: " rather
    // than escaping, so callers only ever see a Result.
    return fail(Error(std::string("parse JSON: ") + e.what()));
  }
}

// The int64, uint64 and double kinds all fall to default, so every stored form of a number reads
// as "number".
std::string_view jsonKindName(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
    case boost::json::kind::string: return "string";
    case boost::json::kind::bool_: return "bool";
    case boost::json::kind::null: return "null";
    default: return "number";
  }
}

// Integers above 2^53 round in the conversion: 9007199254740993 becomes 9007199254740992.
std::optional<double> jsonNumber(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::int64: return static_cast<double>(v.get_int64());
    case boost::json::kind::uint64: return static_cast<double>(v.get_uint64());
    case boost::json::kind::double_: return v.get_double();
    default: return std::nullopt;
  }
}

// Containers push pointers to their children. Those pointers stay valid because converting a
// number replaces the value in place and never resizes its parent.
void numbersToDouble(boost::json::value& root) {
  // An explicit stack: documents may nest deeper than the call stack should.
  std::vector<boost::json::value*> pending{&root};
  while (!pending.empty()) {
    boost::json::value* v = pending.back();
    pending.pop_back();
    switch (v->kind()) {
      case boost::json::kind::int64:
      case boost::json::kind::uint64:
        *v = *jsonNumber(*v);
        break;
      case boost::json::kind::array:
        for (auto& e : v->get_array()) pending.push_back(&e);
        break;
      case boost::json::kind::object:
        for (auto& m : v->get_object()) pending.push_back(&m.value());
        break;
      default: break;
    }
  }
}

// Scans the whole object instead of stopping at the first match, so with keys "Name" then "NAME",
// a lookup of "name" returns the value of "NAME".
const boost::json::value* findMemberFold(const boost::json::object& o, std::string_view name) {
  const boost::json::value* found = nullptr;
  for (const auto& member : o) {
    if (equalFoldAscii(std::string_view(member.key().data(), member.key().size()), name)) found = &member.value();
  }
  return found;
}

}  // namespace korvex
