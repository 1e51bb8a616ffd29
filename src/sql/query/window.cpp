#include "sql/query/window.h"

#include <boost/unordered/unordered_flat_map.hpp>

#include "base/text/ascii.h"
#include "base/text/numbers.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "sql/expr/expr_parser.h"
#include "sql/query/aggregate.h"
#include "sql/query/select_finish.h"
#include "sql/query/window_call.h"
#include "sql/query/window_eval.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

// Whether the select list can name the stored results by the output name itself: a plain column
// reference, without quotes.
bool windowNameIsColumnRef(std::string_view name) {
  return looksLikeColumnRef(name) && name.find_first_of("\"`'") == std::string_view::npos;
}

// The alias text that reads back as the name: the select list takes one pair of quotes off an
// alias, without undoubling, so the quote must be one the name does not hold.
std::string windowQuotedAlias(std::string_view name) {
  for (char quote : {'"', '`', '\''}) {
    if (name.find(quote) == std::string_view::npos) return fmt::format("{}{}{}", quote, name, quote);
  }
  return std::string(name);
}

std::string windowJoin(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

// An expression's text compared across the select list, OVER clauses and ORDER BY: blanks
// removed, letters in upper case (SUM( salary ) is SUM(salary)).
std::string normalizeExprText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (!isAsciiSpace(c)) out.push_back(asciiUpper(c));
  }
  return out;
}

using WindowExprColumns = boost::unordered_flat_map<std::string, std::string>;

// A window's argument and its PARTITION BY and ORDER BY items that are a grouped expression
// (SUM(salary), or a grouped column) read that expression's result column instead, named in quotes
// so that a name such as COUNT(*) reads as a column, not as a call. The other arguments of LAG
// and LEAD are literals and stay.
void remapWindowCall(const WindowExprColumns& columns, WindowCall& call) {
  auto remap = [&](std::string& text) {
    if (auto it = columns.find(normalizeExprText(text)); it != columns.end()) text = windowQuotedAlias(it->second);
  };
  if (!call.args.empty() && call.args[0] != "*") remap(call.args[0]);
  for (std::string& col : call.spec.partitionBy) remap(col);
  for (OrderClause& item : call.spec.orderBy) remap(item.Col);
}

// One item of a select list, and its window call when it is one.
struct WindowListItem {
  std::string text;                // as written
  std::string name;                // a window item's output name
  std::optional<WindowCall> call;
};

// The items of a select list, window calls parsed; fails with the first call's parse error.
Result<std::vector<WindowListItem>> windowListItems(std::string_view selectList) {
  std::vector<WindowListItem> items;
  for (std::string_view text : splitTrimLiteral(selectList, ",")) {
    const SelectItem item = splitSelectItem(text);
    KVX_ASSIGN(std::optional<WindowCall> call, parseWindowCall(item.expr));
    WindowListItem out{std::string(text), {}, std::move(call)};
    if (out.call) out.name = item.alias ? *item.alias : fmt::format("__win{}", items.size());
    items.push_back(std::move(out));
  }
  return items;
}

