// Fuzz target for the MySQL text layer (libFuzzer entry point): comment removal, backtick
// removal, parenthesis matching, and the translation that binds placeholders.
//
// The first input byte picks the arguments' shape, the rest is the statement. Beyond not
// crashing, every answer is checked against properties any correct answer has: the placeholder
// count is exactly what binding consumes (a text the translation accepts with that many arguments
// never fails for want of one), a bound text argument comes out as one standard literal of the same
// value, and a quoted MySQL string always reads back as the text it was made from.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mysql/mysql_text.h"

namespace korvex::fuzz {
namespace {

void mysqlFuzzCheck(bool ok, const char* what, std::string_view input) {
  if (ok) return;
  std::fprintf(stderr, "mysql_text_fuzz: %s for input of %zu bytes\n", what, input.size());
  std::abort();
}

std::string standardLiteral(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  return out + "'";
}

void checkOne(uint8_t shape, std::string_view sql) {
  const std::string stripped = mysqlStripComments(sql);
  mysqlFuzzCheck(stripped.size() <= sql.size() + 1, "comment removal grew the text", sql);
  (void)mysqlStripBackticks(sql);
  for (size_t pos = 0; pos < sql.size() && pos < 8; ++pos) {
    const ptrdiff_t close = mysqlFindMatchingClose(sql, static_cast<ptrdiff_t>(pos));
    mysqlFuzzCheck(close == -1 || (static_cast<size_t>(close) < sql.size() && sql[static_cast<size_t>(close)] == ')'),
                   "matching parenthesis is not a ')'", sql);
  }

  // As many arguments as the count says: binding never runs short.
  const size_t need = mysqlCountParams(sql);
  if (need <= 64) {
    MySQLArgs args;
    for (size_t i = 0; i < need; ++i) {
      if ((shape & 1) != 0) {
        args.emplace_back(std::string(sql.substr(0, i % (sql.size() + 1))));
      } else {
        args.emplace_back(static_cast<int64_t>(i));
      }
    }
    Result<std::string> bound = mysqlTranslateText(sql, args);
    if (!bound) {
      const std::string& m = bound.error().message();
      // $0 numbers no argument at all, however many there are.
      mysqlFuzzCheck(m == "unterminated string literal" || m == "unterminated quoted name" ||
                         m.starts_with("parameter $0 out of range"),
                     "binding refused a text whose count it gave", sql);
    }
  }

  // Any bytes, quoted by MySQL's rules and bound as a value, give one literal of that value.
  const std::string value(sql.substr(0, 64));
  Result<std::string> quoted = mysqlTranslateText("SELECT " + mysqlQuoteString(value), {});
  mysqlFuzzCheck(quoted && *quoted == "SELECT " + standardLiteral(value), "quoted string changed its value", sql);
  Result<std::string> asArg = mysqlTranslateText("SELECT ?", {Value(value)});
  mysqlFuzzCheck(asArg && *asArg == "SELECT " + standardLiteral(value), "bound text changed its value", sql);
}

}  // namespace
}  // namespace korvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  korvex::fuzz::checkOne(data[0], std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  return 0;
}
