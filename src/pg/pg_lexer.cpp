// The PostgreSQL token scanner, and the statement splitter and parameter count built on it.
#include "pg/pg_lexer.h"

#include <charconv>
#include <limits>
#include <optional>

#include "base/gofmt.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "base/text/utf8.h"

namespace korvex {

namespace {

// Every byte at or above 0x80 counts as a word byte, so each byte of a multi-byte UTF-8 character
// continues an identifier and no non-ASCII character is ever split off as a symbol.
bool pglIsHigh(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool pglIsWordStart(char c) { return isAsciiLetter(c) || c == '_' || pglIsHigh(c); }
// A '$' may continue a word but cannot start one; at the start of a token it goes to pglDollar
// instead.
bool pglIsWordByte(char c) { return isAsciiAlnum(c) || c == '_' || c == '$' || pglIsHigh(c); }

// `closed` is false only when the input ended inside the run, and pgLiteralValue and
// pgUnterminatedError rely on it.
PgToken pglToken(PgTokenKind kind, std::string_view text, size_t at, size_t end, bool closed = true) {
  return PgToken{kind, text.substr(at, end - at), closed};
}

// A run opened by `quote` at `at` that a doubled quote does not end; `backslashEscapes` makes a
// backslash take the byte after it along (E'…').
PgToken pglQuoted(PgTokenKind kind, std::string_view text, size_t at, size_t bodyAt, char quote,
                  bool backslashEscapes) {
  // The token spans from `at`, so it keeps its opening quote (and the E of E'…'). For 'it''s' the
  // doubled quote is stepped over and the last quote closes it.
  size_t i = bodyAt;
  while (i < text.size()) {
    char c = text[i];
    if (backslashEscapes && c == '\\') {
      // The byte after a backslash is taken unread, so E'\'' does not end at the escaped quote; a
      // backslash as the last byte moves i past the end and the run stays unclosed.
      i += 2;
    } else if (c != quote) {
      ++i;
    } else if (i + 1 < text.size() && text[i + 1] == quote) {
      i += 2;
    } else {
      return pglToken(kind, text, at, i + 1);
    }
  }
  return pglToken(kind, text, at, text.size(), false);
}

PgToken pglBlockComment(std::string_view text, size_t at) {
  size_t depth = 0;
  size_t i = at;
  while (i + 1 < text.size()) {
    if (text[i] == '/' && text[i + 1] == '*') {
      ++depth, i += 2;
    } else if (text[i] == '*' && text[i + 1] == '/') {
      i += 2;
      if (--depth == 0) return pglToken(PgTokenKind::BlockComment, text, at, i);
    } else {
      ++i;
    }
  }
  return pglToken(PgTokenKind::BlockComment, text, at, text.size(), false);
}

// At a '$': a parameter marker, a dollar-quoted string, or the byte alone.
PgToken pglDollar(std::string_view text, size_t at) {
  // Digits right after '$' always make a parameter, so "$1$" is the marker $1 followed by a lone
  // '$'. Otherwise an optional tag of word bytes other than '$' must be closed by a '$' to open a
  // dollar-quoted string.
  size_t i = at + 1;
  if (i < text.size() && isAsciiDigit(text[i])) {
    while (i < text.size() && isAsciiDigit(text[i])) ++i;
    return pglToken(PgTokenKind::Param, text, at, i);
  }
  if (i < text.size() && pglIsWordStart(text[i])) {
    while (i < text.size() && (isAsciiAlnum(text[i]) || text[i] == '_' || pglIsHigh(text[i]))) ++i;
  }
  if (i >= text.size() || text[i] != '$') return pglToken(PgTokenKind::Symbol, text, at, at + 1);
  // The delimiter includes both dollars, for example "$$" or "$fn$", and the string ends at the
  // next identical delimiter.
  std::string_view delimiter = text.substr(at, i + 1 - at);
  size_t close = text.find(delimiter, i + 1);
  if (close == std::string_view::npos) return pglToken(PgTokenKind::DollarString, text, at, text.size(), false);
  return pglToken(PgTokenKind::DollarString, text, at, close + delimiter.size());
}

// The whole text must parse as hex; empty text, a stray byte or a value that overflows gives
// nullopt.
std::optional<uint32_t> pglHexValue(std::string_view digits) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Counts at most `most` accepted bytes from `at`, stopping early at the end of the text.
size_t pglCountWhile(std::string_view text, size_t at, size_t most, bool (*accept)(char)) {
  size_t n = 0;
  while (n < most && at + n < text.size() && accept(text[at + n])) ++n;
  return n;
}

bool pglIsOctal(char c) { return c >= '0' && c <= '7'; }
bool pglIsHexDigit(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// \u or \U at body[at] (the backslash): the code point and the bytes it takes, a UTF-16 surrogate
// pair written as two \u escapes included.
Result<std::pair<char32_t, size_t>> pglUnicodeEscape(std::string_view body, size_t at) {
  size_t width = body[at + 1] == 'u' ? 4 : 8;
  size_t digits = pglCountWhile(body, at + 2, width, pglIsHexDigit);
  std::optional<uint32_t> value = digits == width ? pglHexValue(body.substr(at + 2, width)) : std::nullopt;
  if (!value) return fail(Error("invalid Unicode escape"));
  size_t used = 2 + width;
  char32_t rune = *value;
  if (rune >= 0xD800 && rune <= 0xDBFF) {
    std::optional<uint32_t> low;
    if (body.substr(at + used).starts_with("\\u") && pglCountWhile(body, at + used + 2, 4, pglIsHexDigit) == 4) {
      low = pglHexValue(body.substr(at + used + 2, 4));
    }
    if (!low || *low < 0xDC00 || *low > 0xDFFF) return fail(Error("invalid Unicode surrogate pair"));
    rune = 0x10000 + ((rune - 0xD800) << 10) + (*low - 0xDC00);
    used += 6;
  } else if (rune >= 0xDC00 && rune <= 0xDFFF) {
    return fail(Error("invalid Unicode surrogate pair"));
  }
  // Code point zero and anything above U+10FFFF, such as \U00110000, are refused.
  if (rune == 0 || rune > 0x10FFFF) return fail(Error("invalid Unicode escape value"));
  return std::pair{rune, used};
}

Result<std::string> pglDecodeEscapes(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  size_t i = 0;
  while (i < body.size()) {
    char c = body[i];
    if (c == '\'') {  // a doubled quote; the scanner let no single one through
      out.push_back('\'');
      i += 2;
      continue;
    }
    // A backslash that ends the body is kept as a plain byte.
    if (c != '\\' || i + 1 >= body.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    char e = body[i + 1];
    if (pglIsOctal(e)) {
      // Up to three octal digits, masked to one byte: \101 gives 'A', \777 gives 0xFF.
      size_t n = pglCountWhile(body, i + 1, 3, pglIsOctal);
      unsigned value = 0;
      for (size_t k = 0; k < n; ++k) value = value * 8 + static_cast<unsigned>(body[i + 1 + k] - '0');
      out.push_back(static_cast<char>(value & 0xFF));
      i += 1 + n;
    } else if (e == 'x' && pglCountWhile(body, i + 2, 2, pglIsHexDigit) > 0) {
      size_t n = pglCountWhile(body, i + 2, 2, pglIsHexDigit);
      out.push_back(static_cast<char>(*pglHexValue(body.substr(i + 2, n))));
      i += 2 + n;
    } else if (e == 'u' || e == 'U') {
      KVX_ASSIGN(auto escape, pglUnicodeEscape(body, i));
      appendRune(out, escape.first);
      i += escape.second;
    } else {
      switch (e) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        default: out.push_back(e); break;
      }
      i += 2;
    }
  }
  // Octal and hex escapes write single bytes; together they must still make UTF-8 text.
  if (out.find('\0') != std::string::npos || !isValidUtf8(out)) {
    return fail(Error("invalid byte sequence for encoding \"UTF8\""));
  }
  return out;
}

// Collapses each doubled quote to one: the body it''s becomes it's.
std::string pglUndouble(std::string_view body, char quote) {
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    out.push_back(body[i]);
    if (body[i] == quote && i + 1 < body.size() && body[i + 1] == quote) ++i;
  }
  return out;
}

}  // namespace

// `at` must be below text.size(). Every branch returns at least one byte, so callers that advance
// by the token's size always make progress.
PgToken pgNextToken(std::string_view text, size_t at) {
  const char c = text[at];
  const char next = at + 1 < text.size() ? text[at + 1] : '\0';
  if (isAsciiSpace(c)) {
    size_t end = at + 1;
    while (end < text.size() && isAsciiSpace(text[end])) ++end;
    return pglToken(PgTokenKind::Space, text, at, end);
  }
  if (c == '-' && next == '-') {
    // The line break is not part of the comment; it becomes the next Space token.
    size_t end = text.find_first_of("\r\n", at);
    return pglToken(PgTokenKind::LineComment, text, at, end == std::string_view::npos ? text.size() : end);
  }
  if (c == '/' && next == '*') return pglBlockComment(text, at);
  if (c == '\'') return pglQuoted(PgTokenKind::String, text, at, at + 1, '\'', false);
  if (c == '"') return pglQuoted(PgTokenKind::QuotedName, text, at, at + 1, '"', false);
  if (c == '`') return pglQuoted(PgTokenKind::BackquotedName, text, at, at + 1, '`', false);
  // This check comes before the word rule, which would otherwise read E'…' as the word E followed
  // by a plain string.
  if ((c == 'E' || c == 'e') && next == '\'') return pglQuoted(PgTokenKind::EscapeString, text, at, at + 2, '\'', true);
  if (c == '$') return pglDollar(text, at);
  // Digits start words too, so 12 and 1e5 each scan as a single Word.
  if (pglIsWordStart(c) || isAsciiDigit(c)) {
    size_t end = at + 1;
    while (end < text.size() && pglIsWordByte(text[end])) ++end;
    return pglToken(PgTokenKind::Word, text, at, end);
  }
  return pglToken(PgTokenKind::Symbol, text, at, at + 1);
}

// Unclosed tokens are refused first, because the fixed-size delimiter trimming below assumes a
// closing delimiter.
Result<std::string> pgLiteralValue(const PgToken& token) {
  if (!token.closed) return fail(pgUnterminatedError(token));
  std::string_view t = token.text;
  switch (token.kind) {
    case PgTokenKind::String:
      return pglUndouble(t.substr(1, t.size() - 2), '\'');
    case PgTokenKind::EscapeString:
      return pglDecodeEscapes(t.substr(2, t.size() - 3));
    case PgTokenKind::DollarString: {
      // For "$fn$x$fn$" the second '$' is at 3, so tag is 4 and the body is the 9 − 8 = 1 byte
      // "x". Dollar-quoted bodies are returned exactly as written.
      size_t tag = t.find('$', 1) + 1;
      return std::string(t.substr(tag, t.size() - 2 * tag));
    }
    default:
      return fail(errorf("not a string literal: {}", formatQ(t)));
  }
}

// Expects a Param token. The digits are never signed, so the result is never negative; a number
// too large for int64 saturates at its maximum.
int64_t pgParamNumber(const PgToken& token) {
  std::string_view digits = token.text.substr(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<int64_t>::max();
  return n;
}

Error pgUnterminatedError(const PgToken& token) {
  constexpr size_t kShown = 20;
  // The default covers both String and EscapeString tokens; at most 20 bytes of the token are
  // quoted.
  std::string_view what = "quoted string";
  if (token.kind == PgTokenKind::BlockComment) what = "/* comment";
  if (token.kind == PgTokenKind::DollarString) what = "dollar-quoted string";
  if (token.kind == PgTokenKind::QuotedName || token.kind == PgTokenKind::BackquotedName) what = "quoted identifier";
  return errorf("unterminated {} at or near {}", what, formatQ(token.text.substr(0, kShown)));
}

// Splits only at ';' Symbol tokens, so a semicolon inside a string, comment or dollar-quoted body
// never splits. Statements holding only space and comments are dropped: "SELECT 1;; -- x" gives
// just "SELECT 1".
std::vector<std::string> pgSplitStatements(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  size_t at = 0;
  bool substantive = false;
  auto finish = [&](size_t end) {
    // Trimmed by the lexer's own white space: a character such as U+0085 that the lexer reads as
    // part of the statement must not be trimmed away and leave an empty statement.
    if (substantive) out.emplace_back(trimAsciiSpace(text.substr(start, end - start)));
    substantive = false;
  };
  while (at < text.size()) {
    PgToken token = pgNextToken(text, at);
    at += token.text.size();
    if (token.kind == PgTokenKind::Symbol && token.text == ";") {
      // at − 1 leaves the ';' out of the statement.
      finish(at - 1);
      start = at;
    } else if (!pgIsBlankToken(token.kind)) {
      substantive = true;
    }
  }
  finish(text.size());
  return out;
}

// Returns the highest marker number, not how many markers appear: a text with only $2 gives 2, and
// a text with none gives 0.
size_t pgCountParams(std::string_view sql) {
  size_t most = 0;
  pgForEachToken(sql, [&](const PgToken& token) {
    if (token.kind != PgTokenKind::Param) return;
    auto n = static_cast<uint64_t>(pgParamNumber(token));
    // Clamped for platforms where size_t is narrower than 64 bits.
    size_t number = n > std::numeric_limits<size_t>::max() ? std::numeric_limits<size_t>::max() : static_cast<size_t>(n);
    if (number > most) most = number;
  });
  return most;
}

}  // namespace korvex
