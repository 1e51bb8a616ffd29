// Uncorrelated subqueries of a condition text: each runs once and is replaced by its answer.
#include "sql/query/subquery.h"

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "sql/query/select_pipeline.h"
#include "sql/query/sql_literal.h"
#include "sql/query/subquery_result.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

// Where the left operand of an IN ends in `text` (which ends right before the IN or NOT IN) begins:
// after the last word, comma or parenthesis that separates operands at the operand's own depth.
size_t subqueryOperandStart(std::string_view text) {
  static constexpr std::string_view kSeparators[] = {"AND", "OR", "NOT", "WHEN", "THEN", "ELSE", "CASE", "WHERE", "ON", "SET"};
  std::vector<size_t> starts{0};  // per open parenthesis, where the operand under way begins
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (isSqlQuoteByte(c)) {
      i = skipQuotedRun(text, i);
      continue;
    }
    if (c == '(') {
      starts.push_back(i + 1);
    } else if (c == ')') {
      if (starts.size() > 1) starts.pop_back();
    } else if (c == ',') {
      starts.back() = i + 1;
    } else if (subqueryNameByte(c) && (i == 0 || !subqueryNameByte(text[i - 1]))) {
      size_t end = i;
      while (end < text.size() && subqueryNameByte(text[end])) ++end;
      const std::string_view word = text.substr(i, end - i);
      for (std::string_view sep : kSeparators) {
        if (equalFoldAscii(word, sep)) starts.back() = end;
      }
      i = end;
      continue;
    }
    ++i;
  }
  return skipAsciiSpace(text, starts.back());
}

// The condition an IN over no rows stands for, keeping the operand so that it is still checked:
// false for IN, true for NOT IN, also when the operand is NULL.
std::string subqueryEmptyInCondition(std::string_view operand, bool negated) {
  std::string op(trimWhiteSpace(operand));
  return negated ? "(" + op + " IS NULL OR " + op + " IS NOT NULL)"
                 : "(" + op + " IS NULL AND " + op + " IS NOT NULL)";
}

// Appends a literal, apart from a '-' before it that would otherwise open a comment.
void subqueryAppendLiteral(std::string& out, std::string_view literal) {
  if (!out.empty() && out.back() == '-' && literal.starts_with('-')) out.push_back(' ');
  out += literal;
}

}  // namespace

bool hasSubquery(std::string_view text) {
  bool unclosed = false;
  return findNextSubquery(text, 0, &unclosed).has_value() || unclosed;
}

Result<std::string> resolveSubqueries(Database& db, std::string_view text, const ReadView* view,
                                      const TableNames& outer) {
  std::string out;
  size_t copied = 0;  // text[0, copied) has been written to out
  for (;;) {
    bool unclosed = false;
    std::optional<SubquerySpan> sq = findNextSubquery(text, copied, &unclosed);
    if (unclosed) return fail(Error("syntax error: unclosed parenthesis"));
    if (!sq) break;
    out.append(text.substr(copied, sq->open - copied));
    copied = sq->close + 1;
    const SubqueryContext ctx = subqueryContextOf(out);
    const std::string_view inner = sq->inner(text);
    if (refersToNames(inner, outerNamesFor(inner, outer))) {
      return fail(errorf("correlated subqueries in WHERE and HAVING are supported only as [NOT] EXISTS tied to "
                         "the outer query by one equality: ({})",
                         inner.substr(0, 200)));
    }
    KVX_ASSIGN(StatementResult result, execSelectView(db, inner, view));
    switch (ctx.use) {
      case SubqueryUse::Exists:
      case SubqueryUse::NotExists: {
        KVX_ASSIGN(bool any, subqueryHasRows(result));
        out.resize(ctx.wordsAt);
        out += any == (ctx.use == SubqueryUse::Exists) ? "TRUE" : "FALSE";
        break;
      }
      case SubqueryUse::In:
      case SubqueryUse::NotIn: {
        KVX_ASSIGN(std::vector<Value> values, subqueryColumnValues(result));
        if (values.empty()) {
          const size_t operandAt = subqueryOperandStart(std::string_view(out).substr(0, ctx.wordsAt));
          std::string operand = out.substr(operandAt, ctx.wordsAt - operandAt);
          out.resize(operandAt);
          out += subqueryEmptyInCondition(operand, ctx.use == SubqueryUse::NotIn);
          break;
        }
        out += '(';
        for (size_t i = 0; i < values.size(); ++i) {
          if (i > 0) out += ", ";
          appendSqlLiteral(out, values[i]);
        }
        out += ')';
        break;
      }
      case SubqueryUse::Scalar: {
        KVX_ASSIGN(Value v, subqueryScalarValue(result));
        // A NULL in parentheses is read as an expression everywhere, so that it compares as
        // unknown (a bare NULL after = would be taken for the text NULL by the WHERE engine).
        subqueryAppendLiteral(out, v.isNull() ? "(NULL)" : sqlLiteral(v));
        break;
      }
    }
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

Status resolveConditionSubqueries(Database& db, ParsedSelect& sel, const ReadView* view) {
  if (findFoldAscii(sel.where, "EXISTS") != std::string::npos) {
    KVX_ASSIGN(std::optional<std::string> rewritten, rewriteCorrelatedExists(sel.table, sel.tableAlias, sel.where));
    if (rewritten) sel.where = std::move(*rewritten);
  }
  const bool inWhere = hasSubquery(sel.where);
  const bool inHaving = hasSubquery(sel.having);
  if (!inWhere && !inHaving) return {};
  const TableNames outer = queryTableNames(sel);
  if (inWhere) {
    KVX_ASSIGN(sel.where, resolveSubqueries(db, sel.where, view, outer));
  }
  if (inHaving) {
    KVX_ASSIGN(sel.having, resolveSubqueries(db, sel.having, view, outer));
  }
  return {};
}

Result<std::string> resolveConstSelectSubqueries(Database& db, std::string_view sql, const ReadView* view) {
  // The select list is everything after the leading SELECT: a statement without FROM has no
  // other clause the list could end at.
  std::string_view list = trimWhiteSpace(sql.substr(std::min<size_t>(sql.size(), 6)));
  std::string out = "SELECT ";
  bool first = true;
  for (std::string_view piece : splitTopLevelLiteral(list, ',')) {
    piece = trimWhiteSpace(piece);
    if (!first) out += ", ";
    first = false;
    if (!hasSubquery(piece)) {
      out += piece;
      continue;
    }
    const SelectItem item = splitSelectItem(piece);
    KVX_ASSIGN(std::string expr, resolveSubqueries(db, item.expr, view));
    out += expr + " AS " + quotedOutputName(item.alias ? *item.alias : subqueryItemName(item.expr));
  }
  return out;
}

}  // namespace korvex
