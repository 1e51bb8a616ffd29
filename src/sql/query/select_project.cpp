// The output side of a single-table SELECT: the select list as output columns, the ORDER BY items
// resolved against them, and the output rows.
#include "base/text/numbers.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "sql/expr/expr_parser.h"
#include "sql/query/select_pipeline.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"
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

}  // namespace

std::string expandQualifiedStar(std::string_view selectList, const TableInfo& table) {
  std::vector<std::string> items;
  for (std::string_view item : splitTrimLiteral(selectList, ",")) {
    item = trimWhiteSpace(item);
    if (item.ends_with(".*")) {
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
  for (std::string_view item : splitTrimLiteral(selectList, ",")) {
    item = trimWhiteSpace(item);
    std::string_view text = item;
    std::optional<std::string> alias;
    ptrdiff_t as = findTopLevelKeyword(item, "AS");
    if (as >= 0) {
      text = trimWhiteSpace(item.substr(0, static_cast<size_t>(as)));
      alias = std::string(stripQuotes(trimWhiteSpace(item.substr(static_cast<size_t>(as) + 2))));
    }
    OutputColumn out;
    if (hasExprMarkers(text) || isBareLiteral(text)) {
      auto parsed = parseExpression(text);
      if (!parsed) {
        const Error& err = parsed.error();
        return fail(err.wrappedAs(fmt::format("expression {}: {}", formatQ(text), err.message())));
      }
      out.expr = std::shared_ptr<const ExprNode>(std::move(*parsed));
      out.name = alias ? *alias : std::string(text);
    } else {
      out.source = std::string(stripQuotes(text));
      out.name = alias && *alias != text ? *alias : out.source;
    }
    outputs.push_back(std::move(out));
  }
  return outputs;
}

std::vector<RowSortKey> resolveOrderKeys(std::span<const OrderClause> order, std::span<const OutputColumn> outputs,
                                         const TableInfo& table) {
  std::vector<RowSortKey> keys;
  for (const OrderClause& item : order) {
    std::string_view col = trimWhiteSpace(item.Col);
    // A position in the select list, then an output name as written: what the query calls its
    // columns comes before the table's names.
    std::optional<size_t> idx;
    if (std::optional<int64_t> n = parseInt64Text(col); n && *n >= 1 && static_cast<uint64_t>(*n) <= outputs.size()) {
      idx = static_cast<size_t>(*n - 1);
    }
    if (!idx) idx = projectFindOutput(outputs, col, false);
    if (!idx) {
      // A column of the table, in any letter case (rows carry the lower-case names).
      std::string lower = toLowerUnicode(col);
      if (projectHasRowKey(table, lower)) {
        RowSortKey key;
        key.column = std::move(lower);
        key.desc = item.Desc;
        keys.push_back(std::move(key));
        continue;
      }
      idx = projectFindOutput(outputs, col, true);
    }
    // An item that names nothing orders nothing.
    if (idx) keys.push_back(projectKeyOf(outputs[*idx], table, item.Desc));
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
