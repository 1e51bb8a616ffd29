/*
 * Groups rows by the values of the plan's group keys and feeds each group's accumulators, one per
 * aggregate call. Groups are kept in first-seen order, with a hash index from key values to
 * position. finish then builds each group's visible outputs, drops groups that fail HAVING, and
 * appends the hidden outputs used for sorting. After that it sorts, cuts the rows down to the
 * visible columns, and applies DISTINCT, OFFSET and LIMIT. Every add must come before the single
 * finish, which empties the table.
 */
#include "sql/query/agg_groups.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/stable_sort.h"
#include "base/unicode_case.h"
#include "sql/query/where_eval.h"

namespace korvex {
namespace {

// Whole floats up to this magnitude are added to the exact integer sum.
constexpr double kExactSumLimit = 9.2e18;

// What the expressions of one group read: the aggregate results under their placeholder names,
// then (for HAVING and ORDER BY) the output columns by name, then the group's first row.
class GroupResolver final : public ColumnResolver {
 public:
  // The plan and the results are held by reference, so both must outlive the resolver.
  GroupResolver(const AggPlan& plan, std::span<const Value> results, const Row* first)
      : plan_(plan), results_(results), first_(first) {}

  void setOutputs(std::span<const Value> values) { outputs_ = values; }

  const Value* find(std::string_view name) const override {
    // A placeholder is the prefix followed by decimal digits that must parse in full and index an
    // existing result: with three results, prefix+"2" reads results_[2].
    if (name.starts_with(plan_.placeholderPrefix)) {
      std::string_view digits = name.substr(plan_.placeholderPrefix.size());
      size_t idx = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), idx);
      if (ec == std::errc() && end == digits.data() + digits.size() && idx < results_.size()) return &results_[idx];
    }
    // Output names are tried exactly first, then ignoring case; only then does the group's first
    // row answer.
    if (!outputs_.empty()) {
      for (size_t i = 0; i < outputs_.size(); ++i) {
        if (plan_.outputs[i].name == name) return &outputs_[i];
      }
      const std::string lower = toLowerUnicode(name);
      for (size_t i = 0; i < outputs_.size(); ++i) {
        if (toLowerUnicode(plan_.outputs[i].name) == lower) return &outputs_[i];
      }
    }
    return first_ != nullptr ? WhereRowLookup(*first_).find(name) : nullptr;
  }

 private:
  const AggPlan& plan_;
  std::span<const Value> results_;
  const Row* first_;
  std::span<const Value> outputs_;
};

// Expression outputs are evaluated through the resolver. Plain column outputs are read from the
// group's first row, and a group without rows gives NULL.
Value groupOutputValue(const AggOutput& out, const GroupResolver& resolver, const Row* first) {
  if (out.expr) return out.expr->eval(resolver);
  if (first == nullptr) return Value();
  Value scratch;
  const Value* v = out.column->read(*first, scratch);
  return v != nullptr ? *v : Value();
}

// ORDER BY over the output rows, in the order single-table queries sort by (sort.h).
void groupSort(std::vector<ResultRow>& rows, std::span<const AggOrderKey> keys) {
  stableSortUnsafeCmp(rows, [&](const ResultRow& a, const ResultRow& b) {
    for (const AggOrderKey& key : keys) {
      const Value& x = a[key.output];
      const Value& y = b[key.output];
      // When nullsFirst is set and exactly one side is NULL, that alone decides: with nullsFirst
      // true, a NULL x sorts before a non-NULL y.
      if (key.nullsFirst && x.isNull() != y.isNull()) return x.isNull() == *key.nullsFirst;
      int c = compareCatalogVals(x, y);
      if (c != 0) return key.desc ? c > 0 : c < 0;
    }
    // Rows equal on every key compare as unordered, and the stable sort keeps them in group order.
    return false;
  });
}

}  // namespace

AggAccumulator::AggAccumulator(const AggCall& call) : fn_(call.fn), star_(call.star) {
  if (call.distinct) seen_ = std::make_unique<SeenSet>();
}

