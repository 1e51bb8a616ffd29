#include "sql/query/sequence_calls.h"

#include "engine/database.h"
#include "engine/sequence.h"
#include "sql/text/sql_scan.h"

namespace korvex {
namespace {

// ASCII lower case is enough here: only the three function names are compared.
bool seqCallStartsWith(std::string_view text, std::string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (size_t i = 0; i < lowerPrefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerPrefix[i]) return false;
  }
  return true;
}

std::string_view seqCallTrimQuotes(std::string_view s) {
  while (!s.empty() && (s.front() == '\'' || s.front() == '"')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\'' || s.back() == '"')) s.remove_suffix(1);
  return s;
}

std::string seqCallLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Result<std::optional<Value>> seqCallValue(Result<int64_t> got) {
  if (!got) return fail(got.error());
  return std::optional<Value>(Value(*got));
}

}  // namespace

std::vector<std::string_view> seqFuncArgs(std::string_view expr) {
  size_t open = expr.find('(');
  size_t close = expr.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return {};
  return splitTrimLiteral(expr.substr(open + 1, close - open - 1), ",");
}

std::string seqFuncArg(std::string_view expr, size_t index) {
  std::vector<std::string_view> args = seqFuncArgs(expr);
  if (index >= args.size()) return {};
  return std::string(seqCallTrimQuotes(trimWhiteSpace(args[index])));
}

Result<std::optional<Value>> evalSequenceFunc(Database& db, std::string_view expr) {
  std::string_view text = trimWhiteSpace(expr);
  if (seqCallStartsWith(text, "nextval(")) {
    std::string name = SeqNameFromNextval(text);
    if (name.empty()) return fail(Error("nextval: bad argument"));
    return seqCallValue(db.NextVal(name));
  }
  if (seqCallStartsWith(text, "currval(")) {
    return seqCallValue(db.CurrVal(seqFuncArg(text, 0)));
  }
  if (seqCallStartsWith(text, "setval(")) {
    std::vector<std::string_view> args = seqFuncArgs(text);
    if (args.size() < 2) return fail(Error("setval: requires at least 2 arguments"));
    std::string name(seqCallTrimQuotes(trimWhiteSpace(args[0])));
    std::optional<int64_t> value = parseInt64Text(trimWhiteSpace(args[1]));
    if (!value) return fail(Error("setval: bad value"));
    bool called = true;
    if (args.size() > 2) {
      std::string flag = seqCallLower(trimWhiteSpace(args[2]));
      called = flag == "true" || flag == "t" || flag == "'t'";
    }
    return seqCallValue(db.SetVal(name, *value, called));
  }
  return std::optional<Value>();
}

Result<Value> DatabaseSequenceCalls::call(std::string_view expr) {
  KVX_ASSIGN(std::optional<Value> value, evalSequenceFunc(db_, expr));
  if (!value) return fail(Error(fmt::format("not a sequence call: {}", trimWhiteSpace(expr))));
  return std::move(*value);
}

}  // namespace korvex
