#include "sql/expr/expr_lexer.h"

#include "base/text/ascii.h"
#include "base/text/quote.h"

namespace korvex {
namespace {

bool lexIsWordStart(char c) { return isAsciiLetter(c) || c == '_'; }
bool lexIsWordByte(char c) { return isAsciiAlnum(c) || c == '_'; }

bool lexIsKeyword(std::string_view upper) {
  static constexpr std::string_view kKeywords[] = {"IS",   "OR",   "AND",  "END",  "NOT",  "THEN",
                                                   "TRUE", "WHEN", "CASE", "ELSE", "NULL", "FALSE"};
  for (std::string_view k : kKeywords) {
    if (k == upper) return true;
  }
  return false;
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
    if (isBlankOrNewline(c)) {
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
      if (c == '`') t.upper = toAsciiUpper(t.val);
      toks.push_back(std::move(t));
      i = end;
      continue;
    }
    if (c == '(' || c == ')' || c == ',' || c == '.') {
      toks.push_back(Token{TokType::Punct, std::string(1, c), {}});
      ++i;
      continue;
    }
    if (text.substr(i, 3) == "!~*") {  // PostgreSQL's case-insensitive regular-expression mismatch
      toks.push_back(Token{TokType::Operator, "!~*", {}});
      i += 3;
      continue;
    }
    if (i + 1 < n) {
      std::string_view two = text.substr(i, 2);
      if (two == "~*" || two == "!~" || two == "!=" || two == "::" || two == "<=" || two == "<>" || two == ">=" ||
          two == "||") {
        toks.push_back(Token{TokType::Operator, two == "<>" ? "!=" : std::string(two), {}});
        i += 2;
        continue;
      }
    }
    if (c == '%' || c == '*' || c == '+' || c == '-' || c == '/' || c == '<' || c == '=' || c == '>' || c == '~') {
      toks.push_back(Token{TokType::Operator, std::string(1, c), {}});
      ++i;
      continue;
    }
    if (isAsciiDigit(c)) {
      size_t j = i;
      while (j < n && (isAsciiDigit(text[j]) || text[j] == '.')) ++j;
      toks.push_back(Token{TokType::Number, std::string(text.substr(i, j - i)), {}});
      i = j;
      continue;
    }
    if (lexIsWordStart(c)) {
      size_t j = i;
      while (j < n && lexIsWordByte(text[j])) ++j;
      Token t;
      t.val = std::string(text.substr(i, j - i));
      t.upper = toAsciiUpper(t.val);
      t.typ = lexIsKeyword(t.upper) ? TokType::Keyword : TokType::Ident;
      toks.push_back(std::move(t));
      i = j;
      continue;
    }
    // Quoted as a character literal; a byte of 0x80 and above stands for the code point of the
    // same number.
    return fail(errorf("unexpected character {} at {}", quoteRune(static_cast<unsigned char>(c)), i));
  }
  toks.push_back(Token{});
  return toks;
}

}  // namespace korvex