// NULL values are ignored. Under DISTINCT, a repeated value is ignored before it is counted.
void AggAccumulator::add(const Value& v) {
  if (v.isNull()) return;
  if (seen_ && !seen_->insert(v).second) return;
  ++count_;
  switch (fn_) {
    case AggFn::Count:
      return;
    case AggFn::Sum:
    case AggFn::Avg: {
      // A value that is not numeric still counts in count_, but not in numbers_, the divisor for
      // AVG.
      std::optional<ExactNumber> n = toNumberVal(v);
      if (!n) return;
      ++numbers_;
      if (n->isInt) {
        intSum_ += n->i;
      } else if (n->f == std::trunc(n->f) && std::fabs(n->f) < kExactSumLimit) {
        intSum_ += static_cast<int64_t>(n->f);
      } else {
        floatSum_ += n->f;
        hasFloat_ = true;
      }
      return;
    }
    case AggFn::Min:
    case AggFn::Max: {
      if (best_.isNull()) {
        best_ = v;
        return;
      }
      // Two floats are compared directly, so a NaN compares as equal and never replaces the best
      // value. Only a strictly better value replaces it, so among ties the first one seen is kept.
      const int c = (v.kind() == ValueKind::Float64 && best_.kind() == ValueKind::Float64)
                        ? (v.float64() < best_.float64() ? -1 : (v.float64() > best_.float64() ? 1 : 0))
                        : compareCatalogVals(v, best_);
      if (fn_ == AggFn::Min ? c < 0 : c > 0) best_ = v;
      return;
    }
  }
}

Value AggAccumulator::finish() const {
  switch (fn_) {
    case AggFn::Count:
      // COUNT(*) reports every row counted through addRow; COUNT(x) counts the non-NULL (and,
      // under DISTINCT, distinct) values.
      return Value(star_ ? rows_ : count_);
    case AggFn::Sum:
      // The integer sum is returned as an integer only while it fits in 64 bits and no float was
      // added. A SUM that saw no numbers gives 0 here.
      if (!hasFloat_ && intSum_ >= std::numeric_limits<int64_t>::min() && intSum_ <= std::numeric_limits<int64_t>::max()) {
        return Value(static_cast<int64_t>(intSum_));
      }
      return Value(static_cast<double>(intSum_) + floatSum_);
    case AggFn::Avg: {
      if (numbers_ == 0) return Value();
      const double mean = (static_cast<double>(intSum_) + floatSum_) / static_cast<double>(numbers_);
      // The mean is rounded to two decimals: (1+2+2)/3 = 1.666… gives 1.67.
      return Value(std::round(mean * 100) / 100);
    }
    case AggFn::Min:
    case AggFn::Max:
      return best_;
  }
  return Value();
}

GroupTable::GroupTable(const AggPlan& plan) : plan_(plan) {
  keyBuf_.resize(plan.groupKeys.size());
  // keyBuf_ is reused for every row's key values, and scratch_ holds one read buffer per aggregate
  // call.
  scratch_.resize(plan.calls.size());
  // Without group keys every row belongs to the one group, which exists even without rows.
  if (plan.groupKeys.empty()) groups_.push_back(newGroup());
}

GroupTable::Group GroupTable::newGroup() const {
  Group g;
  g.accs.reserve(plan_.calls.size());
  for (const AggCall& call : plan_.calls) g.accs.emplace_back(call);
  return g;
}

void GroupTable::accumulate(Group& group, const Row& row) {
  for (size_t i = 0; i < plan_.calls.size(); ++i) {
    const AggCall& call = plan_.calls[i];
    AggAccumulator& acc = group.accs[i];
    acc.addRow();
    // A star call is counted only through addRow and reads no argument.
    if (call.star) continue;
    if (const Value* v = call.arg->read(row, scratch_[i])) acc.add(*v);
  }
}

