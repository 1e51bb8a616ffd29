// Fuzz target of the expression engine: lexer, parser, evaluation, the LIKE matcher and the
// timestamp reader. Besides "no crash, no sanitizer report" it checks properties that must hold
// for every input, and traps when one does not.
//
// The first byte selects what the rest of the input feeds; the remaining bytes are the text.
// Unit tests include this file with KORVEX_EXPR_FUZZ_NO_ENTRY defined and call exprFuzzOne, so
// that one test binary can hold several fuzz targets.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sql/expr/datetime.h"
#include "sql/expr/expr.h"
#include "sql/expr/expr_lexer.h"
#include "sql/expr/expr_nodes.h"
#include "sql/expr/expr_parser.h"

namespace korvex {
namespace {

class ExprFuzzRow final : public ColumnResolver {
 public:
  const Value* find(std::string_view name) const override {
    if (name == "a") return &a_;
    if (name == "b") return &b_;
    if (name == "t") return &t_;
    if (name == "n") return &n_;
    if (name == "d") return &d_;
    return nullptr;
  }

 private:
  Value a_ = Value(int64_t{7});
  Value b_ = Value(2.5);
  Value t_ = Value("Hello, Wörld\n\xff");
  Value n_;
  Value d_ = Value("2024-02-29 12:00:00");
};

bool exprFuzzLowerAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z')) return false;
  }
  return true;
}

void exprFuzzCheck(bool ok) {
  if (!ok) __builtin_trap();
}

void exprFuzzParse(std::string_view text) {
  (void)hasExprMarkers(text);
  auto toks = tokenize(text);
  auto parsed = parseExpression(text);
  // A text the lexer refuses is refused by the parser with the lexer's message.
  if (!toks) exprFuzzCheck(!parsed && parsed.error().message() == toks.error().message());
  if (!parsed) return;
  exprFuzzCheck((*parsed)->height() <= kMaxExprHeight);
  ExprFuzzRow row;
  (void)(*parsed)->eval(row);
  (void)(*parsed)->eval(noColumns());
}

void exprFuzzLike(std::string_view rest) {
  // text NUL pattern [NUL escape]
  size_t cut = rest.find('\0');
  std::string_view text = rest.substr(0, cut);
  std::string_view pattern = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  std::string_view esc;
  if (size_t cut2 = pattern.find('\0'); cut2 != std::string_view::npos) {
    esc = pattern.substr(cut2 + 1);
    pattern = pattern.substr(0, cut2);
  }
  bool cs = likeMatch(text, pattern, false, esc);
  bool ci = likeMatch(text, pattern, true, esc);
  // Without letters that have a case, both matchers (literal pieces and RE2) must agree.
  if (exprFuzzLowerAscii(text) && exprFuzzLowerAscii(pattern) && exprFuzzLowerAscii(esc)) {
    exprFuzzCheck(cs == ci);
  }
  // A pattern of plain characters matches exactly itself.
  if (esc.empty() && pattern.find_first_of("%_") == std::string_view::npos &&
      exprFuzzLowerAscii(text) && exprFuzzLowerAscii(pattern)) {
    exprFuzzCheck(cs == (text == pattern));
  }
}

void exprFuzzTime(std::string_view rest) {
  auto t = parseAnyTimestamp(Value(rest));
  if (t) {
    exprFuzzCheck(t->nsec >= 0 && t->nsec < 1000000000);
    (void)formatDateTime(*t);
  }
  // The text as a modifier of a fixed start.
  Value args[] = {Value("2024-01-31 10:00:00"), Value(rest)};
  (void)evalSQLiteDatetime("DATETIME", args);
}

}  // namespace

int exprFuzzOne(const uint8_t* data, size_t size) {
  if (size == 0 || size > 8192) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
    case 1:
      exprFuzzParse(rest);
      break;
    case 2:
      exprFuzzLike(rest);
      break;
    default:
      exprFuzzTime(rest);
      break;
  }
  return 0;
}

}  // namespace korvex

#ifndef KORVEX_EXPR_FUZZ_NO_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return korvex::exprFuzzOne(data, size);
}
#endif
