// The text of COPY ... FROM stdin blocks in PostgreSQL dumps: the header line and the text
// format's field escapes.
#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "transfer/sql_script.h"

namespace korvex {

namespace {

// One pair of matching surrounding quotes removed.
std::string_view stripNameQuotes(std::string_view s) {
  // Example: "\"users\"" and `users` lose their quotes, while "\"users" with a single quote is
  // kept as it is.
  if (s.size() >= 2 && s.front() == s.back() && (s.front() == '"' || s.front() == '\'' || s.front() == '`')) {
    return s.substr(1, s.size() - 2);
  }
  return s;
}

}  // namespace

std::optional<CopyData> parseCopyHeader(std::string_view line) {
  std::string upper = toAsciiUpper(line);
  // The keywords are matched on an upper-cased copy, so any letter case works; "FROM STDIN" may
  // appear anywhere after "COPY ".
  if (!std::string_view(upper).starts_with("COPY ") || upper.find("FROM STDIN") == std::string::npos) {
    return std::nullopt;
  }
  // Names come from the original line, not the upper-cased copy, so their case is kept; the 4
  // skips the word COPY.
  std::string_view rest = trimWhiteSpace(line.substr(4));
  std::string_view tableToken;
  std::optional<std::string_view> colText;
  size_t open = rest.find('(');
  if (open == std::string_view::npos) {
    size_t end = 0;
    while (end < rest.size() && !isAsciiSpace(rest[end])) ++end;
    tableToken = rest.substr(0, end);
  } else {
    tableToken = trimWhiteSpace(rest.substr(0, open));
    size_t close = rest.find(')');
    // Without a closing parenthesis after the opening one, no columns are listed, and the import
    // uses the table's own column order.
    if (close != std::string_view::npos && close > open) colText = rest.substr(open + 1, close - open - 1);
  }
  std::string_view table = stripNameQuotes(tableToken);
  // Only the part after the last point is kept, so public.users names the table users.
  if (size_t dot = table.rfind('.'); dot != std::string_view::npos) table = table.substr(dot + 1);
  if (table.empty()) return std::nullopt;
  CopyData block;
  block.table = std::string(table);
  if (colText) {
    size_t start = 0;
    // The <= lets a text that ends in a comma run once more for its empty tail. Empty pieces, like
    // the middle one of "a,,b", are dropped.
    while (start <= colText->size()) {
      size_t comma = colText->find(',', start);
      if (comma == std::string_view::npos) comma = colText->size();
      std::string_view piece = trimWhiteSpace(stripNameQuotes(trimWhiteSpace(colText->substr(start, comma - start))));
      if (!piece.empty()) block.cols.emplace_back(piece);
      start = comma + 1;
    }
  }
  return block;
}

// Only the exact text \N is null; a field without backslashes is copied unchanged.
std::optional<std::string> unescapeCopyField(std::string_view field) {
  if (field == "\\N") return std::nullopt;
  if (field.find('\\') == std::string_view::npos) return std::string(field);
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // A backslash at the very end of the field has nothing to escape and is kept as itself.
    if (field[i] != '\\' || i + 1 == field.size()) {
      out.push_back(field[i]);
      continue;
    }
    char e = field[++i];
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      // Any other escaped character stands for itself, so a doubled backslash gives one. Digits
      // are not decoded as codes: "\101" gives "101".
      default: out.push_back(e); break;
    }
  }
  return out;
}

}  // namespace korvex
