/*
 * Shared helpers for reading and describing the tables of a join. describeJoinTable produces the
 * JoinTable that forEachJoinRow reads rows from and that joinKeyForms turns into the names a
 * joined row carries. pushableConditions and splitPushdownConditions choose the WHERE conditions
 * that can filter one side before joining. JoinNames collects the words of the statement's texts,
 * so that only names it could read are kept. finishJoinedRows hands the joined rows to the
 * in-memory select pipeline, with star items expanded against the relation's columns.
 */
#include "sql/query/join_rows.h"

#include <fmt/format.h>

#include "base/cancel_token.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "engine/database.h"
#include "sql/query/aggregate.h"
#include "sql/query/select_finish.h"
#include "sql/query/subquery.h"
#include "sql/query/where_eval.h"
#include "sql/query/window.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

const ReadView* joinReadView(const ParsedSelect& sel) { return sel.view ? &*sel.view : nullptr; }

// Dots, identifier quotes and '$' count as word bytes, so a quoted qualified name such as "t"."x"
// is read as one word.
bool joinIsWordByte(char c) {
  return isSqlWordByte(c) || c == '.' || c == '"' || c == '`' || c == '$';
}

// The select list with every "*" and "q.*" item replaced by the columns it stands for; "*" when
// that leaves exactly the columns of "*".
std::string joinExpandStars(std::string_view list, const JoinedRelation& relation) {
  std::vector<std::string> items;
  bool expanded = false;
  for (std::string_view item : splitTrimLiteral(list, ",")) {
    item = trimWhiteSpace(item);
    const std::vector<std::string>* columns = nullptr;
    if (item == "*") {
      columns = &relation.starColumns;
    } else if (item.ends_with(".*")) {
      // The qualifier is unquoted and lower-cased to match the lower-cased names of
      // starByQualifier; an unknown qualifier leaves the item as written.
      const std::string qualifier = toLowerUnicode(stripQuotes(trimWhiteSpace(item.substr(0, item.size() - 2))));
      for (const auto& [name, cols] : relation.starByQualifier) {
        if (name == qualifier) columns = &cols;
      }
    }
    if (columns == nullptr) {
      items.emplace_back(item);
      continue;
    }
    expanded = true;
    items.insert(items.end(), columns->begin(), columns->end());
  }
  // A list with no star item comes back exactly as given, spacing included.
  if (!expanded) return std::string(list);
  // For example, "t.*, u.*" whose columns together equal starColumns collapses back to "*".
  if (items == relation.starColumns) return "*";
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

}  // namespace

Result<JoinTable> describeJoinTable(Database& db, std::string_view name, std::string_view alias,
                                    const VirtualTable* memory, std::string_view context) {
  JoinTable table;
  table.name = std::string(name);
  table.qualifier = alias.empty() ? table.name : std::string(alias);
  table.memory = memory;
  // A virtual table's columns come from its own description, with no engine lookup.
  if (memory != nullptr) {
    for (const ColumnInfo& c : memory->cols) table.columns.push_back(c.Name);
    return table;
  }
  for (const ColumnInfo& c : db.GetColumns(name)) table.columns.push_back(c.Name);
  if (table.columns.empty()) {
    // No columns: a missing table, which the engine's read names in its own words.
    auto probe = db.SelectView(nullptr, name, Row(), 1, 0);
    // The engine's error is kept but its message is prefixed, giving "<context> <name>: <engine
    // message>".
    if (!probe) return fail(probe.error().wrappedAs(fmt::format("{} {}: {}", context, name, probe.error().message())));
  }
  return table;
}

