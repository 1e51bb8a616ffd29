/*
 * Scans SQL text for calls of the five aggregate words, each a whole word outside quoted runs that
 * is not preceded by a '.' and is followed by an opening parenthesis, and records each call's
 * span, arguments and whether OVER follows it. hasAggregateCall drives that scan over the text
 * with subqueries stripped, and it looks into window calls level by level. splitAggArgs then takes
 * a leading DISTINCT or ALL off one call's argument text.
 */
#include "sql/query/agg_calls.h"

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

// Compares the word to each of the five names ignoring ASCII case; any other word gives nullopt.
std::optional<AggFn> aggFnOfWord(std::string_view word) {
  if (equalFoldAscii(word, "count")) return AggFn::Count;
  if (equalFoldAscii(word, "sum")) return AggFn::Sum;
  if (equalFoldAscii(word, "avg")) return AggFn::Avg;
  if (equalFoldAscii(word, "min")) return AggFn::Min;
  if (equalFoldAscii(word, "max")) return AggFn::Max;
  return std::nullopt;
}

size_t skipBlanks(std::string_view text, size_t i) {
  while (i < text.size() && isAsciiSpace(text[i])) ++i;
  return i;
}

// Whether the word at i is `word` (any letter case) standing alone.
bool wordAt(std::string_view text, size_t i, std::string_view word) {
  // The word must fit before it is compared, and it must not run on into more word bytes, so
  // "overall" does not count as "over".
  if (i + word.size() > text.size() || !equalFoldAscii(text.substr(i, word.size()), word)) return false;
  return i + word.size() == text.size() || !isSqlWordByte(text[i + word.size()]);
}

// Whether the word at [i, end) stands alone, not after a '.' (a qualified name is no call of ours).
bool calledAlone(std::string_view text, size_t i) { return i == 0 || (!isSqlWordByte(text[i - 1]) && text[i - 1] != '.'); }

}  // namespace

std::string_view aggFnName(AggFn fn) {
  switch (fn) {
    case AggFn::Count: return "count";
    case AggFn::Sum: return "sum";
    case AggFn::Avg: return "avg";
    case AggFn::Min: return "min";
    case AggFn::Max: return "max";
  }
  return "";
}

std::vector<AggCallText> findAggregateCalls(std::string_view text) {
  std::vector<AggCallText> calls;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (isSqlQuoteByte(c)) {
      i = skipQuotedRun(text, i);
      continue;
    }
    if (!isSqlWordByte(c) || !calledAlone(text, i)) {
      ++i;
      continue;
    }
    size_t wordEnd = i;
    while (wordEnd < text.size() && isSqlWordByte(text[wordEnd])) ++wordEnd;
    std::optional<AggFn> fn = aggFnOfWord(text.substr(i, wordEnd - i));
    const size_t open = skipBlanks(text, wordEnd);
    // If the word is no aggregate or no '(' follows it, scanning resumes after the whole word.
    if (!fn || open >= text.size() || text[open] != '(') {
      i = wordEnd;
      continue;
    }
    // An unmatched '(' does not end the scan; the word is skipped as if it were not a call.
    ptrdiff_t close = findMatchingParenLiteral(text, static_cast<ptrdiff_t>(open));
    if (close < 0) {
      i = wordEnd;
      continue;
    }
    AggCallText call;
    call.fn = *fn;
    call.begin = i;
    call.end = static_cast<size_t>(close) + 1;
    call.args = trimWhiteSpace(text.substr(open + 1, static_cast<size_t>(close) - open - 1));
    call.window = wordAt(text, skipBlanks(text, call.end), "over");
    calls.push_back(call);
    i = call.end;
  }
  return calls;
}

bool hasAggregateCall(std::string_view text) {
  const std::string stripped = stripSubqueries(text);
  // Window calls are looked into one level at a time; the text shrinks at every level, so the
  // walk ends.
  std::vector<std::string> pending{stripped};
  while (!pending.empty()) {
    std::string current = std::move(pending.back());
    pending.pop_back();
    for (const AggCallText& call : findAggregateCalls(current)) {
      // The first call that is not a window call settles it. A window call's arguments are queued
      // instead: in "sum(max(x)) over (...)", the sum is a window call, its argument "max(x)" is
      // scanned next, and max is found.
      if (!call.window) return true;
      pending.emplace_back(call.args);
    }
  }
  return false;
}

AggArgs splitAggArgs(std::string_view args) {
  AggArgs out;
  out.arg = trimWhiteSpace(args);
  for (std::string_view word : {std::string_view("distinct"), std::string_view("all")}) {
    // The size check leaves a lone "distinct" as the argument itself. wordAt rejects "distinctx".
    // Only one leading word is taken off, so "DISTINCT ALL x" leaves "ALL x".
    if (out.arg.size() > word.size() && wordAt(out.arg, 0, word)) {
      out.distinct = word == "distinct";
      out.arg = trimWhiteSpace(out.arg.substr(word.size()));
      break;
    }
  }
  return out;
}

}  // namespace korvex
