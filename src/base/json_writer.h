// Streaming JSON writer whose output matches the system's established encoder byte for byte.
//
// Values are appended to a caller's std::string, which the caller may flush and clear at any point
// (between rows of a large result, say): the writer keeps only the nesting state, never a document
// tree. Commas, colons and (in the indented form) line breaks are placed automatically.
//
// Text escaping: `"` and `\` backslashed; \n \r \t (and \b \f in the standard form) short escapes;
// other control bytes as \u00XX; U+2028/U+2029 as \u2028/\u2029; invalid UTF-8 bytes as \ufffd;
// in the standard form also `<` `>` `&` as \u003c \u003e \u0026, so replies are safe to embed in
// HTML. Numbers: integers in decimal, floats in the JSON float form of base/gofmt.h. NaN and the
// infinities have no JSON form: writing one records the error "json: unsupported value: NaN"
// (sticky; check ok()/status() before using the output).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvex {

enum class JsonEscaping : uint8_t {
  Standard,  // replies and files: HTML characters escaped, \b and \f short escapes
  LogLine,   // log records: HTML characters kept, \b and \f as \u0008 / \u000c
};

struct JsonStyle {
  // Two spaces per level, one member or element per line, "key": value; empty containers stay
  // `{}` / `[]`. The layout of the state files.
  bool indent = false;
  JsonEscaping escaping = JsonEscaping::Standard;
};

// Appends `s` as a quoted JSON string.
void appendJsonString(std::string& out, std::string_view s,
                      JsonEscaping escaping = JsonEscaping::Standard);

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out, JsonStyle style = {}) : out_(&out), style_(style) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // The next value becomes this member's value.
  void key(std::string_view k);

  void string(std::string_view s);
  void int64(int64_t v);
  void uint64(uint64_t v);
  // NaN and ±Inf write nothing and record the error (the member or element is still counted, so
  // the structure of what follows stays well formed).
  void float64(double v);
  void boolean(bool v);
  void null();
  // Inserts text that is already one complete, valid JSON value (not checked). It is laid out as if
  // written here: white space between tokens dropped (or the indented layout applied) and, in the
  // standard form, `<` `>` `&` U+2028 U+2029 inside its strings escaped.
  void raw(std::string_view json);

  bool ok() const { return !error_.has_value(); }
  Status status() const;

  // The buffer being written (the caller's string).
  std::string& buffer() { return *out_; }
  // Number of containers currently open.
  size_t depth() const { return depth_; }

 private:
  void beforeValue();
  void open(char bracket);
  void close(char bracket);

  std::string* out_;
  JsonStyle style_;
  // Whether each open container already has a member: a bit per level for the first 64 levels,
  // so ordinary documents never allocate; deeper levels spill into the vector.
  size_t depth_ = 0;
  uint64_t hasMembers_ = 0;
  std::vector<bool> deepHasMembers_;
  bool afterKey_ = false;
  std::optional<Error> error_;
};

// Writes one JSON value: the way replies and plans hand a value to whoever frames it.
using JsonEncoder = std::function<void(JsonWriter&)>;

// The entries of a map ordered by key bytes, the order in which maps are written.
template <class Map>
std::vector<const typename Map::value_type*> entriesByKey(const Map& map) {
  std::vector<const typename Map::value_type*> entries;
  entries.reserve(map.size());
  for (const auto& entry : map) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
    return std::string_view(a->first) < std::string_view(b->first);  // unsigned byte order
  });
  return entries;
}

}  // namespace korvex