// The sort keys of the statement's ORDER BY over the grouped output: a position, an output name,
// a grouped expression, an output name in another letter case, or an expression over the grouped
// columns.
Result<std::vector<RowSortKey>> windowOrderKeys(std::span<const OrderClause> order,
                                                std::span<const selectpipe::OutputColumn> outputs,
                                                const WindowExprColumns& grouped) {
  std::vector<RowSortKey> keys;
  for (const OrderClause& item : order) {
    const std::string_view col = trimWhiteSpace(item.Col);
    RowSortKey key;
    key.desc = item.Desc;
    key.nullsFirst = item.NullsFirst;
    auto output = [&](auto&& same) -> const selectpipe::OutputColumn* {
      for (const selectpipe::OutputColumn& out : outputs) {
        if (same(out.name)) return &out;
      }
      return nullptr;
    };
    const std::string lower = toLowerUnicode(col);
    if (std::optional<int64_t> n = parseInt64Text(col)) {
      if (*n < 1 || static_cast<uint64_t>(*n) > outputs.size()) {
        return fail(errorf("ORDER BY position {} is not in select list", *n));
      }
      key.column = outputs[static_cast<size_t>(*n - 1)].source;
    } else if (const auto* out = output([&](const std::string& name) { return name == col; })) {
      key.column = out->source;
    } else if (auto it = grouped.find(normalizeExprText(col)); it != grouped.end()) {
      key.column = it->second;
    } else if (const auto* folded = output([&](const std::string& name) { return toLowerUnicode(name) == lower; })) {
      key.column = folded->source;
    } else if (looksLikeColumnRef(col)) {
      return fail(errorf("ORDER BY: column \"{}\" does not exist", col));
    } else {
      auto parsed = parseExpression(col);
      if (!parsed) {
        const Error& err = parsed.error();
        return fail(err.wrappedAs(fmt::format("ORDER BY expression {}: {}", formatQ(col), err.message())));
      }
      key.expr = std::shared_ptr<const ExprNode>(std::move(*parsed));
    }
    keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace

ptrdiff_t findTopLevelOver(std::string_view list) {
  size_t base = 0;
  for (;;) {
    ptrdiff_t at = findTopLevelKeyword(list.substr(base), "OVER");
    if (at < 0) return -1;
    size_t pos = base + static_cast<size_t>(at);
    std::string_view before = trimWhiteSpace(list.substr(0, pos));
    if (before.ends_with(")")) return static_cast<ptrdiff_t>(pos);
    base = pos + 4;
  }
}

std::string stripWindowCalls(std::string_view selectList) {
  std::string out;
  bool replaced = false;
  for (std::string_view item : splitTrimLiteral(selectList, ",")) {
    if (!out.empty()) out += ", ";
    auto call = parseWindowCall(splitSelectItem(item).expr);
    if (call && call->has_value()) {
      out += "__window_placeholder__";
      replaced = true;
    } else {
      out += item;
    }
  }
  return replaced ? out : std::string(selectList);
}

Result<std::string> evalWindowFunctionsInProjection(const ParsedSelect& sel, std::vector<Row>& rows) {
  KVX_ASSIGN(std::vector<WindowListItem> list, windowListItems(sel.selectClause));
  size_t added = 0;
  for (const WindowListItem& item : list) {
    if (item.call) added += windowNameIsColumnRef(item.name) ? 1 : 2;
  }
  if (added == 0) return sel.selectClause;
  // Room for the results, made once per row rather than by each result that does not fit.
  for (Row& row : rows) row.reserve(row.size() + added);

  std::vector<std::string> items;
  for (size_t position = 0; position < list.size(); ++position) {
    const WindowListItem& item = list[position];
    if (!item.call) {
      items.push_back(item.text);
      continue;
    }
    // Computed in select-list order: a later item may read an earlier one's results by name.
    KVX_TRY(computeWindowCall(*item.call, rows, item.name));
    if (windowNameIsColumnRef(item.name)) {
      items.push_back(item.name);
    } else {
      // An output name such as "my rank" is no column reference: the item reads a copy of the
      // results under its position's name and shows it under the output name.
      const std::string internal = fmt::format("__win{}", position);
      for (Row& row : rows) {
        if (const Value* v = row.get(item.name)) row.set(internal, *v);
      }
      items.push_back(fmt::format("{} AS {}", internal, windowQuotedAlias(item.name)));
    }
  }
  return windowJoin(items);
}

Result<StatementResult> execAggregateWithWindows(const ParsedSelect& sel, std::vector<Row> rows) {
  KVX_ASSIGN(std::vector<WindowListItem> list, windowListItems(sel.selectClause));
  std::vector<std::string> plain;
  for (const WindowListItem& item : list) {
    if (!item.call) plain.push_back(item.text);
  }
  // Without plain items the groups are still those of GROUP BY, one output row each.
  if (plain.empty()) plain = sel.groupBy;
  if (plain.empty()) return fail(Error("SELECT list has no non-window column to group by"));

  // The grouping runs without the windows, the final order and the paging.
  ParsedSelect grouping = sel;
  grouping.selectClause = windowJoin(plain);
  grouping.distinct = false;
  grouping.orderBy.clear();
  grouping.limit = 0;
  grouping.offset = 0;
  KVX_ASSIGN(StatementResult grouped, execAggregateOnRows(grouping, std::move(rows)));
  const std::vector<std::string>* columns = grouped.columns();
  RowList* groupedRows = grouped.rows();
  if (!grouped.isSelect() || columns == nullptr || groupedRows == nullptr) return grouped;

  std::vector<Row> groups;
  groups.reserve(groupedRows->rows.size());
  for (ResultRow& values : groupedRows->rows) {
    Row row;
    for (size_t c = 0; c < columns->size() && c < values.size(); ++c) row.set((*columns)[c], std::move(values[c]));
    groups.push_back(std::move(row));
  }
  WindowExprColumns exprColumns;
  for (size_t i = 0; i < plain.size() && i < columns->size(); ++i) {
    exprColumns.try_emplace(normalizeExprText(splitSelectItem(plain[i]).expr), (*columns)[i]);
  }
  for (WindowListItem& item : list) {
    if (!item.call) continue;
    remapWindowCall(exprColumns, *item.call);
    KVX_TRY(computeWindowCall(*item.call, groups, item.name));
  }

  selectpipe::PlannedRows planned;
  size_t nextColumn = 0;
  for (const WindowListItem& item : list) {
    std::string name;
    if (item.call) {
      name = item.name;
    } else if (nextColumn < columns->size()) {
      name = (*columns)[nextColumn++];
    }
    planned.outputs.push_back(selectpipe::OutputColumn{name, nullptr, name});
  }
  KVX_ASSIGN(planned.order, windowOrderKeys(sel.orderBy, planned.outputs, exprColumns));
  planned.rows = std::move(groups);
  return selectpipe::finishPlannedRows(std::move(planned), sel.distinct, sel.limit, sel.offset);
}

}  // namespace korvex
