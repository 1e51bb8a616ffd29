#include "sql/expr/expr_lexer.h"

#include "base/gofmt.h"

namespace korvex {
namespace {

bool lexIsDigit(char c) { return c >= '0' && c <= '9'; }
bool lexIsWordStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool lexIsWordByte(char c) { return lexIsWordStart(c) || lexIsDigit(c); }

std::string lexUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool lexIsKeyword(std::string_view upper) {
  static constexpr std::string_view kKeywords[] = {"IS",   "OR",   "AND",  "END",  "NOT",  "THEN",
                                                   "TRUE", "WHEN", "CASE", "ELSE", "NULL", "FALSE"};
  for (std::string_view k : kKeywords) {
    if (k == upper) return true;
  }
  return false;
}

// A byte that starts no token, shown as a single-quoted character the way a character literal is
// quoted: printable characters as themselves (a byte of 0x80 and above stands for the code point
// of the same number), the usual backslash escapes, and \xNN or \uNNNN otherwise.
std::string lexQuoteByte(unsigned char b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "'";
  char32_t r = b;
  switch (b) {
    case '\a': out += "\\a"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\v': out += "\\v"; break;
    case '\'': out += "\\'"; break;
    case '\\': out += "\\\\"; break;
    default:
      if (isPrintRune(r)) {
        appendRune(out, r);
      } else if (b < 0x80) {
        out += "\\x";
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
      } else {
        out += "\\u00";
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
      }
  }
  out += "'";
  return out;
}

// Scans a quoted run opened at text[start]; a doubled closing character stays inside. Returns the
// offset just past the closing character, or npos when the run is never closed. When `reduce` is
// set, `out` receives the content with each doubled quote reduced to one.
size_t lexQuoted(std::string_view text, size_t start, bool reduce, std::string& out) {
  const char q = text[start];
  size_t i = start + 1;
  while (i < text.size()) {
    char c = text[i];
    if (c == q) {
      if (i + 1 < text.size() && text[i + 1] == q) {
        out.push_back(q);
        if (!reduce) out.push_back(q);
        i += 2;
        continue;
      }
      return i + 1;
    }
    out.push_back(c);
    ++i;
  }
  return std::string_view::npos;
}

}  // namespace

Result<std::vector<Token>> tokenize(std::string_view text) {
  std::vector<Token> toks;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      Token t;
      t.typ = c == '`' ? TokType::Ident : TokType::String;
      size_t end = lexQuoted(text, i, c != '`', t.val);
      if (end == std::string_view::npos) {
        return fail(errorf("unterminated {} at {}", c == '`' ? "backtick" : "string", i));
      }
      if (c == '`') t.upper = lexUpper(t.val);
      toks.push_back(std::move(t));
      i = end;
      continue;
    }
    if (c == '(' || c == ')' || c == ',' || c == '.') {
      toks.push_back(Token{TokType::Punct, std::string(1, c), {}});
      ++i;
      continue;
    }
    if (i + 1 < n) {
      std::string_view two = text.substr(i, 2);
      if (two == "!=" || two == "::" || two == "<=" || two == "<>" || two == ">=" || two == "||") {
        toks.push_back(Token{TokType::Operator, two == "<>" ? "!=" : std::string(two), {}});
        i += 2;
        continue;
      }
    }
    if (c == '%' || c == '*' || c == '+' || c == '-' || c == '/' || c == '<' || c == '=' || c == '>') {
      toks.push_back(Token{TokType::Operator, std::string(1, c), {}});
      ++i;
      continue;
    }
    if (lexIsDigit(c)) {
      size_t j = i;
      while (j < n && (lexIsDigit(text[j]) || text[j] == '.')) ++j;
      toks.push_back(Token{TokType::Number, std::string(text.substr(i, j - i)), {}});
      i = j;
      continue;
    }
    if (lexIsWordStart(c)) {
      size_t j = i;
      while (j < n && lexIsWordByte(text[j])) ++j;
      Token t;
      t.val = std::string(text.substr(i, j - i));
      t.upper = lexUpper(t.val);
      t.typ = lexIsKeyword(t.upper) ? TokType::Keyword : TokType::Ident;
      toks.push_back(std::move(t));
      i = j;
      continue;
    }
    return fail(errorf("unexpected character {} at {}", lexQuoteByte(static_cast<unsigned char>(c)), i));
  }
  toks.push_back(Token{});
  return toks;
}

}  // namespace korvex
