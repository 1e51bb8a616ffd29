#include "engine/row_codec.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <optional>

#include "base/gofmt.h"
#include "base/json_writer.h"
#include "base/text/hex.h"
#include "base/text/quote.h"

namespace korvex {
namespace {

// ---- encoding ----

template <class Int>
void rowCodecAppendInt(std::string& out, Int v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// ---- decoding ----
//
// Every scan decodes every row it visits, so images are read by a hand-written single-pass parser
// straight into the row: no document tree, no per-value allocation beyond the text values
// themselves. It accepts exactly JSON (white space between tokens, the standard escapes, numbers
// by the JSON grammar) and reads strings as the writer of these images expects to be read back:
// a \u escape of a lone surrogate and bytes of invalid UTF-8 become U+FFFD.

enum : uint8_t {
  kRowStrPlain = 0,  // copied as is
  kRowStrQuote,      // end of the string
  kRowStrEscape,     // backslash
  kRowStrControl,    // raw control byte: not allowed inside a JSON string
  kRowStrHigh,       // start of a multi-byte sequence, checked for valid UTF-8
};

constexpr std::array<uint8_t, 256> rowCodecStringClasses() {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    if (b < 0x20) {
      t[b] = kRowStrControl;
    } else if (b == '"') {
      t[b] = kRowStrQuote;
    } else if (b == '\\') {
      t[b] = kRowStrEscape;
    } else if (b >= 0x80) {
      t[b] = kRowStrHigh;
    } else {
      t[b] = kRowStrPlain;
    }
  }
  return t;
}

constexpr auto kRowStrClasses = rowCodecStringClasses();

// Nesting limit of values skipped or refused (the general JSON reader's limit).
constexpr size_t kRowCodecMaxDepth = 10000;

bool rowCodecIsDigit(char c) { return c >= '0' && c <= '9'; }
bool rowCodecIsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The value of eight decimal digits at p, or none when one of the bytes is not a digit. Stored
// floats carry sixteen or seventeen digits, and a scan reads one per row: taking eight at a time
// in one register saves most of the work of a digit loop. On a little-endian machine the first
// digit lies in the lowest byte: neighbouring digits are combined into two-digit values, those
// into four-digit values, and those into the whole.
std::optional<uint32_t> rowCodecEightDigits(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  // A byte is a digit when subtracting '0' does not go below zero and adding 0x46 ('9' + 0x46 =
  // 0x7F) does not reach 0x80.
  if ((((v + 0x4646464646464646) | (v - 0x3030303030303030)) & 0x8080808080808080) != 0) return std::nullopt;
  v -= 0x3030303030303030;
  v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FF;
  v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFF;
  return uint32_t((v & 0xFFFFFFFF) * 10000 + (v >> 32));
}

// Integers up to 2^53 in magnitude convert to a float exactly; beyond it only some do.
constexpr uint64_t kRowCodecExactFloatLimit = uint64_t{1} << 53;
constexpr uint64_t kRowCodecTwoTo63 = uint64_t{1} << 63;

// Powers of ten that a double holds exactly (10^22 is the last one).
constexpr double kRowCodecExactTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kRowCodecMaxExactTen = 22;

// A number read from an image: a float, or an exact integer.
struct RowNumber {
  bool isInt = false;
  int64_t i = 0;
  double f = 0;
};

// Whether a column reads integers beyond 2^53 back exactly: INT columns, and columns whose type
// word stores values as given (where integer values land as they are written). FLOAT columns hold
// floats; TEXT and BOOL columns hold no numbers of their own.
bool rowCodecKeepsIntegers(std::string_view type) {
  return type != kTypeFloat && type != kTypeText && type != kTypeBool;
}

// The type word of the column named exactly `name` (object-form images name their columns);
// empty when the schema has none.
std::string_view rowCodecColumnType(std::span<const Column> columns, std::string_view name) {
  for (const Column& c : columns) {
    if (c.Name == name) return c.Type;
  }
  return {};
}

class RowImageParser {
 public:
  explicit RowImageParser(std::string_view s) : s_(s), p_(s.data()), n_(s.size()) {}