void GroupTable::add(const Row& row) {
  Group* group;
  if (plan_.groupKeys.empty()) {
    group = &groups_[0];
  } else {
    for (size_t i = 0; i < plan_.groupKeys.size(); ++i) {
      Value scratch;
      const Value* v = plan_.groupKeys[i].read(row, scratch);
      // A missing key value becomes NULL; a value read into the scratch is moved, and any other is
      // copied.
      if (v == nullptr) {
        keyBuf_[i] = Value();
      } else if (v == &scratch) {
        keyBuf_[i] = std::move(scratch);
      } else {
        keyBuf_[i] = *v;
      }
    }
    // The lookup uses a span over keyBuf_, so key values are copied into the index only for a new
    // group. The group's position in groups_ is the mapped value.
    auto it = index_.find(std::span<const Value>(keyBuf_));
    if (it == index_.end()) {
      it = index_.emplace(keyBuf_, groups_.size()).first;
      groups_.push_back(newGroup());
    }
    group = &groups_[it->second];
  }
  accumulate(*group, row);
  // Only the first row of the group is kept, and only its columns named in firstRowNames.
  if (!group->hasFirst) {
    group->hasFirst = true;
    for (const Row::Entry& e : row) {
      if (std::find(plan_.firstRowNames.begin(), plan_.firstRowNames.end(), e.name()) != plan_.firstRowNames.end()) {
        group->first.append(e.name(), e.value);
      }
    }
  }
}

Result<StatementResult> GroupTable::finish() {
  std::vector<ResultRow> rows;
  rows.reserve(groups_.size());
  std::vector<Value> results(plan_.calls.size());
  for (Group& group : groups_) {
    for (size_t i = 0; i < group.accs.size(); ++i) results[i] = group.accs[i].finish();
    const Row* first = group.hasFirst ? &group.first : nullptr;
    GroupResolver resolver(plan_, results, first);
    ResultRow out;
    out.reserve(plan_.outputs.size());
    // The visible outputs are built before HAVING so that HAVING can name them.
    for (size_t i = 0; i < plan_.visibleOutputs; ++i) out.push_back(groupOutputValue(plan_.outputs[i], resolver, first));
    // HAVING and ORDER BY may name the output columns too.
    resolver.setOutputs(std::span<const Value>(out.data(), plan_.visibleOutputs));
    // A group that fails HAVING is dropped before its hidden outputs are computed.
    if (plan_.having && !exprTruthy(plan_.having->eval(resolver))) continue;
    for (size_t i = plan_.visibleOutputs; i < plan_.outputs.size(); ++i) {
      Value v = groupOutputValue(plan_.outputs[i], resolver, first);
      out.push_back(std::move(v));
      // push_back may reallocate out, so the span over its data is set again after each value.
      resolver.setOutputs(std::span<const Value>(out.data(), plan_.visibleOutputs));
    }
    rows.push_back(std::move(out));
  }
  groups_.clear();
  index_.clear();

  // Sorting sees the hidden outputs that the ORDER BY keys index; the rows lose those columns only
  // afterwards.
  if (!plan_.order.empty()) groupSort(rows, plan_.order);
  for (ResultRow& row : rows) row.resize(plan_.visibleOutputs);
  // DISTINCT runs after the sort and before OFFSET and LIMIT.
  if (plan_.distinct) rows = deduplicateRows(std::move(rows));
  if (plan_.offset > 0) {
    if (static_cast<uint64_t>(plan_.offset) >= rows.size()) {
      rows.clear();
    } else {
      rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(plan_.offset));
    }
  }
  // A limit of 0 or below leaves every row.
  if (plan_.limit > 0 && static_cast<uint64_t>(plan_.limit) < rows.size()) rows.resize(static_cast<size_t>(plan_.limit));

  std::vector<std::string> columns;
  columns.reserve(plan_.visibleOutputs);
  for (size_t i = 0; i < plan_.visibleOutputs; ++i) columns.push_back(plan_.outputs[i].name);
  RowList list{std::move(rows), false};
  if (list.rows.empty()) list = RowList::nullList();
  return StatementResult::select(std::move(columns), std::move(list));
}

}  // namespace korvex
