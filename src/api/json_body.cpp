/*
 * Reads request bodies as JSON objects and turns their values into the types the handlers use.
 * readJsonObjectBody is the entry point: jsonBodyText and the callers of textMember and boolMember
 * work on the object it returns, looking members up with findMemberFold, while jsonToValue and
 * jsonDefaultText flatten one value, recursing through appendJsonDefaultText.
 */
#include "api/json_body.h"

#include <algorithm>
#include <vector>

#include "base/gofmt.h"
#include "base/json_read.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"

namespace korvex {

// A body of only blanks counts as empty and fails "EOF" before any parsing; read and parse errors
// pass up unchanged through KVX_ASSIGN.
Result<boost::json::object> readJsonObjectBody(http::Request& r) {
  KVX_ASSIGN(std::string body, r.readAll());
  if (trimWhiteSpace(body).empty()) return fail(Error("EOF"));
  KVX_ASSIGN(boost::json::value doc, parseJson(body));
  if (doc.is_null()) return boost::json::object();
  if (!doc.is_object()) return fail(errorf("json: cannot unmarshal {} into the request", jsonKindName(doc)));
  numbersToDouble(doc);
  return std::move(doc.as_object());
}

// Swallows every failure: an unreadable body, a parse error, a missing key or a value of another
// kind such as {"tx": 5} all give "", where textMember reports the wrong kind.
std::string jsonBodyText(http::Request& r, std::string_view key) {
  Result<boost::json::object> body = readJsonObjectBody(r);
  if (!body) return {};
  const boost::json::value* v = findMemberFold(*body, key);
  if (v == nullptr || !v->is_string()) return {};
  return std::string(v->get_string().data(), v->get_string().size());
}

namespace {

Error memberTypeError(const boost::json::value& v, std::string_view name, std::string_view type) {
  return errorf("json: cannot unmarshal {} into field {} of type {}", jsonKindName(v), name, type);
}

void appendJsonDefaultText(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: appendV(out, nullptr); return;
    case boost::json::kind::bool_: appendV(out, v.get_bool()); return;
    case boost::json::kind::string: out.append(v.get_string().data(), v.get_string().size()); return;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const boost::json::value& element : v.get_array()) {
        if (!first) out += ' ';
        first = false;
        appendJsonDefaultText(out, element);
      }
      out += ']';
      return;
    }
    case boost::json::kind::object: {
      std::vector<const boost::json::key_value_pair*> members;
      for (const auto& member : v.get_object()) members.push_back(&member);
      // Keys compare bytewise, so "B" sorts before "a", and the stable sort keeps members of equal
      // key in the object's own order. Example: {"b":1,"a":[null,"x"]} gives "map[a:[<nil> x]
      // b:1]".
      std::stable_sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
        return std::string_view(a->key().data(), a->key().size()) < std::string_view(b->key().data(), b->key().size());
      });
      out += "map[";
      for (size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out += ' ';
        out.append(members[i]->key().data(), members[i]->key().size());
        out += ':';
        appendJsonDefaultText(out, members[i]->value());
      }
      out += ']';
      return;
    }
    // Only the number kinds reach here, each read as a double through jsonNumber.
    default: appendFloatV(out, *jsonNumber(v)); return;
  }
}

}  // namespace

// Absent, null and an empty string all give "", so callers such as handleRepairTable must reject
// the empty text themselves.
Result<std::string> textMember(const boost::json::object& o, std::string_view name) {
  const boost::json::value* v = findMemberFold(o, name);
  if (v == nullptr || v->is_null()) return std::string();
  if (!v->is_string()) return fail(memberTypeError(*v, name, "string"));
  return std::string(v->get_string().data(), v->get_string().size());
}

Result<bool> boolMember(const boost::json::object& o, std::string_view name) {
  const boost::json::value* v = findMemberFold(o, name);
  if (v == nullptr || v->is_null()) return false;
  if (!v->is_bool()) return fail(memberTypeError(*v, name, "bool"));
  return v->get_bool();
}

// Lists and objects take the default text form, not the JSON text that rowFromJson keeps: [1, 2]
// gives "[1 2]".
Value jsonToValue(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return Value();
    case boost::json::kind::bool_: return Value(v.get_bool());
    case boost::json::kind::string: return Value(std::string_view(v.get_string().data(), v.get_string().size()));
    case boost::json::kind::array:
    case boost::json::kind::object: return Value(jsonDefaultText(v));
    default: return Value(*jsonNumber(v));
  }
}

std::string jsonDefaultText(const boost::json::value& v) {
  std::string out;
  appendJsonDefaultText(out, v);
  return out;
}

}  // namespace korvex