  Error takeError() { return std::move(*error_); }

  // Images we write have no white space at all, so the common case is one comparison.
  [[gnu::always_inline]] void skipSpace() {
    while (pos_ < n_ && rowCodecIsSpace(p_[pos_])) ++pos_;
  }

  bool atEnd() const { return pos_ >= n_; }
  char peek() const { return p_[pos_]; }

  // See arrayNumberText.
  std::optional<std::string_view> numberTextAt(size_t index) {
    skipSpace();
    if (atEnd() || peek() != '[') return std::nullopt;
    ++pos_;
    for (size_t i = 0;; ++i) {
      skipSpace();
      if (atEnd()) return std::nullopt;
      const bool number = rowCodecIsDigit(peek()) || peek() == '-';
      // A number holds no comma: it ends at the next one, or at the bracket that closes the last
      // element. (In a damaged image that may be elsewhere; such a row is never returned.)
      const void* comma = number ? std::memchr(p_ + pos_, ',', n_ - pos_) : nullptr;
      if (i == index) {
        if (!number) return std::nullopt;
        size_t end = comma != nullptr ? static_cast<size_t>(static_cast<const char*>(comma) - p_) : n_;
        while (end > pos_ && (p_[end - 1] == ']' || rowCodecIsSpace(p_[end - 1]))) --end;
        return std::string_view(p_ + pos_, end - pos_);
      }
      if (number) {
        if (comma == nullptr) return std::nullopt;
        pos_ = static_cast<size_t>(static_cast<const char*>(comma) - p_);
      } else {
        if (!skipValue(false)) return std::nullopt;
        skipSpace();
        if (atEnd() || peek() != ',') return std::nullopt;
      }
      ++pos_;
    }
  }

  // Array form, the cursor on "[".
  // With `wanted`, only the columns it marks are kept; the other elements are checked and
  // stepped over (numbers without being converted).
  // With `stopAfterWanted`, reading ends after the last wanted column: what follows it is
  // neither read nor checked.
  bool parseArrayRow(std::span<const Column> columns, Row& row, std::span<const uint8_t> wanted = {},
                     bool stopAfterWanted = false) {
    size_t lastWanted = columns.size();
    if (stopAfterWanted) {
      lastWanted = 0;
      for (size_t i = 0; i < wanted.size() && i < columns.size(); ++i) {
        if (wanted[i] != 0) lastWanted = i + 1;
      }
      if (lastWanted == 0) {
        row.clear();
        return true;
      }
    }
    ++pos_;
    size_t filled = 0;
    skipSpace();
    if (atEnd()) return eofError();
    if (peek() == ']') {
      ++pos_;
    } else {
      for (size_t i = 0;; ++i) {
        if (i < columns.size() && (wanted.empty() || wanted[i] != 0)) {
          // The value is parsed straight into its entry: a reused one when it already has this
          // column's name, else a new one.
          const std::string& name = columns[i].Name;
          if (filled >= row.size() || row.at(filled).name() != name) {
            row.truncate(filled);
            row.append(name, Value());
          }
          if (!parseScalar(row.at(filled).value, name, columns[i].Type)) return false;
          ++filled;
        } else if (stopAfterWanted && skipNumberChars()) {
          // A probe steps over a number by its characters alone: it reads no further than its
          // last wanted column anyway, and a row that passes is decoded, and checked, whole.
        } else if (!skipValue(i >= columns.size())) {
          return false;
        }
        if (i + 1 == lastWanted && stopAfterWanted) {
          row.truncate(filled);
          return true;
        }
        skipSpace();
        if (atEnd()) return eofError();
        char c = peek();
        if (c == ',') {
          ++pos_;
          skipSpace();
          continue;
        }
        if (c != ']') return charError();
        ++pos_;
        break;
      }
    }
    row.truncate(filled);
    return finish();
  }

