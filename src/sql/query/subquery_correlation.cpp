/*
 * Splits a correlated subquery at the one equality that ties it to the outer query, and turns that
 * split into one keyed read of the inner table. splitCorrelation parses the subquery and refuses
 * joins and comma-listed tables. It takes the first conjunct whose two column sides fall one to
 * the inner names and one to the outer names. It keeps every other conjunct only if that conjunct
 * names no outer table. correlationKeysQuery writes the query that reads every key at once,
 * correlationKey makes numerically equal values share one hash text, and outerValueOf finds the
 * outer reference in a row.
 */
#include "sql/query/subquery_correlation.h"

#include <cmath>

#include "base/gofmt.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "sql/query/where.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

// The first '=' at parenthesis depth 0 outside quoted runs that compares on its own (not part of
// <=, >=, != or <>), or npos.
size_t correlationEqualsAt(std::string_view text) {
  size_t found = std::string_view::npos;
  walkTopLevel(text, QuoteRule::Standard, [&](size_t i) -> size_t {
    if (text[i] != '=') return 1;
    // An '=' after '<', '>' or '!' is the tail of <=, >= or !=, so the walk goes on; in "a.x >= 1"
    // nothing is found.
    if (i > 0 && (text[i - 1] == '<' || text[i - 1] == '>' || text[i - 1] == '!')) return 1;
    found = i;
    return 0;
  });
  return found;
}

// A side counts only as a bare column reference: not empty, not a literal, and with no '(', so
// lower(c.name) is refused.
bool correlationColumnSide(std::string_view side) {
  return !side.empty() && !isBareLiteral(side) && looksLikeColumnRef(side) &&
         side.find('(') == std::string_view::npos;
}

// The inner column and the outer reference of a conjunct that ties the two queries.
bool correlationOf(std::string_view conjunct, const TableNames& inner, const TableNames& outer,
                   CorrelatedSubquery& out) {
  size_t eq = correlationEqualsAt(conjunct);
  if (eq == std::string_view::npos) return false;
  std::string_view a = trimWhiteSpace(conjunct.substr(0, eq));
  std::string_view b = trimWhiteSpace(conjunct.substr(eq + 1));
  // Both sides must be columns, so o.cid = 5 or o.cid = c.id + 1 is no correlation.
  if (!correlationColumnSide(a) || !correlationColumnSide(b)) return false;
  // An unqualified name belongs to the inner table, as SQL resolves names innermost first.
  auto isInner = [&](std::string_view side) {
    std::string q = columnQualifier(side);
    // A qualifier that both queries use is not taken as inner.
    return q.empty() || (containsName(inner, q) && !containsName(outer, q));
  };
  auto isOuter = [&](std::string_view side) { return containsName(outer, columnQualifier(side)); };
  // Either order is accepted: with inner {o} and outer {c}, both o.cid = c.id and c.id = o.cid
  // give innerColumn o.cid and outerRef c.id.
  if (isInner(a) && isOuter(b)) {
    out.innerColumn = std::string(a);
    out.outerRef = std::string(b);
    return true;
  }
  if (isInner(b) && isOuter(a)) {
    out.innerColumn = std::string(b);
    out.outerRef = std::string(a);
    return true;
  }
  return false;
}

}  // namespace

Result<std::optional<CorrelatedSubquery>> splitCorrelation(std::string_view subquery, const TableNames& outer) {
  KVX_ASSIGN(ParsedSelect sel, parseSelectSQL(subquery));
  CorrelatedSubquery sq;
  // Joins and a comma FROM list mean more than one inner table, so the shape is refused with an
  // empty optional rather than an error.
  if (!sel.joinType.empty() || !sel.joins.empty() || sel.table.find(',') != std::string::npos) {
    return std::optional<CorrelatedSubquery>();
  }
  const TableNames inner = ownTableNames(sel);
  bool tied = false;
  for (std::string_view conjunct : splitTopLevelAnd(sel.where)) {
    conjunct = trimWhiteSpace(conjunct);
    if (conjunct.empty()) continue;
    // Only the first tying conjunct is taken; a second one reaches refersToNames and refuses the
    // whole subquery.
    if (!tied && correlationOf(conjunct, inner, outer, sq)) {
      tied = true;
      continue;
    }
    // Any other conjunct that names the outer query would need a per-row run, so the shape is
    // refused.
    if (refersToNames(conjunct, outer)) return std::optional<CorrelatedSubquery>();
    sq.rest.emplace_back(conjunct);
  }
  if (!tied) return std::optional<CorrelatedSubquery>();
  sq.sel = std::move(sel);
  return std::optional<CorrelatedSubquery>(std::move(sq));
}

// For innerColumn o.cid, outputs SUM(o.total), table orders, alias o and rest ["o.paid = 1"]:
// SELECT o.cid, SUM(o.total) FROM orders o WHERE o.cid IS NOT NULL AND o.paid = 1.
std::string correlationKeysQuery(const CorrelatedSubquery& sq, std::string_view outputs) {
  std::string q = "SELECT " + sq.innerColumn;
  if (!outputs.empty()) q += ", " + std::string(outputs);
  q += " FROM " + tableNameText(sq.sel.table);
  if (!sq.sel.tableAlias.empty()) q += " " + tableNameText(sq.sel.tableAlias);
  q += " WHERE " + sq.innerColumn + " IS NOT NULL";
  for (const std::string& conjunct : sq.rest) q += " AND " + conjunct;
  return q;
}

std::string correlationKey(const Value& v) {
  std::string key;
  auto number = [&](const Value& n) {
    // The "n" prefix for numbers and "t" for texts keeps a text that is not a number from meeting
    // a number's key.
    key = "n";
    switch (n.kind()) {
      case ValueKind::Int64: appendSigned(key, n.int64()); return true;
      case ValueKind::Uint64: appendUnsigned(key, n.uint64()); return true;
      // Booleans key as 1 and 0, so TRUE meets the integer 1.
      case ValueKind::Bool: key += n.boolean() ? "1" : "0"; return true;
      case ValueKind::Float64: {
        const double d = n.float64();
        // Whole floats meet the integers they equal.
        if (d == std::trunc(d) && std::fabs(d) < 9.2e18) {
          appendSigned(key, static_cast<int64_t>(d));
        } else {
          appendFloatPlain(key, d);
        }
        return true;
      }
      default: return false;
    }
  };
  if (v.isText()) {
    // A text is first read as a number after trimming, so ' 5 ' keys as n5; otherwise the whole
    // untrimmed text is kept.
    if (number(whereLiteralNumber(trimWhiteSpace(v.text())))) return key;
    return "t" + v.text();
  }
  // For NULL and other non-number kinds, number() returns false after setting key to "n", so they
  // all share the key n.
  number(v);
  return key;
}

// There are three lookups in turn: c.id as written, then id, then its lower-case form. A reference
// without a dot gets only the first.
const Value* outerValueOf(const Row& row, std::string_view ref) {
  if (const Value* v = row.get(ref)) return v;
  size_t dot = ref.find('.');
  if (dot == std::string_view::npos) return nullptr;
  std::string_view col = stripQuotes(ref.substr(dot + 1));
  if (const Value* v = row.get(col)) return v;
  return row.get(toLowerUnicode(col));
}

}  // namespace korvex
