#include "mysql/mysql_text.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "base/text/ascii.h"
#include "pg/pg_entry.h"
#include "sql/text/sql_scan.h"

namespace korvex {
namespace {

bool isMySQLStringQuote(char c) { return c == '\'' || c == '"'; }

// The end of the string whose quote is at `open`: the position just after its closing quote, or
// text.size() when it never closes. `closed` tells which.
size_t skipMySQLString(std::string_view text, size_t open, bool* closed = nullptr) {
  const char quote = text[open];
  for (size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      ++i;
    } else if (text[i] == quote) {
      if (i + 1 < text.size() && text[i + 1] == quote) {
        ++i;
        continue;
      }
      if (closed != nullptr) *closed = true;
      return i + 1;
    }
  }
  if (closed != nullptr) *closed = false;
  return text.size();
}

// The end of the backtick name at `open` (just after its closing backtick, or text.size()).
size_t skipMySQLName(std::string_view text, size_t open, bool* closed = nullptr) {
  size_t close = text.find('`', open + 1);
  if (closed != nullptr) *closed = close != std::string_view::npos;
  return close == std::string_view::npos ? text.size() : close + 1;
}

// The number of a run of digits, saturating at the largest 64-bit integer.
int64_t mysqlMarkerNumber(std::string_view digits) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<int64_t>::max();
  return n;
}

// Whether a name can stand bare in the common dialect: one run of word bytes (bytes of non-ASCII
// letters included) that does not start with a digit.
bool isBareName(std::string_view name) {
  if (name.empty() || isAsciiDigit(name.front())) return false;
  for (char c : name) {
    if (!isSqlWordByte(c) && static_cast<unsigned char>(c) < 0x80) return false;
  }
  return true;
}

void appendStandardLiteral(std::string& out, std::string_view value) {
  out.push_back('\'');
  for (char c : value) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
}

// What the placeholder walk does at each ? and $N: bind (translate) or count.
struct PlaceholderWalk {
  const MySQLArgs* args = nullptr;  // nullptr: count only
  size_t questionMarks = 0;
  int64_t highestNumbered = 0;
};

// The digits of a $N marker at `i` ('$' there), or empty when it is none: a digit must follow, and
// the '$' must not continue a name (MySQL names may hold '$').
std::string_view numberedMarkerDigits(std::string_view text, size_t i) {
  if (i + 1 >= text.size() || !isAsciiDigit(text[i + 1])) return {};
  if (i > 0 && (isSqlWordByte(text[i - 1]) || text[i - 1] == '$')) return {};
  size_t end = i + 1;
  while (end < text.size() && isAsciiDigit(text[end])) ++end;
  return text.substr(i + 1, end - i - 1);
}

}  // namespace