  // Object form (anything but an array).
  bool parseObjectRow(std::span<const Column> columns, Row& row) {
    row.clear();
    if (atEnd()) return eofError();
    char c = peek();
    if (c == 'n') {
      // null decodes to no members at all.
      if (!literal("null")) return false;
      return finish();
    }
    if (c != '{') {
      // Valid JSON of another kind is a type error; invalid JSON reports its syntax error.
      size_t start = pos_;
      if (!skipValue() || !finish()) return false;
      const char* kind = p_[start] == '"' ? "string" : (p_[start] == 't' || p_[start] == 'f') ? "bool" : "number";
      return setError(Error(fmt::format("json: cannot unmarshal {} into value of type Row", kind)));
    }
    ++pos_;
    skipSpace();
    if (atEnd()) return eofError();
    if (peek() == '}') {
      ++pos_;
      return finish();
    }
    std::string key;
    for (;;) {
      if (atEnd()) return eofError();
      if (peek() != '"') return charError();
      key.clear();
      if (!parseString(key)) return false;
      skipSpace();
      if (atEnd()) return eofError();
      if (peek() != ':') return charError();
      ++pos_;
      skipSpace();
      Value v;
      if (!parseScalar(v, key, rowCodecColumnType(columns, key))) return false;
      row.set(key, std::move(v));  // a repeated key keeps its last value
      skipSpace();
      if (atEnd()) return eofError();
      c = peek();
      if (c == ',') {
        ++pos_;
        skipSpace();
        continue;
      }
      if (c != '}') return charError();
      ++pos_;
      return finish();
    }
  }

 private:
  bool setError(Error e) {
    error_ = std::move(e);
    return false;
  }
  bool eofError() { return setError(Error("unexpected end of JSON input")); }
  // The byte under the cursor does not belong here (or the input ended).
  bool charError() {
    if (atEnd()) return eofError();
    return setError(Error(fmt::format("invalid character {} at offset {}",
                                      quoteRune(static_cast<unsigned char>(peek())), pos_)));
  }

  // After the top-level value: only white space may follow.
  bool finish() {
    skipSpace();
    if (atEnd()) return true;
    return setError(Error("invalid character " +
                          quoteRune(static_cast<unsigned char>(peek())) +
                          " after top-level value"));
  }

  bool literal(std::string_view word) {
    for (char w : word) {
      if (atEnd()) return eofError();
      if (peek() != w) return charError();
      ++pos_;
    }
    return true;
  }

