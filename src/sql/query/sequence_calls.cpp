/*
 * Runs nextval, currval and setval calls given as raw text against a database's sequences.
 * evalSequenceFunc matches the call name in any ASCII letter case, reads the argument texts with
 * seqFuncArgs or seqFuncArg, and returns the engine's result or error through seqCallValue.
 * DatabaseSequenceCalls::call turns text that is not a sequence call into an error for
 * execConstSelect.
 */
#include "sql/query/sequence_calls.h"

#include "base/text/ascii.h"
#include "base/text/numbers.h"
#include "base/text/trim.h"
#include "engine/database.h"
#include "engine/sequence.h"
#include "sql/text/sql_scan.h"

namespace korvex {
namespace {

// A sequence name argument: every quote of either kind around it dropped.
std::string_view seqCallTrimQuotes(std::string_view s) { return trimBytes(s, "'\""); }

// Turns a successful engine result into a present value and passes an engine error back unchanged.
Result<std::optional<Value>> seqCallValue(Result<int64_t> got) {
  if (!got) return fail(got.error());
  return std::optional<Value>(Value(*got));
}

}  // namespace

std::vector<std::string_view> seqFuncArgs(std::string_view expr) {
  size_t open = expr.find('(');
  size_t close = expr.rfind(')');
  // For "x) y(" the last ")" is at 1 and the first "(" at 4, so the call has no arguments.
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
  if (startsWithFoldAscii(text, "nextval(")) {
    std::string name = SeqNameFromNextval(text);
    if (name.empty()) return fail(Error("nextval: bad argument"));
    return seqCallValue(db.NextVal(name));
  }
  if (startsWithFoldAscii(text, "currval(")) {
    return seqCallValue(db.CurrVal(seqFuncArg(text, 0)));
  }
  if (startsWithFoldAscii(text, "setval(")) {
    std::vector<std::string_view> args = seqFuncArgs(text);
    if (args.size() < 2) return fail(Error("setval: requires at least 2 arguments"));
    std::string name(seqCallTrimQuotes(trimWhiteSpace(args[0])));
    std::optional<int64_t> value = parseInt64Text(trimWhiteSpace(args[1]));
    if (!value) return fail(Error("setval: bad value"));
    bool called = true;
    if (args.size() > 2) {
      std::string flag = toAsciiLower(trimWhiteSpace(args[2]));
      // Any other third argument counts as false: 'true' keeps its quotes after lowering and
      // matches none of the three spellings.
      called = flag == "true" || flag == "t" || flag == "'t'";
    }
    return seqCallValue(db.SetVal(name, *value, called));
  }
  // An empty value with no error means the text is not a sequence call.
  return std::optional<Value>();
}

Result<Value> DatabaseSequenceCalls::call(std::string_view expr) {
  KVX_ASSIGN(std::optional<Value> value, evalSequenceFunc(db_, expr));
  if (!value) return fail(Error(fmt::format("not a sequence call: {}", trimWhiteSpace(expr))));
  return std::move(*value);
}

}  // namespace korvex
