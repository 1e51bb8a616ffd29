// The two-table join: a hash join on the ON equality. The right side's rows (after the WHERE
// conditions that concern only them) are indexed by join value; the left side is streamed past the
// index. A pair of rows is tested against the ON conditions and the WHERE clause where it stands,
// through the names a joined row would carry, and only a pair that passes becomes a row, holding
// only the names the later stages read. What stays in memory is the right side, its index, and
// those rows.
#include "sql/query/join.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "sql/text/sql_text.h"

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "sql/query/join_key.h"
#include "sql/query/join_rows.h"
#include "sql/query/where_eval.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

// One name a joined row carries, and where its value comes from.
struct JoinSlot {
  std::string name;
  bool right = false;
  size_t column = 0;  // into the side's columns
  bool star = false;  // an output column of "*"
};

// Hashes names for lookups by string_view.
struct JoinNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
};

// Every name of a joined row, in the order they are set, the right table's last, so that a name
// both tables give (a shared bare column, or both forms of a self-join) reads the right side.
struct JoinLayout {
  std::vector<JoinSlot> slots;
  std::unordered_map<std::string, size_t, JoinNameHash, std::equal_to<>> at;

  JoinLayout(const JoinTable& left, const JoinTable& right) {
    add(left, false);
    add(right, true);
  }

  void add(const JoinTable& table, bool isRight) {
    JoinKeyForms forms = joinKeyForms(table);
    for (size_t i = 0; i < forms.names.size(); ++i) {
      const size_t column = forms.column[i];
      const bool star = forms.names[i] == table.name + "." + table.columns[column];
      auto [it, fresh] = at.try_emplace(forms.names[i], slots.size());
      if (fresh) {
        slots.push_back(JoinSlot{forms.names[i], isRight, column, star});
      } else if (!forms.secondary[i]) {
        slots[it->second].right = isRight;
        slots[it->second].column = column;
        slots[it->second].star = slots[it->second].star || star;
      }
    }
  }
};

// A left and a right row (either may be missing: padded with NULL) read the way WhereRowLookup
// reads the joined row they make, without making it.
class JoinPairLookup final : public ColumnResolver {
 public:
  JoinPairLookup(const JoinLayout& layout, const JoinTable& left, const JoinTable& right)
      : layout_(layout), left_(left), right_(right) {}
  void set(const Row* l, const Row* r) {
    l_ = l;
    r_ = r;
  }
  const Value* find(std::string_view name) const override {
    if (const Value* v = slot(name)) return v;
    std::string_view bare = stripColQualifier(name);
    if (bare != name) {
      if (const Value* v = slot(bare)) return v;
    }
    std::string buf;
    std::string_view lower = lowerUnicodeView(bare, buf);
    return lower != bare ? slot(lower) : nullptr;
  }

 private:
  const Value* slot(std::string_view name) const {
    auto it = layout_.at.find(name);
    if (it == layout_.at.end()) return nullptr;
    const JoinSlot& s = layout_.slots[it->second];
    const Row* row = s.right ? r_ : l_;
    const Value* v = row == nullptr ? nullptr : row->get((s.right ? right_ : left_).columns[s.column], s.column);
    return v != nullptr ? v : &null_;
  }

  const JoinLayout& layout_;
  const JoinTable& left_;
  const JoinTable& right_;
  const Row* l_ = nullptr;
  const Row* r_ = nullptr;
  Value null_;
};

// The column a join operand names in one side: its exact name, else the same name in another
// letter case; none when the side has no such column.
std::optional<size_t> joinColumnOf(const JoinTable& table, std::string_view name) {
  for (size_t i = 0; i < table.columns.size(); ++i) {
    if (table.columns[i] == name) return i;
  }
  for (size_t i = 0; i < table.columns.size(); ++i) {
    if (equalFoldAscii(table.columns[i], name)) return i;
  }
  return std::nullopt;
}

