// The chain join: three or more tables, INNER and LEFT (and CROSS) joins in written order.
//
// WHERE conditions on one table filter its rows before joining where that cannot change the
// answer; the whole WHERE clause still filters the joined rows.
// Each joined table's rows are indexed by the value of its ON operand, so a step costs one lookup
// per accumulated row instead of a pass over the joined table. The chain is walked depth first
// from each row of the first table: the rows come out in the order step-by-step joining gives, and
// no step's intermediate rows are ever held, only the joined tables, their indexes and the rows
// that pass the WHERE clause.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "sql/query/join.h"
#include "sql/query/join_key.h"
#include "sql/query/join_rows.h"
#include "sql/query/where_eval.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

// An ON operand of one chain step, read once.
class ChainOperand {
 public:
  ChainOperand(std::string_view operand, std::string_view qualifier, std::string_view table) {
    operand = trimWhiteSpace(operand);
    const size_t dot = operand.find('.');
    qualified_ = dot != std::string_view::npos;
    if (!qualified_) {
      name_ = std::string(stripQuotes(operand));
      return;
    }
    const std::string_view first = stripQuotes(operand.substr(0, dot));
    name_ = std::string(stripQuotes(operand.substr(dot + 1)));
    lowerName_ = toLowerUnicode(name_);
    ownTable_ = equalFoldAscii(first, qualifier) || equalFoldAscii(first, table);
    accKey_ = std::string(first) + "." + name_;
    accKeyLower_ = toLowerUnicode(first) + "." + lowerName_;
  }

  // Whether the operand reads the joined table's row rather than the accumulated row.
  bool readsJoined(const Row& joined) const { return qualified_ ? ownTable_ : joined.has(name_); }

  const Value* joinedValue(const Row& joined) const {
    const Value* v = joined.get(name_);
    if (v == nullptr && qualified_) v = joined.get(lowerName_);
    return v;
  }

  const Value* accValue(const Row& acc) const {
    if (qualified_) {
      const Value* v = acc.get(accKey_);
      return v != nullptr ? v : acc.get(accKeyLower_);
    }
    if (const Value* v = acc.get(name_)) return v;
    for (const Row::Entry& e : acc) {
      if (e.name().find('.') == std::string::npos && equalFoldAscii(e.name(), name_)) return &e.value;
    }
    for (const Row::Entry& e : acc) {
      const size_t dot = e.name().find('.');
      if (dot != std::string::npos && equalFoldAscii(std::string_view(e.name()).substr(dot + 1), name_)) return &e.value;
    }
    return nullptr;
  }

 private:
  bool qualified_ = false;
  bool ownTable_ = false;
  std::string name_;
  std::string lowerName_;
  std::string accKey_;
  std::string accKeyLower_;
};

// One step of the chain: the joined table's rows, grouped by where the ON operands read.
struct ChainStep {
  JoinTable table;
  bool left = false;
  bool cross = false;
  std::vector<WhereCondition> extra;
  bool extraHasOr = false;
  std::vector<std::string> names;  // the names the step adds, pruned
  std::vector<size_t> columns;     // the column each name reads
  std::vector<char> fresh;         // no earlier table gives the name: it is appended, not replaced
  std::vector<char> secondary;     // "table.column" beside an alias: set only where no table did
  std::vector<Row> rows;
  std::optional<ChainOperand> onLeft;
  std::optional<ChainOperand> onRight;
  // Rows whose left operand is their own column (keyed by it; the right operand reads the
  // accumulated row), the same the other way round, rows whose operands both read the row itself
  // and match, and rows whose operands both read the accumulated row.
  JoinKeyIndex byLeft;
  JoinKeyIndex byRight;
  std::vector<size_t> selfMatched;
  std::vector<size_t> accBoth;

