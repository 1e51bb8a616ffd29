/*
 * Builds the plan of a grouped SELECT from its parsed text. The select list is split into items,
 * and a builder that writes into the plan adds outputs, group keys, HAVING and ORDER BY keys in
 * that order. Each aggregate call in an expression is replaced by a placeholder column named from
 * the plan's prefix and the call's index in plan.calls; calls with the same function, DISTINCT
 * flag and argument text share one index. ORDER BY resolves against outputs, so outputs must come
 * first. Last, the columns that expressions and bare column outputs read are listed under every
 * spelling a lookup tries, so a group keeps only those entries of its first row.
 */
#include "sql/query/agg_plan.h"

#include <algorithm>

#include "base/text/ascii.h"
#include "base/text/numbers.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "sql/expr/expr_nodes.h"
#include "sql/expr/expr_parser.h"
#include "sql/query/where.h"
#include "sql/query/where_eval.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

// One select-list item as the plan reads it.
struct PlanItem {
  // Kept as the user wrote it, because error messages and default output names quote it.
  std::string text;  // the expression as written
  std::optional<std::string> alias;
  bool aggregate = false;  // holds an aggregate call
  bool column = false;     // a bare column reference (then `columnName`)
  std::string columnName;
};

// Trims the text and drops enclosing parentheses, then tests it. "(price)" counts as a column
// reference; a quoted literal or text in which hasExprMarkers finds something does not.
bool planIsColumnRef(std::string_view text) {
  std::string_view bare = stripEnclosingParens(trimWhiteSpace(text));
  return !hasExprMarkers(bare) && !isBareLiteral(bare) && looksLikeColumnRef(bare);
}

// The message names the clause and the quoted original text ahead of the parser's own message.
Error planExprError(std::string_view what, std::string_view text, const Error& err) {
  return err.wrappedAs(fmt::format("{} {}: {}", what, formatQ(text), err.message()));
}

class PlanBuilder {
 public:
  PlanBuilder(AggPlan& plan, const AggSource& source) : plan_(plan), source_(source) {}

  // The text with every aggregate call replaced by its placeholder column; `calls` counts them.
  Result<std::string> rewrite(std::string_view text, size_t& calls) {
    std::string out;
    size_t at = 0;
    calls = 0;
    for (const AggCallText& call : findAggregateCalls(text)) {
      // Window calls are left in the text as written and get no placeholder.
      if (call.window) continue;
      KVX_ASSIGN(size_t index, callIndex(call));
      // Copies the text between the previous call's end and this call's start, then the
      // placeholder. With prefix kvx_agg_, "SUM(a) + SUM(a)" becomes "kvx_agg_0 + kvx_agg_0" and
      // calls ends at 2.
      out.append(text.substr(at, call.begin - at));
      out += plan_.placeholderPrefix;
      out += std::to_string(index);
      at = call.end;
      ++calls;
    }
    out.append(text.substr(at));
    return out;
  }

  // An expression over the group: its aggregate calls computed per group, the rest read from the
  // group's first row.
  Result<std::shared_ptr<const ExprNode>> groupExpression(std::string_view what, std::string_view text) {
    size_t calls = 0;
    KVX_ASSIGN(std::string rewritten, rewrite(text, calls));
    auto parsed = parseExpression(rewritten);
    // Errors quote the text as written, not the rewritten one, so placeholders never show up in a
    // message.
    if (!parsed) return fail(planExprError(what, text, parsed.error()));
    return std::shared_ptr<const ExprNode>(std::move(*parsed));
  }