const Value* joinValueOf(const Row& row, const JoinTable& table, size_t column) {
  return row.get(table.columns[column], column);
}

std::vector<std::string> joinStarColumns(const JoinTable& table) {
  std::vector<std::string> out;
  for (const std::string& c : table.columns) out.push_back(table.name + "." + c);
  return out;
}

}  // namespace

Result<StatementResult> execJoin(Database& db, const ParsedSelect& sel, const VirtualTable* leftMemory,
                                 const VirtualTable* rightMemory) {
  if (sel.joins.empty()) return fail(Error("join: no join clause"));
  const JoinClause& join = sel.joins.front();
  KVX_ASSIGN(JoinTable left, describeJoinTable(db, sel.table, sel.tableAlias, leftMemory, "left table"));
  KVX_ASSIGN(JoinTable right, describeJoinTable(db, sel.joinTable, sel.joinAlias, rightMemory, "right table"));

  const JoinLayout layout(left, right);
  std::vector<std::string> allNames;
  for (const JoinSlot& s : layout.slots) allNames.push_back(s.name);
  const JoinNames wanted(sel);
  std::vector<JoinSlot> slots;  // what a row that passes keeps
  std::vector<std::string> rowKeys;
  for (const JoinSlot& s : layout.slots) {
    if (!wanted.neededAfterWhere(s.name, s.star)) continue;
    slots.push_back(s);
    rowKeys.push_back(s.name);
  }

  KVX_ASSIGN(std::vector<WhereCondition> where, parseJoinConditions(sel.where));
  KVX_TRY(bindWhereColumns(where, allNames));
  const bool whereHasOr = conditionsHaveOr(where);
  KVX_ASSIGN(std::vector<WhereCondition> extra, parseJoinConditions(join.OnExtra));
  KVX_TRY(bindWhereColumns(extra, allNames));
  const bool extraHasOr = conditionsHaveOr(extra);

  const std::string type = toAsciiUpper(join.Type);
  const bool cross = type == "CROSS";
  const bool keepLeft = type == "LEFT" || type == "FULL";
  const bool keepRight = type == "RIGHT" || type == "FULL";
  PushdownConditions pushed = splitPushdownConditions(where, sel);
  if (keepLeft) pushed.right.clear();
  if (keepRight) pushed.left.clear();

  // The ON equality may name the right table first.
  std::string_view onLeft = sel.onLeft;
  std::string_view onRight = sel.onRight;
  if (size_t dot = join.OnLeft.find('.'); dot != std::string::npos) {
    const std::string qualifier = toLowerUnicode(stripQuotes(trimWhiteSpace(std::string_view(join.OnLeft).substr(0, dot))));
    // A qualifier both tables answer to (FROM t JOIN t b ON t.id = ...) names the left one.
    const bool namesRight = qualifier == toLowerUnicode(sel.joinTable) ||
                            (!sel.joinAlias.empty() && qualifier == toLowerUnicode(sel.joinAlias));
    const bool namesLeft = qualifier == toLowerUnicode(sel.tableAlias.empty() ? sel.table : sel.tableAlias);
    if (namesRight && !namesLeft) std::swap(onLeft, onRight);
  }
  // Unqualified operands written the other way round (ON b_col = a_col) name each other's columns.
  if ((!joinColumnOf(left, onLeft) || !joinColumnOf(right, onRight)) && joinColumnOf(left, onRight) &&
      joinColumnOf(right, onLeft)) {
    std::swap(onLeft, onRight);
  }
  const std::optional<size_t> leftKey = joinColumnOf(left, onLeft);
  const std::optional<size_t> rightKey = joinColumnOf(right, onRight);

  // The right rows are held while the left side streams past: each keeps only the columns the
  // statement reads.
  std::vector<char> rightRead(right.columns.size(), 0);
  for (const JoinSlot& s : layout.slots) {
    if (s.right && wanted.needed(s.name, s.star)) rightRead[s.column] = 1;
  }
  if (rightKey) rightRead[*rightKey] = 1;
  const bool slim = std::find(rightRead.begin(), rightRead.end(), 0) != rightRead.end();
  std::vector<Row> rightRows;
  KVX_TRY(forEachJoinRow(db, sel, right, pushed.right, [&](Row& row) {
    if (!slim) {
      rightRows.push_back(std::move(row));
      return true;
    }
    Row kept;
    for (size_t i = 0; i < right.columns.size(); ++i) {
      if (!rightRead[i]) continue;
      if (Value* v = row.get(right.columns[i], i)) kept.append(right.columns[i], std::move(*v));
    }
    rightRows.push_back(std::move(kept));
    return true;
  }));
  JoinKeyIndex index;
  if (!cross && rightKey) {
    for (size_t i = 0; i < rightRows.size(); ++i) {
      if (const Value* v = joinValueOf(rightRows[i], right, *rightKey)) index.add(*v, i);
    }
  }
  std::vector<size_t> everyRight;
  if (cross) {
    everyRight.resize(rightRows.size());
    std::iota(everyRight.begin(), everyRight.end(), size_t{0});
  }

  auto build = [&](const Row* l, const Row* r) {
    Row joined;
    joined.reserve(slots.size());
    for (const JoinSlot& s : slots) {
      const Row* side = s.right ? r : l;
      const Value* v = side == nullptr ? nullptr : joinValueOf(*side, s.right ? right : left, s.column);
      joined.append(s.name, v != nullptr ? *v : Value());
    }
    return joined;
  };
  std::vector<Row> rows;
  JoinPairLookup pair(layout, left, right);
  auto emit = [&](const Row* l, const Row* r) {
    pair.set(l, r);
    if (!where.empty() && !matchConditionsAll(where, whereHasOr, pair)) return;
    rows.push_back(build(l, r));
  };

  std::vector<char> rightMatched(keepRight ? rightRows.size() : 0, 0);
  std::vector<size_t> candidates;
  JoinCancelCheck cancel;
  KVX_TRY(forEachJoinRow(db, sel, left, pushed.left, [&](Row& l) {
    candidates.clear();
    if (!cross && leftKey) {
      if (const Value* v = joinValueOf(l, left, *leftKey)) index.find(*v, candidates);
    }
    const std::vector<size_t>& partners = cross ? everyRight : candidates;
    bool matched = false;
    for (size_t c : partners) {
      if (cancel.stop()) return false;
      if (!extra.empty()) {
        pair.set(&l, &rightRows[c]);
        if (!matchConditionsAll(extra, extraHasOr, pair)) continue;
      }
      matched = true;
      if (keepRight) rightMatched[c] = 1;
      emit(&l, &rightRows[c]);
    }
    if (!matched && keepLeft) emit(&l, nullptr);
    return true;
  }));
  KVX_TRY(cancel.status());
  if (keepRight) {
    for (size_t i = 0; i < rightRows.size(); ++i) {
      if (!rightMatched[i]) emit(nullptr, &rightRows[i]);
    }
  }
  rightRows.clear();
  rightRows.shrink_to_fit();

  JoinedRelation relation;
  relation.starColumns = joinStarColumns(left);
  std::vector<std::string> rightStar = joinStarColumns(right);
  for (std::string& name : rightStar) {
    if (std::find(relation.starColumns.begin(), relation.starColumns.end(), name) == relation.starColumns.end()) {
      relation.starColumns.push_back(name);
    }
  }
  for (const JoinTable* t : {&left, &right}) {
    std::vector<std::string> star = joinStarColumns(*t);
    relation.starByQualifier.emplace_back(toLowerUnicode(t->name), star);
    if (t->qualifier != t->name) relation.starByQualifier.emplace_back(toLowerUnicode(t->qualifier), std::move(star));
  }
  relation.rowKeys = std::move(rowKeys);
  return finishJoinedRows(db, sel, std::move(rows), relation);
}

}  // namespace korvex
