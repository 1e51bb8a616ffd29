/*
 * Writes JSON text into a caller's string. appendJsonString escapes text through a compile-time
 * table of byte classes chosen by escaping style. JsonWriter places commas, colons and indentation
 * around values. Every value method first calls beforeValue, which reads the innermost container's
 * "already has a member" flag to decide on a comma. key sets afterKey_ so the following value
 * skips that step. open pushes a fresh flag and close pops it, so begin and end calls must pair
 * up. raw re-lays out pre-encoded JSON at the writer's current depth.
 */
#include "base/json_writer.h"

#include <array>
#include <charconv>

#include "base/gofmt.h"
#include "base/text/ascii.h"
#include "base/text/hex.h"
#include "base/text/utf8.h"

namespace korvex {
namespace {

// Byte classes for the escape loop: runs of class 0 are copied in one append.
enum : uint8_t { kJsonSafe = 0, kJsonEscape = 1, kJsonMultiByte = 2 };

// Built at compile time, so classifying a byte is one table load; the two tables differ only in
// '<', '>' and '&'.
constexpr std::array<uint8_t, 256> jsonByteClasses(bool escapeHtml) {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    if (b < 0x20 || b == '"' || b == '\\') {
      t[b] = kJsonEscape;
    } else if (b >= 0x80) {
      t[b] = kJsonMultiByte;
    } else if (escapeHtml && (b == '<' || b == '>' || b == '&')) {
      t[b] = kJsonEscape;
    } else {
      t[b] = kJsonSafe;
    }
  }
  return t;
}

constexpr auto kJsonStandardClasses = jsonByteClasses(true);
constexpr auto kJsonLogClasses = jsonByteClasses(false);

void jsonEscapeByte(std::string& out, unsigned char b, bool shortBF) {
  char esc = 0;
  switch (b) {
    case '"': esc = '"'; break;
    case '\\': esc = '\\'; break;
    case '\n': esc = 'n'; break;
    case '\r': esc = 'r'; break;
    case '\t': esc = 't'; break;
    case '\b': esc = shortBF ? 'b' : 0; break;
    case '\f': esc = shortBF ? 'f' : 0; break;
    default: break;
  }
  if (esc != 0) {
    char two[2] = {'\\', esc};
    out.append(two, 2);
    return;
  }
  char six[6] = {'\\', 'u', '0', '0', kHexDigitsLower[b >> 4], kHexDigitsLower[b & 0xF]};
  out.append(six, 6);
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s, JsonEscaping escaping) {
  const bool standard = escaping == JsonEscaping::Standard;
  const auto& classes = standard ? kJsonStandardClasses : kJsonLogClasses;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  out.push_back('"');
  size_t start = 0;
  size_t i = 0;
  // Safe bytes are not copied one by one: start marks the first pending byte, and the run is
  // appended only when an escape, a special rune or the end is reached.
  while (i < n) {
    uint8_t cls = classes[p[i]];
    if (cls == kJsonSafe) {
      ++i;
      continue;
    }
    if (cls == kJsonEscape) {
      out.append(s.data() + start, i - start);
      jsonEscapeByte(out, p[i], standard);
      start = ++i;
      continue;
    }
    DecodedRune r = decodeRune(s, i);
    if (r.width == 1) {  // invalid UTF-8
      out.append(s.data() + start, i - start);
      out.append("\\ufffd", 6);
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 are the three bytes E2 80 A8 and E2 80 A9, hence the fixed step of 3;
    // their last hex digit is the rune's low nibble, 8 or 9.
    if (r.rune == 0x2028 || r.rune == 0x2029) {
      // Valid JSON, but they end a line in JavaScript source.
      out.append(s.data() + start, i - start);
      char six[6] = {'\\', 'u', '2', '0', '2', kHexDigitsLower[r.rune & 0xF]};
      out.append(six, 6);
      i += 3;
      start = i;
      continue;
    }
    i += size_t(r.width);
  }
  out.append(s.data() + start, n - start);
  out.push_back('"');
}

Status JsonWriter::status() const {
  if (error_) return fail(*error_);
  return {};
}

// A value right after a key takes no separator, and a top-level value has no container. Otherwise
// level depth_-1 is the innermost open container, and its flag decides whether a comma comes
// first.
void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (depth_ == 0) return;
  const size_t level = depth_ - 1;
  bool had;
  if (level < 64) {
    had = (hasMembers_ >> level) & 1;
    hasMembers_ |= uint64_t(1) << level;
  } else {
    had = deepHasMembers_[level - 64];
    deepHasMembers_[level - 64] = true;
  }
  if (had) out_->push_back(',');
  if (style_.indent) {
    out_->push_back('\n');
    // Two spaces per open container: a member of an object nested inside an array sits at depth 2
    // and gets four spaces.
    out_->append(2 * depth_, ' ');
  }
}

void JsonWriter::open(char bracket) {
  beforeValue();
  out_->push_back(bracket);
  // The new container's flag sits at index depth_ before the increment. From level 64 on, the
  // vector gains an entry, so deepHasMembers_[level - 64] lines up with level.
  if (depth_ < 64) {
    hasMembers_ &= ~(uint64_t(1) << depth_);
  } else {
    deepHasMembers_.push_back(false);
  }
  ++depth_;
}

void JsonWriter::close(char bracket) {
  if (depth_ == 0) return;  // unbalanced call: our bug, keep the output as it is
  const size_t level = --depth_;
  bool hadMembers;
  if (level < 64) {
    hadMembers = (hasMembers_ >> level) & 1;
  } else {
    hadMembers = deepHasMembers_.back();
    deepHasMembers_.pop_back();
  }
  // Cleared so that a key left without a value does not make the next value in the parent skip its
  // comma.
  afterKey_ = false;
  // An empty container gets no line break, so it stays `{}` or `[]` even in the indented layout.
  if (style_.indent && hadMembers) {
    out_->push_back('\n');
    out_->append(2 * depth_, ' ');
  }
  out_->push_back(bracket);
}

void JsonWriter::beginObject() { open('{'); }
void JsonWriter::endObject() { close('}'); }
void JsonWriter::beginArray() { open('['); }
void JsonWriter::endArray() { close(']'); }

void JsonWriter::key(std::string_view k) {
  beforeValue();
  appendJsonString(*out_, k, style_.escaping);
  if (style_.indent) {
    out_->append(": ", 2);
  } else {
    out_->push_back(':');
  }
  afterKey_ = true;
}

void JsonWriter::string(std::string_view s) {
  beforeValue();
  appendJsonString(*out_, s, style_.escaping);
}

void JsonWriter::int64(int64_t v) {
  beforeValue();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_->append(buf, res.ptr);
}

void JsonWriter::uint64(uint64_t v) {
  beforeValue();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_->append(buf, res.ptr);
}

void JsonWriter::float64(double v) {
  beforeValue();
  // beforeValue has already counted this slot; only the first unsupported float is kept in error_.
  if (!appendFloatJson(*out_, v) && !error_) error_ = Error(unsupportedFloatText(v));
}

void JsonWriter::boolean(bool v) {
  beforeValue();
  if (v) {
    out_->append("true", 4);
  } else {
    out_->append("false", 5);
  }
}

void JsonWriter::null() {
  beforeValue();
  out_->append("null", 4);
}

// Works byte by byte, tracking whether it is inside a string and whether the previous byte was a
// backslash, so quotes and brackets within strings are copied as they are. The local depth starts
// at the writer's depth; the writer's own depth and flags stay untouched, since the inserted text
// counts as one value.
void JsonWriter::raw(std::string_view json) {
  beforeValue();
  // The value is re-laid out as if it had been written here: white space outside strings dropped,
  // the indented layout applied at the current depth, HTML characters and U+2028/U+2029 inside
  // strings escaped in the standard form.
  const bool html = style_.escaping == JsonEscaping::Standard;
  const bool indent = style_.indent;
  std::string& out = *out_;
  size_t depth = depth_;
  bool inString = false;
  bool escaped = false;
  bool needIndent = false;  // after an opener, until we know whether the container is empty
  auto newline = [&] {
    out.push_back('\n');
    out.append(2 * depth, ' ');
  };
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      } else if (html && (c == '<' || c == '>' || c == '&')) {
        jsonEscapeByte(out, static_cast<unsigned char>(c), true);
        continue;
      } else if (html && c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
                 (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
        // i advances two more bytes here and the loop's ++i adds the third, so the whole E2 80
        // A8/A9 sequence is consumed.
        char six[6] = {'\\', 'u', '2', '0', '2', json[i + 2] == '\xA8' ? '8' : '9'};
        out.append(six, 6);
        i += 2;
        continue;
      }
      out.push_back(c);
      continue;
    }
    // White space outside strings is dropped in both layouts; the indented layout inserts its own.
    if (isBlankOrNewline(c)) continue;
    if (!indent) {
      if (c == '"') inString = true;
      out.push_back(c);
      continue;
    }
    // The first token after an opener decides the layout: anything but a closer means the
    // container has content, so depth rises and the content starts on a new line.
    if (needIndent && c != '}' && c != ']') {
      needIndent = false;
      ++depth;
      newline();
    }
    switch (c) {
      case '{':
      case '[':
        needIndent = true;
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        newline();
        break;
      case ':':
        out.append(": ", 2);
        break;
      case '}':
      case ']':
        if (needIndent) {
          needIndent = false;
        } else {
          // A non-empty container closes on its own line, one level out: "[1]" at depth 0 becomes
          // "[\n  1\n]".
          --depth;
          newline();
        }
        out.push_back(c);
        break;
      case '"':
        inString = true;
        out.push_back(c);
        break;
      default:
        out.push_back(c);
    }
  }
}

}  // namespace korvex