Status forEachJoinRow(Database& db, const ParsedSelect& sel, const JoinTable& table,
                      const std::vector<WhereCondition>& filter, const std::function<bool(Row&)>& visit) {
  // hasOr is false because the filter passed in holds no OR, as forEachJoinRow's contract
  // requires.
  auto accept = [&](const Row& row) { return filter.empty() || matchConditionsAll(filter, false, WhereRowLookup(row)); };
  if (table.memory != nullptr) {
    for (const Row& row : table.memory->rows) {
      if (!accept(row)) continue;
      // The in-memory rows are const, so each is copied before visit, which takes a mutable row.
      Row copy = row;
      if (!visit(copy)) break;
    }
    return {};
  }
  const ReadView* view = joinReadView(sel);
  Database::RowProbe probe;
  // The probe names the filter's columns so that the engine can test them before decoding a whole
  // row.
  for (const WhereCondition& c : filter) probe.columns.push_back(c.Col);
  probe.accept = accept;
  KVX_ASSIGN(bool scanned, db.ScanViewRows(view, table.name, Row(), visit, filter.empty() ? nullptr : &probe));
  // When the engine does not stream the table, the whole table is read (limit 0) and the filter is
  // applied here.
  if (scanned) return {};
  KVX_ASSIGN(Database::SelectResult read, db.SelectView(view, table.name, Row(), 0, 0));
  for (Row& row : read.Rows) {
    if (accept(row) && !visit(row)) break;
  }
  return {};
}

bool JoinCancelCheck::stop() {
  constexpr uint32_t kEvery = 4096;
  // Only every 4096th call asks CancelScope; once cancelled, later calls return true without
  // asking again.
  if (!stopped_ && ++calls_ % kEvery == 0) stopped_ = CancelScope::workCancelled();
  return stopped_;
}

Status JoinCancelCheck::status() const {
  if (stopped_) return fail(Error("query cancelled"));
  return {};
}

Result<std::vector<WhereCondition>> parseJoinConditions(std::string_view text) {
  if (trimWhiteSpace(text).empty()) return std::vector<WhereCondition>();
  return parseWhereConditions(text);
}

std::vector<std::pair<std::string, const WhereCondition*>> pushableConditions(const std::vector<WhereCondition>& conds) {
  std::vector<std::pair<std::string, const WhereCondition*>> out;
  bool previousOr = false;
  for (const WhereCondition& c : conds) {
    // A condition is skipped when an OR joins it to either neighbour: in a = 1 OR b = 2 AND c = 3,
    // a and b are dropped and only c stays.
    const bool besideOr = c.OrNext || previousOr;
    previousOr = c.OrNext;
    static constexpr std::string_view kOps[] = {"=", ">", ">=", "<", "<=", "LIKE", "BETWEEN", "IN"};
    if (besideOr || !c.Sub.empty() || std::find(std::begin(kOps), std::end(kOps), c.Op) == std::end(kOps)) continue;
    // A comparison with another column or an expression reads more than one table.
    if (c.ValIsCol || c.ColExpr) continue;
    const size_t dot = c.RawCol.find('.');
    // An unqualified column, or one starting with '.', belongs to no side.
    if (dot == std::string::npos || dot == 0) continue;
    std::string_view q = c.RawCol;
    q = q.substr(0, dot);
    while (!q.empty() && (q.front() == '"' || q.front() == '`')) q.remove_prefix(1);
    while (!q.empty() && (q.back() == '"' || q.back() == '`')) q.remove_suffix(1);
    out.emplace_back(toLowerUnicode(q), &c);
  }
  return out;
}

PushdownConditions splitPushdownConditions(const std::vector<WhereCondition>& conds, const ParsedSelect& sel) {
  auto lowerOr = [](std::string_view a, std::string_view b) {
    std::vector<std::string> names{toLowerUnicode(a)};
    if (!b.empty()) names.push_back(toLowerUnicode(b));
    return names;
  };
  const std::vector<std::string> leftNames = lowerOr(sel.table, sel.tableAlias);
  const std::vector<std::string> rightNames = lowerOr(sel.joinTable, sel.joinAlias);
  auto among = [](const std::vector<std::string>& names, std::string_view q) {
    return std::find(names.begin(), names.end(), q) != names.end();
  };
  PushdownConditions out;
  for (const auto& [qualifier, c] : pushableConditions(conds)) {
    // The left side is tested first, so a qualifier that names both tables (FROM t JOIN t) sends
    // the condition left.
    if (among(leftNames, qualifier)) {
      out.left.push_back(*c);
    } else if (among(rightNames, qualifier)) {
      out.right.push_back(*c);
    }
  }
  return out;
}