  // One column value: null, a number, true, false or text. Numbers are floats, except that an
  // integer beyond 2^53 is the exact integer its digits write where the column keeps integers
  // (rowCodecKeepsIntegers): the writer stores integers digit for digit, and a float would round
  // one to its neighbour.
  bool parseScalar(Value& out, std::string_view column, std::string_view type) {
    if (atEnd()) return eofError();
    switch (peek()) {
      case '"': {
        std::string text;
        if (!parseString(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        if (!literal("true")) return false;
        out = Value(true);
        return true;
      case 'f':
        if (!literal("false")) return false;
        out = Value(false);
        return true;
      case 'n':
        if (!literal("null")) return false;
        out = Value();
        return true;
      case '[':
      case '{':
        // A value has no kind for nested JSON: refuse the row rather than change what it holds.
        if (!skipValue()) return false;
        return setError(Error(fmt::format("decode row: column {} holds a nested JSON value",
                                          formatQ(column))));
      default: {
        RowNumber n;
        if (!parseNumber(n, true, type)) return false;
        if (n.isInt) {
          out = Value(n.i);
        } else {
          out = Value(n.f);
        }
        return true;
      }
    }
  }

  // A number by the JSON grammar, as the nearest 64-bit float, or an integer beyond 2^53 that
  // fits 64 bits as that integer when the column's type word keeps integers.
  // With `convert` false the number's form is checked and `out` left alone.
  bool parseNumber(RowNumber& out, bool convert = true, std::optional<std::string_view> type = std::nullopt) {
    const size_t start = pos_;
    bool neg = false;
    if (peek() == '-') {
      neg = true;
      ++pos_;
      if (atEnd()) return eofError();
    }
    // `mant` keeps the first 19 digits of the integer and fraction parts together; `digits`
    // counts those of the integer part and `all` those of both.
    uint64_t mant = 0;
    int digits = 0;
    char c = peek();
    if (c == '0') {
      ++pos_;
    } else if (c >= '1' && c <= '9') {
      readDigits(mant, digits);
    } else {
      return charError();
    }
    int all = digits;
    bool integral = true;
    if (pos_ < n_ && p_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (!digitAhead()) return false;
      readDigits(mant, all);
    }
    size_t exponent = pos_, exponentEnd = pos_;
    if (pos_ < n_ && (p_[pos_] == 'e' || p_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      exponent = pos_;
      if (pos_ < n_ && (p_[pos_] == '+' || p_[pos_] == '-')) ++pos_;
      if (!digitRun()) return false;
      exponentEnd = pos_;
    }
    if (!convert) return true;
    if (!integral) {
      if (std::optional<double> d = exactDecimal(mant, all, all - digits, exponent, exponentEnd)) {
        out.f = neg ? -*d : *d;
        return true;
      }
    }
    if (integral && digits <= 15) {
      // Below 2^53 the integer converts exactly; the general reader is not needed.
      double d = static_cast<double>(mant);
      out.f = neg ? -d : d;
      return true;
    }
    // Nineteen digits always fit the mantissa variable; 2^63 itself only with a minus.
    if (integral && digits <= 19 && mant > kRowCodecExactFloatLimit &&
        mant <= (neg ? kRowCodecTwoTo63 : kRowCodecTwoTo63 - 1) && type && rowCodecKeepsIntegers(*type)) {
      out.isInt = true;
      out.i = neg ? static_cast<int64_t>(0 - mant) : static_cast<int64_t>(mant);
      return true;
    }
    double d = 0;
    auto r = std::from_chars(p_ + start, p_ + pos_, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Too small reads as zero of its sign; too large has no float.
      std::optional<double> v = parseFloat64Text(std::string_view(p_ + start, pos_ - start));
      if (!v) {
        return setError(Error(fmt::format("json: cannot unmarshal number {} into value of type float64",
                                          std::string_view(p_ + start, pos_ - start))));
      }
      d = *v;
    } else if (r.ec != std::errc() || r.ptr != p_ + pos_) {
      return setError(Error("invalid number at offset " + std::to_string(start)));  // not reached
    }
    out.f = d;
    return true;
  }

  // The float of a decimal whose digits and power of ten a double holds exactly: then one
  // multiplication or division rounds correctly, as the general reader would. Most stored floats
  // (shortest texts of up to 16 significant digits) take this way; none when the number does not
  // fit it. `mant` holds all `digits` digits of the integer and fraction parts, `fractionDigits`
  // of them after the point; the exponent's digits, with its sign, lie in [exponent, exponentEnd).
  std::optional<double> exactDecimal(uint64_t mant, int digits, int fractionDigits, size_t exponent,
                                     size_t exponentEnd) const {
    // Nineteen digits in all always fit the 64-bit mantissa; more were not all kept.
    if (digits > 19 || mant > kRowCodecExactFloatLimit) return std::nullopt;
    int power = 0;
    if (exponentEnd > exponent) {
      bool negative = p_[exponent] == '-';
      size_t i = exponent + ((p_[exponent] == '-' || p_[exponent] == '+') ? 1 : 0);
      if (exponentEnd - i > 3) return std::nullopt;
      for (; i < exponentEnd; ++i) power = power * 10 + (p_[i] - '0');
      if (negative) power = -power;
    }
    power -= fractionDigits;
    if (power < -kRowCodecMaxExactTen || power > kRowCodecMaxExactTen) return std::nullopt;
    const double d = static_cast<double>(mant);
    return power < 0 ? d / kRowCodecExactTens[-power] : d * kRowCodecExactTens[power];
  }

  // Reads the run of digits at pos_, adding each to `mant` while `count`, which counts every
  // digit read, is below 19.
  void readDigits(uint64_t& mant, int& count) {
    if constexpr (std::endian::native == std::endian::little) {
      while (count <= 19 - 8 && pos_ + 8 <= n_) {
        std::optional<uint32_t> eight = rowCodecEightDigits(p_ + pos_);
        if (!eight) break;
        mant = mant * 100000000 + *eight;
        count += 8;
        pos_ += 8;
      }
    }
    while (pos_ < n_ && rowCodecIsDigit(p_[pos_])) {
      if (count < 19) mant = mant * 10 + static_cast<uint64_t>(p_[pos_] - '0');
      ++count;
      ++pos_;
    }
  }

  // Whether a digit follows; when not, the error is set.
  bool digitAhead() {
    if (atEnd()) return eofError();
    if (!rowCodecIsDigit(peek())) return charError();
    return true;
  }

  // One or more digits.
  bool digitRun() {
    if (!digitAhead()) return false;
    while (pos_ < n_ && rowCodecIsDigit(p_[pos_])) ++pos_;
    return true;
  }

  // Steps over the characters a number is written with, when one starts here; false (the
  // cursor left alone) otherwise.
  bool skipNumberChars() {
    if (atEnd() || !(rowCodecIsDigit(peek()) || peek() == '-')) return false;
    ++pos_;
    while (pos_ < n_) {
      const char c = p_[pos_];
      if (!rowCodecIsDigit(c) && c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') break;
      ++pos_;
    }
    return true;
  }

  // Four hex digits at p_[at]; -1 when they are not there (nothing is reported).
  int hex4(size_t at) const {
    if (at + 4 > n_) return -1;
    int v = 0;
    for (size_t k = 0; k < 4; ++k) {
      int h = hexDigitValue(p_[at + k]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }

  // A string, the cursor on its opening quote; appends its text to `out`.
  bool parseString(std::string& out) {
    ++pos_;
    size_t start = pos_;
    while (pos_ < n_ && kRowStrClasses[static_cast<unsigned char>(p_[pos_])] == kRowStrPlain) ++pos_;
    if (atEnd()) return eofError();
    out.append(p_ + start, pos_ - start);
    for (;;) {
      if (atEnd()) return eofError();
      unsigned char c = static_cast<unsigned char>(p_[pos_]);
      switch (kRowStrClasses[c]) {
        case kRowStrPlain: {
          start = pos_;
          while (pos_ < n_ && kRowStrClasses[static_cast<unsigned char>(p_[pos_])] == kRowStrPlain) ++pos_;
          out.append(p_ + start, pos_ - start);
          break;
        }
        case kRowStrQuote:
          ++pos_;
          return true;
        case kRowStrControl:
          return charError();
        case kRowStrHigh: {
          DecodedRune r = decodeRune(s_, pos_);
          if (r.width == 1) {
            appendRune(out, kRuneError);
          } else {
            out.append(p_ + pos_, static_cast<size_t>(r.width));
          }
          pos_ += static_cast<size_t>(r.width);
          break;
        }
        case kRowStrEscape:
          if (!parseEscape(out)) return false;
          break;
      }
    }
  }

  // Steps over a string, the cursor on its opening quote, checking it as parseString does but
  // keeping none of its text: a scan that reads a few columns steps over the others' texts in
  // every row. Bytes of multi-byte sequences are never quotes, backslashes or control bytes, and
  // invalid UTF-8 is no error, so they are passed over one by one.
  bool skipString() {
    ++pos_;
    for (;;) {
      uint8_t kind = kRowStrPlain;
      while (pos_ < n_) {
        kind = kRowStrClasses[static_cast<unsigned char>(p_[pos_])];
        if (kind != kRowStrPlain && kind != kRowStrHigh) break;
        ++pos_;
      }
      if (atEnd()) return eofError();
      switch (kind) {
        case kRowStrQuote:
          ++pos_;
          return true;
        case kRowStrEscape: {
          std::string escaped;  // at most one character: stays in the string's own buffer
          if (!parseEscape(escaped)) return false;
          break;
        }
        default:
          return charError();
      }
    }
  }

  // A backslash escape, the cursor on the backslash.
  bool parseEscape(std::string& out) {
    ++pos_;
    if (atEnd()) return eofError();
    char e = peek();
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return charError();
    }
    if (e != 'u') {
      out.push_back(plain);
      ++pos_;
      return true;
    }
    ++pos_;
    int r = hex4(pos_);
    if (r < 0) {
      // Point at the first byte that is missing or not a hex digit.
      for (size_t k = 0; k < 4; ++k, ++pos_) {
        if (atEnd()) return eofError();
        if (hexDigitValue(peek()) < 0) return charError();
      }
    }
    pos_ += 4;
    char32_t rune = static_cast<char32_t>(r);
    if (rune >= 0xD800 && rune <= 0xDFFF) {
      // A high surrogate joins a following escaped low surrogate; any other surrogate stands
      // for nothing representable and becomes U+FFFD (the next escape is then read on its own).
      int low = (rune < 0xDC00 && pos_ + 1 < n_ && p_[pos_] == '\\' && p_[pos_ + 1] == 'u')
                    ? hex4(pos_ + 2)
                    : -1;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        rune = 0x10000 + ((rune - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        pos_ += 6;
      } else {
        rune = kRuneError;
      }
    }
    appendRune(out, rune);
    return true;
  }

  // Checks and steps over one value of any kind, nested ones included (elements beyond the
  // schema's columns are not kept but must still be valid). Iterative, so that deep nesting
  // cannot exhaust the call stack.
  // With `checkNumbers` false a number's form is checked but not its range (a probe skipping
  // columns it does not read; the whole row is decoded, and checked, before it is used).
  bool skipValue(bool checkNumbers = true) {
    std::string closers;  // the bracket that closes each open container
    for (;;) {
      // At the start of a value.
      skipSpace();
      if (atEnd()) return eofError();
      char c = peek();
      bool opened = false;
      if (c == '[' || c == '{') {
        if (closers.size() >= kRowCodecMaxDepth) return setError(Error("exceeded max depth"));
        closers.push_back(c == '[' ? ']' : '}');
        ++pos_;
        skipSpace();
        if (atEnd()) return eofError();
        if (peek() == closers.back()) {
          ++pos_;
          closers.pop_back();
        } else {
          opened = true;
          if (c == '{' && !memberKey()) return false;
        }
      } else if (c == '"') {
        if (!skipString()) return false;
      } else if (c == 't') {
        if (!literal("true")) return false;
      } else if (c == 'f') {
        if (!literal("false")) return false;
      } else if (c == 'n') {
        if (!literal("null")) return false;
      } else {
        RowNumber ignored;
        if (!parseNumber(ignored, checkNumbers)) return false;
      }
      if (opened) continue;
      // After a value: close containers or move to the next element.
      for (;;) {
        if (closers.empty()) return true;
        skipSpace();
        if (atEnd()) return eofError();
        c = peek();
        if (c == ',') {
          ++pos_;
          if (closers.back() == '}') {
            skipSpace();
            if (!memberKey()) return false;
          }
          break;
        }
        if (c != closers.back()) return charError();
        ++pos_;
        closers.pop_back();
      }
    }
  }

  // `"key" :` inside an object being skipped.
  bool memberKey() {
    if (atEnd()) return eofError();
    if (peek() != '"') return charError();
    if (!skipString()) return false;
    skipSpace();
    if (atEnd()) return eofError();
    if (peek() != ':') return charError();
    ++pos_;
    return true;
  }

  std::string_view s_;
  const char* p_;
  size_t n_;
  size_t pos_ = 0;
  std::optional<Error> error_;
};

}  // namespace

Status appendRowImage(std::string& out, std::span<const Column> columns, const Row& row) {
  const size_t mark = out.size();
  out.push_back('[');
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out.push_back(',');
    const Value* v = row.get(columns[i].Name, i);
    if (v == nullptr) {
      out.append("null", 4);
      continue;
    }
    switch (v->kind()) {
      case ValueKind::Null:
        out.append("null", 4);
        break;
      case ValueKind::Int64:
        rowCodecAppendInt(out, v->int64());
        break;
      case ValueKind::Uint64:
        rowCodecAppendInt(out, v->uint64());
        break;
      case ValueKind::Float64:
        if (!appendFloatJson(out, v->float64())) {
          out.resize(mark);
          return fail(Error(unsupportedFloatText(v->float64())));
        }
        break;
      case ValueKind::Bool:
        if (v->boolean()) {
          out.append("true", 4);
        } else {
          out.append("false", 5);
        }
        break;
      case ValueKind::Text:
        appendJsonString(out, v->text());
        break;
    }
  }
  out.push_back(']');
  return {};
}

Result<std::string> encodeRowCols(std::span<const Column> columns, const Row& row) {
  std::string out;
  out.reserve(2 + columns.size() * 8);
  KVX_TRY(appendRowImage(out, columns, row));
  return out;
}

Status decodeRowInto(std::string_view image, std::span<const Column> columns, Row& row) {
  RowImageParser parser(image);
  parser.skipSpace();
  bool ok = !parser.atEnd() && parser.peek() == '[' ? parser.parseArrayRow(columns, row)
                                                    : parser.parseObjectRow(columns, row);
  if (!ok) {
    row.clear();
    return fail(parser.takeError());
  }
  return {};
}

Status decodeRowColumnsInto(std::string_view image, std::span<const Column> columns,
                            std::span<const uint8_t> wanted, Row& row) {
  RowImageParser parser(image);
  parser.skipSpace();
  bool ok = !parser.atEnd() && parser.peek() == '[' ? parser.parseArrayRow(columns, row, wanted)
                                                    : parser.parseObjectRow(columns, row);
  if (!ok) {
    row.clear();
    return fail(parser.takeError());
  }
  return {};
}

Status probeRowColumnsInto(std::string_view image, std::span<const Column> columns,
                           std::span<const uint8_t> wanted, Row& row) {
  RowImageParser parser(image);
  parser.skipSpace();
  bool ok = !parser.atEnd() && parser.peek() == '[' ? parser.parseArrayRow(columns, row, wanted, true)
                                                    : parser.parseObjectRow(columns, row);
  if (!ok) {
    row.clear();
    return fail(parser.takeError());
  }
  return {};
}

std::optional<std::string_view> arrayNumberText(std::string_view image, size_t index) {
  return RowImageParser(image).numberTextAt(index);
}

Result<Row> decodeRow(std::string_view image, const TableSchema& schema) {
  Row row;
  row.reserve(schema.Columns.size());
  KVX_TRY(decodeRowInto(image, schema.Columns, row));
  return row;
}

void appendKeyText(std::string& out, const Value* v) {
  if (v == nullptr) {
    out += "<nil>";
    return;
  }
  appendDefaultText(out, *v);
}

std::string keyText(const Value* v) {
  if (v == nullptr) return "<nil>";
  return defaultText(*v);
}

std::string rowKeyText(const TableSchema& schema, const Row& row) {
  return keyText(row.get(findPK(schema)));
}

}  // namespace korvex