  Result<std::vector<PlanItem>> items(std::string_view list) {
    std::vector<PlanItem> out;
    for (std::string_view piece : splitTopLevelLiteral(list, ',')) {
      piece = trimWhiteSpace(piece);
      if (piece.empty()) return fail(Error("syntax error: empty item in the select list"));
      // A star, bare or qualified, expands into one column item for each star column of the
      // source, aliased to its output name.
      if (piece == "*" || piece.ends_with(".*")) {
        for (const AggSource::StarColumn& star : source_.starColumns) {
          PlanItem item;
          item.text = star.rowKey;
          item.alias = star.outputName;
          item.column = true;
          item.columnName = star.rowKey;
          out.push_back(std::move(item));
        }
        continue;
      }
      SelectItem split = splitSelectItem(piece);
      PlanItem item;
      item.text = std::string(trimWhiteSpace(split.expr));
      item.alias = split.alias;
      item.aggregate = hasAggregateCall(item.text);
      // An item holding an aggregate is never a column item. A column item's name has its
      // parentheses and quotes removed.
      if (!item.aggregate && planIsColumnRef(item.text)) {
        item.column = true;
        item.columnName = std::string(stripQuotes(stripEnclosingParens(item.text)));
      }
      out.push_back(std::move(item));
    }
    return out;
  }

  const std::vector<std::string>& columnItems() const { return columnItems_; }

  Status outputs(const std::vector<PlanItem>& items) {
    for (const PlanItem& item : items) {
      AggOutput out;
      if (item.column) {
        // Recorded so that planAggregate keeps this column in each group's first row.
        columnItems_.push_back(item.columnName);
        out.column = RowValueReader::column(item.columnName);
        // An alias that only repeats the expression gives way to the column name. "amount AS
        // total" is named total, and "amount AS amount" is named by columnName.
        out.name = item.alias && *item.alias != stripEnclosingParens(item.text) ? *item.alias : item.columnName;
      } else {
        KVX_ASSIGN(out.expr, groupExpression("expression", item.text));
        out.name = item.alias ? *item.alias : defaultName(item.text);
      }
      plan_.outputs.push_back(std::move(out));
    }
    // Outputs up to this count are the select list. Outputs that only ORDER BY reads are appended
    // after it.
    plan_.visibleOutputs = plan_.outputs.size();
    return {};
  }

  Status groupKeys(const ParsedSelect& sel, const std::vector<PlanItem>& items) {
    // Without GROUP BY, each bare column item becomes a key: "SELECT region, COUNT(*)" groups by
    // region. With no column items the key list stays empty, so all rows form one group.
    if (sel.groupBy.empty()) {
      // A plain column beside aggregates groups by itself.
      for (const PlanItem& item : items) {
        if (item.column) plan_.groupKeys.push_back(RowValueReader::column(item.columnName));
      }
      return {};
    }
    for (const std::string& entry : sel.groupBy) {
      std::string_view text = trimWhiteSpace(entry);
      // A number is a 1-based item position, counted after star expansion. "GROUP BY 2" takes
      // items[1], and 0 or a number past the end fails.
      if (std::optional<int64_t> n = parseInt64Text(text)) {
        if (*n < 1 || static_cast<uint64_t>(*n) > items.size()) {
          return fail(errorf("GROUP BY position {} is not in select list", *n));
        }
        KVX_TRY(groupByItem(items[static_cast<size_t>(*n - 1)]));
        continue;
      }
      if (hasAggregateCall(text)) return fail(Error("aggregate functions are not allowed in GROUP BY"));
      if (planIsColumnRef(text)) {
        std::string name(stripQuotes(stripEnclosingParens(text)));
        // A column of the rows first, then an output alias.
        const PlanItem* aliased = nullptr;
        // A name that is a column of the rows stays a column even when an alias has the same name.
        // Otherwise the first item whose alias matches in any letter case is used.
        if (!source_.hasColumn(name)) {
          for (const PlanItem& item : items) {
            if (item.alias && toLowerUnicode(*item.alias) == toLowerUnicode(name)) {
              aliased = &item;
              break;
            }
          }
        }
        if (aliased != nullptr) {
          KVX_TRY(groupByItem(*aliased));
        } else {
          plan_.groupKeys.push_back(RowValueReader::column(name));
        }
        continue;
      }
      // Aggregates were rejected above, so the text is parsed directly with no placeholder
      // rewrite.
      auto parsed = parseExpression(text);
      if (!parsed) return fail(planExprError("GROUP BY expression", text, parsed.error()));
      plan_.groupKeys.push_back(RowValueReader::expression(std::shared_ptr<const ExprNode>(std::move(*parsed))));
    }
    return {};
  }