JoinNames::JoinNames(const ParsedSelect& sel) {
  for (std::string_view item : splitTrimLiteral(sel.selectClause, ",")) {
    item = trimWhiteSpace(item);
    // Any "*" or "q.*" item sets star_, which makes every star column needed.
    if (item == "*" || item.ends_with(".*")) star_ = true;
  }
  // Names in the select list, HAVING, GROUP BY and ORDER BY are still read after filtering; WHERE
  // and ON texts are read only while joining.
  after_.add(sel.selectClause);
  after_.add(sel.having);
  for (const std::string& g : sel.groupBy) after_.add(g);
  for (const OrderClause& o : sel.orderBy) after_.add(o.Qualified.empty() ? o.Col : o.Qualified);
  during_.add(sel.where);
  for (const JoinClause& j : sel.joins) {
    during_.add(j.OnLeft);
    during_.add(j.OnRight);
    during_.add(j.OnExtra);
  }
}

void JoinNames::Words::add(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\'') {
      i = skipQuotedRun(text, i);
      continue;
    }
    if (!joinIsWordByte(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && joinIsWordByte(text[end])) ++end;
    std::string word;
    // Identifier quotes are dropped inside the word, so "T".x and t.x compare alike after
    // lower-casing.
    for (char c : text.substr(i, end - i)) {
      if (c != '"' && c != '`') word.push_back(c);
    }
    i = end;
    word = toLowerUnicode(word);
    const size_t first = word.find('.');
    if (first == std::string::npos) {
      bare.push_back(std::move(word));
      continue;
    }
    // Both the part after the first dot and the part after the last dot are recorded: "s.t.x" adds
    // bare "t.x" and "x", and qualified "s.t.x".
    bare.push_back(word.substr(first + 1));
    bare.push_back(word.substr(word.rfind('.') + 1));
    qualified.push_back(std::move(word));
  }
}

bool JoinNames::Words::has(const std::string& lowerKey) const {
  // A dotted key is looked up only among qualified words and a bare key only among bare ones, so
  // the key "x" matches the word t.x through its bare part.
  const std::vector<std::string>& words = lowerKey.find('.') == std::string::npos ? bare : qualified;
  return std::find(words.begin(), words.end(), lowerKey) != words.end();
}

bool JoinNames::neededAfterWhere(std::string_view key, bool starColumn) const {
  return (starColumn && star_) || after_.has(toLowerUnicode(key));
}

bool JoinNames::needed(std::string_view key, bool starColumn) const {
  return neededAfterWhere(key, starColumn) || during_.has(toLowerUnicode(key));
}

JoinKeyForms joinKeyForms(const JoinTable& table) {
  JoinKeyForms forms;
  // For table t aliased b with column x, the names come out as "b.x" (secondary 0), "t.x"
  // (secondary 1), then "x" (secondary 0); without an alias the middle name is left out.
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const std::string& c = table.columns[i];
    forms.names.push_back(table.qualifier + "." + c);
    forms.column.push_back(i);
    forms.secondary.push_back(0);
    if (table.qualifier != table.name) {
      forms.names.push_back(table.name + "." + c);
      forms.column.push_back(i);
      forms.secondary.push_back(1);
    }
    forms.names.push_back(c);
    forms.column.push_back(i);
    forms.secondary.push_back(0);
  }
  return forms;
}

Result<StatementResult> finishJoinedRows(Database& db, const ParsedSelect& sel, std::vector<Row> rows,
                                         const JoinedRelation& relation) {
  selectpipe::TableInfo table;
  for (const std::string& name : relation.starColumns) {
    ColumnInfo c;
    c.Name = name;
    table.columns.push_back(std::move(c));
  }
  // Every star column is visible and is output under its own name; rowKeys tells the pipeline
  // every name the rows carry.
  table.visibleCount = relation.starColumns.size();
  table.outputNames = relation.starColumns;
  table.rowKeys = relation.rowKeys;
  return selectpipe::finishSelectInMemory(
      db, sel, std::move(rows), table,
      [&relation](std::string_view list) { return joinExpandStars(list, relation); });
}

}  // namespace korvex
