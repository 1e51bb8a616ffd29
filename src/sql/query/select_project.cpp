// The output side of a single-table SELECT: the select list as output columns, the ORDER BY items
// resolved against them, and the output rows.
#include "base/text/numbers.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "sql/expr/expr_parser.h"
#include "sql/expr/expr_nodes.h"
#include "sql/query/select_pipeline.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"
#include "sql/query/where.h"
#include "sql/query/where_eval.h"

namespace korvex::selectpipe {
namespace {

std::string projectJoin(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

// The names a column item may find its value under, in the order they are tried: as written, in
// lower case, without qualifier and cast, and that in lower case.
std::vector<std::string> projectCandidates(std::string_view source) {
  std::vector<std::string> out;
  auto add = [&](std::string name) {
    for (const std::string& have : out) {
      if (have == name) return;
    }
    out.push_back(std::move(name));
  };
  std::string_view bare = stripColQualifier(source);
  add(std::string(source));
  add(toLowerUnicode(source));
  add(std::string(bare));
  add(toLowerUnicode(bare));
  return out;
}

bool projectHasRowKey(const TableInfo& table, std::string_view name) {
  for (const std::string& key : table.rowKeys) {
    if (key == name) return true;
  }
  return false;
}

// The sort key that reads what an output column shows.
RowSortKey projectKeyOf(const OutputColumn& out, const TableInfo& table, bool desc) {
  RowSortKey key;
  key.desc = desc;
  if (out.expr) {
    key.expr = out.expr;
    return key;
  }
  key.column = out.source;
  for (std::string& name : projectCandidates(out.source)) {
    if (projectHasRowKey(table, name)) {
      key.column = std::move(name);
      break;
    }
  }
  return key;
}

std::optional<size_t> projectFindOutput(std::span<const OutputColumn> outputs, std::string_view item, bool fold) {
  const std::string wanted = fold ? toLowerUnicode(item) : std::string(item);
  for (size_t i = 0; i < outputs.size(); ++i) {
    std::string_view name = trimWhiteSpace(outputs[i].name);
    std::string_view bare = extractColName(name);
    if (fold) {
      if (toLowerUnicode(name) == wanted || toLowerUnicode(bare) == wanted) return i;
    } else if (name == wanted || bare == wanted) {
      return i;
    }
  }
  return std::nullopt;
}

// The column names an expression reads, in tree order. The parser bounds a tree's height, so
// the walk's depth is bounded too.
void collectColumnNames(const ExprNode& node, std::vector<std::string_view>& out) {
  switch (node.kind()) {
    case ExprKind::Col:
      out.push_back(static_cast<const ColNode&>(node).name());
      return;
    case ExprKind::Unary:
      collectColumnNames(static_cast<const UnaryNode&>(node).operand(), out);
      return;
    case ExprKind::Bin: {
      const auto& bin = static_cast<const BinNode&>(node);
      collectColumnNames(bin.left(), out);
      collectColumnNames(bin.right(), out);
      return;
    }
    case ExprKind::Logic:
      for (const ExprPtr& e : static_cast<const LogicNode&>(node).operands()) collectColumnNames(*e, out);
      return;
    case ExprKind::In: {
      const auto& in = static_cast<const InNode&>(node);
      collectColumnNames(in.val(), out);
      for (const ExprPtr& e : in.list()) collectColumnNames(*e, out);
      return;
    }
    case ExprKind::Case: {
      const auto& c = static_cast<const CaseNode&>(node);
      for (const CaseBranch& b : c.branches()) {
        collectColumnNames(*b.cond, out);
        collectColumnNames(*b.val, out);
      }
      if (c.elseExpr() != nullptr) collectColumnNames(*c.elseExpr(), out);
      return;
    }
    case ExprKind::Cast:
      collectColumnNames(static_cast<const CastNode&>(node).inner(), out);
      return;
    case ExprKind::Func:
      for (const ExprPtr& e : static_cast<const FuncNode&>(node).args()) collectColumnNames(*e, out);
      return;
    default:
      return;
  }
}

}  // namespace

std::string expandQualifiedStar(std::string_view selectList, const TableInfo& table) {
  std::vector<std::string> items;
  for (std::string_view item : splitTrimLiteral(selectList, ",")) {
    item = trimWhiteSpace(item);
    if (item == "*" || item.ends_with(".*")) {
      items.insert(items.end(), table.outputNames.begin(), table.outputNames.end());
    } else {
      items.emplace_back(item);
    }
  }
  std::string joined = projectJoin(items);
  return joined == projectJoin(table.outputNames) ? std::string("*") : joined;
}

Result<std::vector<OutputColumn>> planProjection(std::string_view selectList, const TableInfo& table) {
  std::vector<OutputColumn> outputs;
  if (selectList == "*") {
    for (size_t i = 0; i < table.visibleCount; ++i) {
      outputs.push_back(OutputColumn{table.outputNames[i], nullptr, table.outputNames[i]});
    }
    return outputs;
  }
  for (std::string_view piece : splitTopLevelLiteral(selectList, ',')) {
    if (trimWhiteSpace(piece).empty()) return fail(Error("syntax error: empty item in the select list"));
    SelectItem item = splitSelectItem(piece);
    // (city) names the column city, as DISTINCT(city) does.
    std::string_view bare = stripEnclosingParens(item.expr);
    OutputColumn out;
    if (!hasExprMarkers(bare) && !isBareLiteral(bare) && looksLikeColumnRef(bare)) {
      // A column item: a name the table does not have reads as NULL rather than failing, which
      // the catalog queries of client tools rely on.
      out.source = std::string(stripQuotes(bare));
      out.name = item.alias && *item.alias != bare ? *item.alias : out.source;
    } else {
      // Everything else is an expression, comparisons and logic included.
        KVX_ASSIGN(ExprPtr expr, parseSelectItemExpr(item));
      out.expr = std::shared_ptr<const ExprNode>(std::move(expr));
      out.name = item.alias ? *item.alias : std::string(item.expr);
    }
    outputs.push_back(std::move(out));
  }
  return outputs;
}

Result<std::vector<RowSortKey>> resolveOrderKeys(std::span<const OrderClause> order,
                                                 std::span<const OutputColumn> outputs, const TableInfo& table) {
  if (order.size() > kMaxSortKeys) {
    return fail(errorf("ORDER BY has {} items; at most {} are allowed", order.size(), kMaxSortKeys));
  }
  std::vector<RowSortKey> keys;
  for (const OrderClause& item : order) {
    std::string_view col = trimWhiteSpace(item.Col);
    auto finish = [&](RowSortKey key) {
      key.desc = item.Desc;
      key.nullsFirst = item.NullsFirst;
      keys.push_back(std::move(key));
    };
    // A position in the select list, then an output name as written: what the query calls its
    // columns comes before the table's names.
    if (std::optional<int64_t> n = parseInt64Text(col)) {
      if (*n < 1 || static_cast<uint64_t>(*n) > outputs.size()) {
        return fail(errorf("ORDER BY position {} is not in select list", *n));
      }
      finish(projectKeyOf(outputs[static_cast<size_t>(*n - 1)], table, false));
      continue;
    }
    // A qualified column the rows carry under that name (joined rows) sorts by that value, even
    // when another table's column has the same bare name.
    if (!item.Qualified.empty()) {
      std::string qualified = item.Qualified;
      if (!projectHasRowKey(table, qualified)) qualified = toLowerUnicode(qualified);
      if (projectHasRowKey(table, qualified)) {
        RowSortKey key;
        key.column = std::move(qualified);
        finish(std::move(key));
        continue;
      }
    }
    std::optional<size_t> idx = projectFindOutput(outputs, col, false);
    if (!idx) {
      // A column of the table, in any letter case (rows carry the lower-case names).
      std::string lower = toLowerUnicode(col);
      if (projectHasRowKey(table, lower)) {
        RowSortKey key;
        key.column = std::move(lower);
        finish(std::move(key));
        continue;
      }
      idx = projectFindOutput(outputs, col, true);
    }
    if (idx) {
      finish(projectKeyOf(outputs[*idx], table, false));
      continue;
    }
    // An expression over the table's columns; a name that is neither an output nor a column of
    // the table orders nothing, which is an error rather than a silently unsorted result.
    if (looksLikeColumnRef(col)) return fail(errorf("ORDER BY: column \"{}\" does not exist", col));
    auto parsed = parseExpression(col);
    if (!parsed) {
      const Error& err = parsed.error();
      return fail(err.wrappedAs(fmt::format("ORDER BY expression {}: {}", formatQ(col), err.message())));
    }
    std::vector<std::string_view> names;
    collectColumnNames(**parsed, names);
    for (std::string_view name : names) {
      if (!projectHasRowKey(table, toLowerUnicode(stripColQualifier(name)))) {
        return fail(errorf("ORDER BY: column \"{}\" does not exist", name));
      }
    }
    RowSortKey key;
    key.expr = std::shared_ptr<const ExprNode>(std::move(*parsed));
    finish(std::move(key));
  }
  return keys;
}

std::vector<ResultRow> projectRows(const std::vector<Row>& rows, std::span<const OutputColumn> outputs) {
  std::vector<std::vector<std::string>> candidates(outputs.size());
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (!outputs[i].expr) candidates[i] = projectCandidates(outputs[i].source);
  }
  std::vector<ResultRow> out;
  out.reserve(rows.size());
  for (const Row& row : rows) {
    ResultRow values;
    values.reserve(outputs.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
      if (outputs[i].expr) {
        values.push_back(outputs[i].expr->eval(WhereRowLookup(row)));
        continue;
      }
      const Value* v = nullptr;
      for (const std::string& name : candidates[i]) {
        if ((v = row.get(name, i)) != nullptr) break;
      }
      values.push_back(v != nullptr ? *v : Value());
    }
    out.push_back(std::move(values));
  }
  return out;
}

}  // namespace korvex::selectpipe