  Status orderKeys(std::span<const OrderClause> order) {
    for (const OrderClause& clause : order) {
      std::string_view col = trimWhiteSpace(clause.Col);
      AggOrderKey key;
      key.desc = clause.Desc;
      key.nullsFirst = clause.NullsFirst;
      // Resolution order: a position, then a visible output's name, then a hidden output computed
      // from the text.
      if (std::optional<int64_t> n = parseInt64Text(col)) {
        // Positions count only visible outputs, never hidden ones.
        if (*n < 1 || static_cast<uint64_t>(*n) > plan_.visibleOutputs) {
          return fail(errorf("ORDER BY position {} is not in select list", *n));
        }
        key.output = static_cast<size_t>(*n - 1);
      } else if (std::optional<size_t> idx = findOutput(col)) {
        key.output = *idx;
      } else {
        // A bare name that is neither an output nor a row column fails here rather than reading as
        // NULL from the first row.
        if (planIsColumnRef(col) && !source_.hasColumn(stripQuotes(col))) {
          return fail(errorf("ORDER BY: column \"{}\" does not exist", col));
        }
        AggOutput hidden;
        KVX_ASSIGN(hidden.expr, groupExpression("ORDER BY expression", col));
        // The hidden output's index is the size before the push, so it lands after every visible
        // output.
        key.output = plan_.outputs.size();
        plan_.outputs.push_back(std::move(hidden));
      }
      plan_.order.push_back(key);
    }
    return {};
  }

 private:
  Status groupByItem(const PlanItem& item) {
    if (item.aggregate) return fail(Error("aggregate functions are not allowed in GROUP BY"));
    if (item.column) {
      plan_.groupKeys.push_back(RowValueReader::column(item.columnName));
      return {};
    }
    auto parsed = parseExpression(item.text);
    if (!parsed) return fail(planExprError("expression", item.text, parsed.error()));
    plan_.groupKeys.push_back(RowValueReader::expression(std::shared_ptr<const ExprNode>(std::move(*parsed))));
    return {};
  }

  // An output named as the item says: exactly (or without its qualifier), else in any letter case.
  std::optional<size_t> findOutput(std::string_view col) const {
    // The exact pass scans every output before the folded pass begins. With outputs "Total" and
    // "total", ORDER BY total picks index 1 even though index 0 matches ignoring case.
    for (bool fold : {false, true}) {
      for (size_t i = 0; i < plan_.visibleOutputs; ++i) {
        std::string_view name = trimWhiteSpace(plan_.outputs[i].name);
        std::string_view bare = extractColName(name);
        if (fold ? (toLowerUnicode(name) == toLowerUnicode(col) || toLowerUnicode(bare) == toLowerUnicode(col)) : (name == col || bare == col)) return i;
      }
    }
    return std::nullopt;
  }

  // A lone aggregate call is named by its function in lower case and its arguments as written
  // (count(*), sum(DISTINCT amount)); any other expression by its text.
  std::string defaultName(std::string_view text) const {
    std::vector<AggCallText> calls = findAggregateCalls(text);
    // Only a single call spanning the whole text gets the function-style name. "SUM(x) + 1" keeps
    // its text as its name.
    if (calls.size() == 1 && !calls[0].window && calls[0].begin == 0 && calls[0].end == text.size()) {
      return fmt::format("{}({})", aggFnName(calls[0].fn), calls[0].args);
    }
    return std::string(text);
  }