  void index() {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (cross) {
        accBoth.push_back(i);
        continue;
      }
      const Row& r = rows[i];
      const bool l = onLeft->readsJoined(r);
      const bool rr = onRight->readsJoined(r);
      if (l && rr) {
        const Value* a = onLeft->joinedValue(r);
        const Value* b = onRight->joinedValue(r);
        if (a != nullptr && b != nullptr && sameJoinKey(*a, *b)) selfMatched.push_back(i);
      } else if (l) {
        if (const Value* v = onLeft->joinedValue(r)) byLeft.add(*v, i);
      } else if (rr) {
        if (const Value* v = onRight->joinedValue(r)) byRight.add(*v, i);
      } else {
        accBoth.push_back(i);
      }
    }
  }

  // The positions of the rows that join the accumulated row, ascending.
  void partners(const Row& acc, std::vector<size_t>& out) const {
    out.clear();
    if (cross) {
      out = accBoth;
      return;
    }
    int sources = 0;
    auto count = [&](size_t before) { sources += out.size() > before ? 1 : 0; };
    if (!byLeft.empty()) {
      const size_t before = out.size();
      if (const Value* v = onRight->accValue(acc)) byLeft.find(*v, out);
      count(before);
    }
    if (!byRight.empty()) {
      const size_t before = out.size();
      if (const Value* v = onLeft->accValue(acc)) byRight.find(*v, out);
      count(before);
    }
    if (!selfMatched.empty()) {
      out.insert(out.end(), selfMatched.begin(), selfMatched.end());
      ++sources;
    }
    if (!accBoth.empty()) {
      const Value* a = onLeft->accValue(acc);
      const Value* b = onRight->accValue(acc);
      if (a != nullptr && b != nullptr && sameJoinKey(*a, *b)) {
        out.insert(out.end(), accBoth.begin(), accBoth.end());
        ++sources;
      }
    }
    if (sources > 1) std::sort(out.begin(), out.end());
  }

  // The accumulated row with this step's columns: the joined row's values, or NULL in the
  // qualified names only when the row is kept without partner (a bare name keeps the value of an
  // earlier table that has it).
  void extend(Row& acc, const Row* joined) const {
    for (size_t i = 0; i < names.size(); ++i) {
      if (secondary[i] && !fresh[i] && acc.has(names[i])) continue;
      if (joined == nullptr) {
        if (names[i].find('.') != std::string::npos) acc.set(names[i], Value());
        continue;
      }
      const Value* v = joined->get(table.columns[columns[i]], columns[i]);
      if (fresh[i]) {
        acc.append(names[i], v != nullptr ? *v : Value());
      } else {
        acc.set(names[i], v != nullptr ? *v : Value());
      }
    }
  }
};

const VirtualTable* chainMemory(const VirtualTables* virtuals, std::string_view name) {
  if (virtuals == nullptr) return nullptr;
  auto it = virtuals->find(toLowerUnicode(name));
  return it == virtuals->end() ? nullptr : &it->second;
}

// The names a table's columns add, pruned to what the statement reads; every name for binding;
// the names rows keep once they passed the WHERE clause.
void chainNames(const JoinTable& table, const JoinNames& wanted, std::vector<std::string>& names,
                std::vector<size_t>& columns, std::vector<char>& secondary, std::vector<std::string>& all,
                std::vector<std::string>& after) {
  JoinKeyForms forms = joinKeyForms(table);
  for (size_t i = 0; i < forms.names.size(); ++i) {
    all.push_back(forms.names[i]);
    const bool star = forms.names[i] == table.name + "." + table.columns[forms.column[i]];
    if (!wanted.needed(forms.names[i], star)) continue;
    names.push_back(forms.names[i]);
    columns.push_back(forms.column[i]);
    secondary.push_back(forms.secondary[i]);
    if (wanted.neededAfterWhere(forms.names[i], star) &&
        std::find(after.begin(), after.end(), forms.names[i]) == after.end()) {
      after.push_back(forms.names[i]);
    }
  }
}