std::string mysqlStripComments(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (isMySQLStringQuote(c) || c == '`') {
      const size_t end = isMySQLStringQuote(c) ? skipMySQLString(sql, i) : skipMySQLName(sql, i);
      out.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '#' || (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-')) {
      size_t eol = sql.find('\n', i);
      i = eol == std::string_view::npos ? sql.size() : eol;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
      out.push_back(' ');
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

std::string mysqlStripBackticks(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (isMySQLStringQuote(c)) {
      const size_t end = skipMySQLString(sql, i);
      out.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '`') {
      bool closed = false;
      const size_t end = skipMySQLName(sql, i, &closed);
      out.append(sql.substr(i + 1, end - i - 1 - (closed ? 1 : 0)));
      i = end;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

ptrdiff_t mysqlFindMatchingClose(std::string_view text, ptrdiff_t pos) {
  if (pos < 0 || static_cast<size_t>(pos) >= text.size() || text[static_cast<size_t>(pos)] != '(') {
    size_t last = text.rfind(')');
    return last == std::string_view::npos ? -1 : static_cast<ptrdiff_t>(last);
  }
  int depth = 0;
  size_t i = static_cast<size_t>(pos);
  while (i < text.size()) {
    const char c = text[i];
    if (isMySQLStringQuote(c)) {
      i = skipMySQLString(text, i);
      continue;
    }
    if (c == '`') {
      i = skipMySQLName(text, i);
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) return static_cast<ptrdiff_t>(i);
    ++i;
  }
  return -1;
}

std::string mysqlUnescapeString(std::string_view body, char quote) {
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\\' && i + 1 < body.size()) {
      const char e = body[++i];
      switch (e) {
        case '0': out.push_back('\0'); break;
        case 'Z': out.push_back('\x1a'); break;
        case 'b': out.push_back('\b'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        default: out.push_back(e); break;
      }
    } else if (c == quote && i + 1 < body.size() && body[i + 1] == quote) {
      out.push_back(quote);
      ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string mysqlQuoteString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('\'');
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      case '\0': out += "\\0"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\x1a': out += "\\Z"; break;
      default: out.push_back(c); break;
    }
  }
  out.push_back('\'');
  return out;
}

namespace {

// The one walk over a statement that both binds and counts, so that a client told "n parameters"
// by the count is never refused by the binding.
Result<std::string> walkMySQLText(std::string_view sql, PlaceholderWalk& walk) {
  std::string out;
  if (walk.args != nullptr) out.reserve(sql.size() + 16);
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (isMySQLStringQuote(c)) {
      bool closed = false;
      const size_t end = skipMySQLString(sql, i, &closed);
      if (!closed) return fail(Error("unterminated string literal"));
      if (walk.args != nullptr) appendStandardLiteral(out, mysqlUnescapeString(sql.substr(i + 1, end - i - 2), c));
      i = end;
      continue;
    }
    if (c == '`') {
      bool closed = false;
      const size_t end = skipMySQLName(sql, i, &closed);
      if (!closed) return fail(Error("unterminated quoted name"));
      std::string_view name = sql.substr(i + 1, end - i - 2);
      if (walk.args != nullptr) {
        if (isBareName(name)) {
          out.append(name);
        } else {
          out.push_back('"');
          for (char n : name) {
            if (n == '"') out.push_back('"');
            out.push_back(n);
          }
          out.push_back('"');
        }
      }
      i = end;
      continue;
    }
    if (c == '?') {
      ++walk.questionMarks;
      if (walk.args != nullptr) {
        if (walk.questionMarks > walk.args->size()) {
          return fail(errorf("not enough args for ? placeholders (have {}, need at least {})", walk.args->size(),
                             walk.questionMarks));
        }
        pgAppendArg(out, (*walk.args)[walk.questionMarks - 1]);
      }
      ++i;
      continue;
    }
    if (c == '$') {
      if (std::string_view digits = numberedMarkerDigits(sql, i); !digits.empty()) {
        const int64_t n = mysqlMarkerNumber(digits);
        walk.highestNumbered = std::max(walk.highestNumbered, n);
        if (walk.args != nullptr) {
          if (n < 1 || static_cast<uint64_t>(n) > walk.args->size()) {
            return fail(errorf("parameter ${} out of range (have {} args)", n, walk.args->size()));
          }
          pgAppendArg(out, (*walk.args)[static_cast<size_t>(n - 1)]);
        }
        i += 1 + digits.size();
        continue;
      }
    }
    if (walk.args != nullptr) out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace

size_t mysqlCountParams(std::string_view sql) {
  PlaceholderWalk walk;
  // An unclosed string or name ends the count where it starts; binding refuses such a text.
  (void)walkMySQLText(sql, walk);
  return std::max(walk.questionMarks, static_cast<size_t>(walk.highestNumbered));
}

Result<std::string> mysqlTranslateText(std::string_view sql, const MySQLArgs& args) {
  PlaceholderWalk walk;
  walk.args = &args;
  return walkMySQLText(sql, walk);
}

}  // namespace korvex
