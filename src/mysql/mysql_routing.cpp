/*
 * Decides from a statement's text whether the MySQL entry answers it itself (rollback, session or
 * maintenance no-ops, a bare SELECT LAST_INSERT_ID()), and rewrites three MySQL-only forms: LIMIT
 * offset, count, DROP INDEX … ON and CREATE INDEX … USING. The predicates trim first and compare
 * against fixed upper-case spellings. The rewrites find keywords with findKeywordLiteral, which
 * skips literals.
 */
#include "mysql/mysql_routing.h"

#include <array>

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

// Exact matches only. START TRANSACTION is also a prefix below, so it still matches when options
// follow.
constexpr std::array<std::string_view, 8> kNoOpExact = {
    "BEGIN", "BEGIN WORK", "COMMIT", "COMMIT WORK", "COMMIT AND CHAIN", "COMMIT AND NO CHAIN",
    "START TRANSACTION", "UNLOCK TABLES"};
// Prefixes ending in a blank need a following word, so a bare "SET" does not match, while the
// others match any text that starts with them.
constexpr std::array<std::string_view, 11> kNoOpPrefixes = {
    "SET ",   "LOCK TABLES",   "START TRANSACTION", "SAVEPOINT ",   "RELEASE SAVEPOINT ", "FLUSH ",
    "RESET ", "ANALYZE TABLE", "OPTIMIZE TABLE",    "REPAIR TABLE", "CHECK TABLE"};

// The run of digits at `at`, or empty.
std::string_view digitsAt(std::string_view text, size_t at) {
  size_t end = at;
  while (end < text.size() && isAsciiDigit(text[end])) ++end;
  return text.substr(at, end - at);
}

size_t skipBlanks(std::string_view text, size_t at) {
  while (at < text.size() && isAsciiSpace(text[at])) ++at;
  return at;
}

}  // namespace

bool mysqlIsRollback(std::string_view upper) {
  upper = trimWhiteSpace(upper);
  return upper == "ROLLBACK" || upper == "ROLLBACK WORK" || upper.starts_with("ROLLBACK TO ");
}

bool mysqlIsNoOp(std::string_view upper) {
  upper = trimWhiteSpace(upper);
  for (std::string_view exact : kNoOpExact) {
    if (upper == exact) return true;
  }
  for (std::string_view prefix : kNoOpPrefixes) {
    if (upper.starts_with(prefix)) return true;
  }
  return false;
}

bool mysqlIsLastInsertIDOnly(std::string_view upper) {
  upper = trimWhiteSpace(upper);
  constexpr std::string_view kSelect = "SELECT";
  constexpr std::string_view kCall = "LAST_INSERT_ID";
  if (!upper.starts_with(kSelect)) return false;
  size_t at = kSelect.size();
  const size_t afterSelect = skipBlanks(upper, at);
  // At least one blank must follow SELECT, so "SELECTLAST_INSERT_ID()" is refused.
  if (afterSelect == at) return false;
  at = afterSelect;
  if (upper.substr(at, kCall.size()) != kCall) return false;
  at = skipBlanks(upper, at + kCall.size());
  if (at >= upper.size() || upper[at] != '(') return false;
  at = skipBlanks(upper, at + 1);
  if (at >= upper.size() || upper[at] != ')') return false;
  // Only blanks may follow ')', so "SELECT LAST_INSERT_ID() AS id" is not answered here.
  return skipBlanks(upper, at + 1) == upper.size();
}

std::string mysqlNormalizeLimit(std::string_view text) {
  std::string out;
  size_t copied = 0;
  size_t from = 0;
  while (from < text.size()) {
    // found is relative to the substring, so from is added to get the position in text.
    ptrdiff_t found = findKeywordLiteral(text.substr(from), "LIMIT");
    if (found < 0) break;
    const size_t limitAt = from + static_cast<size_t>(found);
    // 5 is the length of LIMIT. Moving past it before any continue makes each pass advance, so the
    // loop ends even when no rewrite follows.
    from = limitAt + 5;
    size_t at = skipBlanks(text, from);
    std::string_view offset = digitsAt(text, at);
    if (offset.empty()) continue;
    at = skipBlanks(text, at + offset.size());
    if (at >= text.size() || text[at] != ',') continue;
    at = skipBlanks(text, at + 1);
    std::string_view count = digitsAt(text, at);
    if (count.empty()) continue;
    at += count.size();
    // A count running into a word byte, as in "LIMIT 5, 10x", is not a standalone number, so that
    // LIMIT is left as written.
    if (at < text.size() && isSqlWordByte(text[at])) continue;
    // Copies the text since the last rewrite up to this LIMIT, then emits the new form: "LIMIT 20,
    // 10" becomes "LIMIT 10 OFFSET 20".
    out.append(text.substr(copied, limitAt - copied));
    out.append("LIMIT ").append(count).append(" OFFSET ").append(offset);
    copied = at;
    from = at;
  }
  // copied stays 0 only when nothing was rewritten, because a rewrite sets it past limitAt + 5.
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

std::string mysqlNormalizeDropIndex(std::string_view text) {
  ptrdiff_t on = findKeywordLiteral(text, "ON");
  if (on < 0) return std::string(text);
  // Everything from the first ON outside literals is dropped, then the white space left at the end
  // is trimmed.
  return std::string(trimWhiteSpace(text.substr(0, static_cast<size_t>(on))));
}

std::string mysqlNormalizeCreateIndex(std::string_view text) {
  std::string out(text);
  for (std::string_view clause : {"USING BTREE", "USING HASH", "USING RTREE"}) {
    // Each clause is replaced by a blank. Collapsing afterwards folds the doubled blanks that this
    // leaves behind.
    out = replaceKeywordCI(out, clause, " ");
  }
  return std::string(trimWhiteSpace(collapseSQLWhitespace(out)));
}

}  // namespace korvex