void chainAddStar(JoinedRelation& relation, const JoinTable& table) {
  std::vector<std::string> star;
  for (const std::string& c : table.columns) {
    std::string name = table.name + "." + c;
    if (std::find(relation.starColumns.begin(), relation.starColumns.end(), name) == relation.starColumns.end()) {
      relation.starColumns.push_back(name);
    }
    star.push_back(std::move(name));
  }
  relation.starByQualifier.emplace_back(toLowerUnicode(table.name), star);
  if (table.qualifier != table.name) relation.starByQualifier.emplace_back(toLowerUnicode(table.qualifier), std::move(star));
}

}  // namespace

std::optional<Value> joinLookup(const Row& accumulated, std::string_view operand, std::string_view qualifier,
                                std::string_view table, const Row& joined) {
  const ChainOperand op(operand, qualifier, table);
  const Value* v = op.readsJoined(joined) ? op.joinedValue(joined) : op.accValue(accumulated);
  if (v == nullptr) return std::nullopt;
  return *v;
}

Result<StatementResult> execMultiJoin(Database& db, const ParsedSelect& sel, const VirtualTables* virtuals) {
  const JoinNames wanted(sel);
  JoinedRelation relation;
  std::vector<std::string> allNames;

  KVX_ASSIGN(JoinTable first, describeJoinTable(db, sel.table, sel.tableAlias, chainMemory(virtuals, sel.table), "FROM"));
  std::vector<std::string> firstNames;
  std::vector<size_t> firstColumns;
  std::vector<char> firstSecondary;
  chainNames(first, wanted, firstNames, firstColumns, firstSecondary, allNames, relation.rowKeys);
  chainAddStar(relation, first);

  std::vector<ChainStep> steps(sel.joins.size());
  for (size_t k = 0; k < sel.joins.size(); ++k) {
    const JoinClause& join = sel.joins[k];
    ChainStep& step = steps[k];
    KVX_ASSIGN(step.table, describeJoinTable(db, join.Table, join.Alias, chainMemory(virtuals, join.Table), "JOIN"));
    KVX_ASSIGN(step.extra, parseJoinConditions(join.OnExtra));
    step.extraHasOr = conditionsHaveOr(step.extra);
    const std::string type = toAsciiUpper(join.Type);
    if (type != "LEFT" && type != "INNER" && type != "CROSS") {
      return fail(errorf("{} JOIN in a 3+-table chain is not supported (only INNER and LEFT) — rewrite the {} as a "
                         "LEFT JOIN by swapping its sides, or reduce the query to 2 tables",
                         type, type));
    }
    step.left = type == "LEFT";
    step.cross = type == "CROSS";
    if (!step.cross) {
      step.onLeft.emplace(join.OnLeft, step.table.qualifier, step.table.name);
      step.onRight.emplace(join.OnRight, step.table.qualifier, step.table.name);
    }
    const size_t earlier = allNames.size();
    chainNames(step.table, wanted, step.names, step.columns, step.secondary, allNames, relation.rowKeys);
    for (const std::string& name : step.names) {
      const auto before = allNames.begin() + static_cast<std::ptrdiff_t>(earlier);
      step.fresh.push_back(std::find(allNames.begin(), before, name) == before ? 1 : 0);
    }
    chainAddStar(relation, step.table);
  }
  size_t widest = firstNames.size();
  for (const ChainStep& step : steps) widest += step.names.size();
  KVX_ASSIGN(std::vector<WhereCondition> where, parseJoinConditions(sel.where));
  KVX_TRY(bindWhereColumns(where, allNames));
  const bool whereHasOr = conditionsHaveOr(where);

  // A WHERE condition on one table filters that table's rows before joining when every row that
  // reaches the WHERE clause holds a row of that table (the first table, an INNER or CROSS step)
  // and its qualifier names no other table of the chain.
  std::vector<const JoinTable*> tables{&first};
  for (const ChainStep& step : steps) tables.push_back(&step.table);
  std::vector<std::vector<WhereCondition>> pushed(tables.size());
  for (const auto& [qualifier, c] : pushableConditions(where)) {
    std::optional<size_t> owner;
    bool unique = true;
    for (size_t t = 0; t < tables.size(); ++t) {
      if (toLowerUnicode(tables[t]->name) != qualifier && toLowerUnicode(tables[t]->qualifier) != qualifier) continue;
      unique = unique && !owner;
      owner = t;
    }
    if (owner && unique && (*owner == 0 || !steps[*owner - 1].left)) pushed[*owner].push_back(*c);
  }
  for (size_t k = 0; k < steps.size(); ++k) {
    ChainStep& step = steps[k];
    KVX_TRY(bindWhereColumns(step.extra, allNames));
    KVX_TRY(forEachJoinRow(db, sel, step.table, pushed[k + 1], [&](Row& row) {
      step.rows.push_back(std::move(row));
      return true;
    }));
    step.index();
  }

  std::vector<Row> rows;
  const std::unordered_set<std::string> kept(relation.rowKeys.begin(), relation.rowKeys.end());
  auto emit = [&](Row joined) {
    if (!where.empty() && !matchConditionsAll(where, whereHasOr, WhereRowLookup(joined))) return;
    // Names only the joining and the WHERE clause read are dropped.
    if (joined.size() != kept.size()) {
      Row out;
      out.reserve(kept.size());
      for (Row::Entry& e : joined) {
        if (kept.contains(e.name())) out.append(e.name(), std::move(e.value));
      }
      joined = std::move(out);
    }
    rows.push_back(std::move(joined));
  };
  // One frame per step being joined: the accumulated row, its partners in that step's table, the
  // next partner to try, and whether one was kept.
  struct Frame {
    size_t step = 0;
    Row row;
    std::vector<size_t> partners;
    size_t next = 0;
    bool matched = false;
  };
  std::vector<Frame> stack;
  stack.reserve(steps.size());
  auto enter = [&](Row row, size_t step) {
    if (step == steps.size()) {
      emit(std::move(row));
      return;
    }
    Frame frame;
    frame.step = step;
    steps[step].partners(row, frame.partners);
    frame.row = std::move(row);
    stack.push_back(std::move(frame));
  };
  JoinCancelCheck cancel;
  KVX_TRY(forEachJoinRow(db, sel, first, pushed[0], [&](Row& r) {
    Row acc;
    acc.reserve(widest);
    for (size_t i = 0; i < firstNames.size(); ++i) {
      const Value* v = r.get(first.columns[firstColumns[i]], firstColumns[i]);
      acc.set(firstNames[i], v != nullptr ? *v : Value());
    }
    enter(std::move(acc), 0);
    while (!stack.empty()) {
      if (cancel.stop()) return false;
      Frame& top = stack.back();
      const size_t k = top.step;
      const ChainStep& step = steps[k];
      if (top.next < top.partners.size()) {
        Row extended;
        extended.reserve(widest);
        extended = top.row;
        step.extend(extended, &step.rows[top.partners[top.next++]]);
        if (!step.extra.empty() && !matchConditionsAll(step.extra, step.extraHasOr, WhereRowLookup(extended))) continue;
        top.matched = true;
        enter(std::move(extended), k + 1);
        continue;
      }
      const bool keep = !top.matched && step.left;
      Row row = std::move(top.row);
      stack.pop_back();
      if (keep) {
        step.extend(row, nullptr);
        enter(std::move(row), k + 1);
      }
    }
    return true;
  }));
  KVX_TRY(cancel.status());
  for (ChainStep& step : steps) {
    step.rows.clear();
    step.rows.shrink_to_fit();
  }
  return finishJoinedRows(db, sel, std::move(rows), relation);
}

}  // namespace korvex