  Result<size_t> callIndex(const AggCallText& text) {
    AggArgs args = splitAggArgs(text.args);
    // Letter case of the function name does not matter, because the name comes from fn. The
    // argument text is compared as splitAggArgs returns it, so "SUM(a)" and "sum(a)" share one
    // call.
    const std::string signature = fmt::format("{}{}({})", aggFnName(text.fn), args.distinct ? " distinct" : "", args.arg);
    // signatures_ and plan_.calls grow together, so a signature's position is its call's index.
    for (size_t i = 0; i < signatures_.size(); ++i) {
      if (signatures_[i] == signature) return i;
    }
    AggCall call;
    call.fn = text.fn;
    call.distinct = args.distinct;
    // Only plain COUNT accepts *. COUNT(DISTINCT *) and SUM(*) fail.
    if (args.arg == "*") {
      if (text.fn != AggFn::Count || args.distinct) {
        return fail(errorf("{}(*) is not allowed: only COUNT(*) counts rows", toAsciiUpper(aggFnName(text.fn))));
      }
      call.star = true;
    } else if (args.arg.empty()) {
      return fail(errorf("{}() needs an argument", toAsciiUpper(aggFnName(text.fn))));
    } else if (hasAggregateCall(args.arg)) {
      return fail(Error("aggregate function calls cannot be nested"));
    } else if (planIsColumnRef(args.arg)) {
      // Quotes and parentheses are stripped; the reader then tries its other spellings itself.
      call.arg = RowValueReader::column(stripQuotes(stripEnclosingParens(args.arg)));
    } else {
      auto parsed = parseExpression(args.arg);
      if (!parsed) return fail(planExprError("expression", args.arg, parsed.error()));
      call.arg = RowValueReader::expression(std::shared_ptr<const ExprNode>(std::move(*parsed)));
    }
    plan_.calls.push_back(std::move(call));
    signatures_.push_back(signature);
    return plan_.calls.size() - 1;
  }

  AggPlan& plan_;
  const AggSource& source_;
  std::vector<std::string> signatures_;
  std::vector<std::string> columnItems_;
};

// The column names an expression reads. The parser bounds a tree's height, so the walk's depth is
// bounded too.
void planColumnNames(const ExprNode& node, std::vector<std::string>& out) {
  switch (node.kind()) {
    case ExprKind::Col:
      out.push_back(static_cast<const ColNode&>(node).name());
      return;
    case ExprKind::Unary:
      planColumnNames(static_cast<const UnaryNode&>(node).operand(), out);
      return;
    case ExprKind::Bin: {
      const auto& bin = static_cast<const BinNode&>(node);
      planColumnNames(bin.left(), out);
      planColumnNames(bin.right(), out);
      return;
    }
    case ExprKind::Logic:
      for (const ExprPtr& e : static_cast<const LogicNode&>(node).operands()) planColumnNames(*e, out);
      return;
    case ExprKind::In: {
      const auto& in = static_cast<const InNode&>(node);
      planColumnNames(in.val(), out);
      for (const ExprPtr& e : in.list()) planColumnNames(*e, out);
      return;
    }
    case ExprKind::Case: {
      const auto& c = static_cast<const CaseNode&>(node);
      for (const CaseBranch& b : c.branches()) {
        planColumnNames(*b.cond, out);
        planColumnNames(*b.val, out);
      }
      if (c.elseExpr() != nullptr) planColumnNames(*c.elseExpr(), out);
      return;
    }
    case ExprKind::Cast:
      planColumnNames(static_cast<const CastNode&>(node).inner(), out);
      return;
    case ExprKind::Func:
      for (const ExprPtr& e : static_cast<const FuncNode&>(node).args()) planColumnNames(*e, out);
      return;
    // Any other kind of node adds no names. Duplicates are allowed here because planSpellings
    // removes them.
    default:
      return;
  }
}

// Every spelling under which a lookup of one of the names may find a row entry.
std::vector<std::string> planSpellings(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  auto add = [&](std::string_view s) {
    std::string text(s);
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
  };
  for (const std::string& name : names) {
    std::string_view bare = stripColQualifier(name);
    add(name);
    add(toLowerUnicode(name));
    add(bare);
    add(toLowerUnicode(bare));
    if (size_t dot = name.rfind('.'); dot != std::string::npos) {
      add(std::string_view(name).substr(dot + 1));
      add(toLowerUnicode(std::string_view(name).substr(dot + 1)));
    }
  }
  return out;
}

// A prefix that begins no word of the statement's texts.
std::string planPlaceholderPrefix(const ParsedSelect& sel) {
  std::string all = sel.selectClause + " " + sel.having;
  for (const std::string& g : sel.groupBy) all += " " + g;
  for (const OrderClause& o : sel.orderBy) all += " " + o.Col;
  all = toAsciiLower(all);
  std::string prefix = "kvx_agg_";
  while (all.find(prefix) != std::string::npos) prefix += "_";
  return prefix;
}

}  // namespace

// names_[0] is always the spelling as written, and read relies on that. Later spellings are tried
// only when no entry has an earlier one.
RowValueReader RowValueReader::column(std::string_view name) {
  RowValueReader r;
  auto add = [&](std::string candidate) {
    for (const std::string& have : r.names_) {
      if (have == candidate) return;
    }
    r.names_.push_back(std::move(candidate));
  };
  std::string_view bare = stripColQualifier(name);
  add(std::string(name));
  add(toLowerUnicode(name));
  add(std::string(bare));
  add(toLowerUnicode(bare));
  return r;
}

RowValueReader RowValueReader::expression(std::shared_ptr<const ExprNode> expr) {
  RowValueReader r;
  r.expr_ = std::move(expr);
  return r;
}

const Value* RowValueReader::read(const Row& row, Value& scratch) const {
  if (expr_) {
    // The value lives in scratch, so the returned pointer holds only until scratch is next
    // assigned.
    scratch = expr_->eval(WhereRowLookup(row));
    return &scratch;
  }
  // The spelling as written wins wherever it stands, so the remembered position serves only when
  // it holds that spelling.
  if (hint_ < row.size() && row.at(hint_).name() == names_[0]) return &row.at(hint_).value;
  for (const std::string& name : names_) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (row.at(i).name() == name) {
        // Only a match on the as-written spelling updates the hint. For a reader of "Amount" on
        // rows holding "amount", every row is scanned again.
        if (&name == &names_[0]) hint_ = i;
        return &row.at(i).value;
      }
    }
  }
  return nullptr;
}

Result<AggPlan> planAggregate(const ParsedSelect& sel, const AggSource& source) {
  AggPlan plan;
  plan.placeholderPrefix = planPlaceholderPrefix(sel);
  plan.distinct = sel.distinct;
  plan.limit = sel.limit;
  plan.offset = sel.offset;
  PlanBuilder builder(plan, source);
  KVX_ASSIGN(std::vector<PlanItem> items, builder.items(sel.selectClause));
  KVX_TRY(builder.outputs(items));
  KVX_TRY(builder.groupKeys(sel, items));
  // HAVING goes through the same placeholder rewrite as outputs, so its aggregates share calls
  // with the select list.
  if (!trimWhiteSpace(sel.having).empty()) {
    KVX_ASSIGN(plan.having, builder.groupExpression("HAVING expression", trimWhiteSpace(sel.having)));
  }
  KVX_TRY(builder.orderKeys(sel.orderBy));

  std::vector<std::string> names;
  for (const AggOutput& out : plan.outputs) {
    if (out.expr) planColumnNames(*out.expr, names);
  }
  if (plan.having) planColumnNames(*plan.having, names);
  // Bare column outputs carry no expression, so their names come from the builder's record
  // instead.
  for (const std::string& c : builder.columnItems()) names.push_back(c);
  // Placeholders are not row entries. Names are lower-cased before the comparison, and the prefix
  // itself is lower case.
  std::erase_if(names, [&](const std::string& n) { return toAsciiLower(n).starts_with(plan.placeholderPrefix); });
  plan.firstRowNames = planSpellings(names);
  return plan;
}

}  // namespace korvex
