// Grouping rows and computing their aggregates, one row at a time: each group keeps its key, its
// first row (the columns the query reads of it) and one accumulator per aggregate call, never the rest of its rows. The stored table's
// scan and rows already in memory feed the same table, so both give the same answers.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "engine/row.h"
#include "sql/query/agg_plan.h"
#include "sql/query/values.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

// The running state of one aggregate call in one group.
//   COUNT(*) counts rows; COUNT(x) counts the values that are not NULL.
//   SUM and AVG add the values that read as numbers (text that is no number is left out); integers
//   (and whole floats) are added exactly, so a sum of integers is an integer while it fits 64 bits.
//   SUM of no number is 0; AVG of none is NULL, else the mean rounded to two decimals.
//   MIN and MAX keep the smallest and largest value in the order of ORDER BY (numbers as numbers,
//   else by text), the earlier of equal values; NULL when every value is NULL.
//   DISTINCT lets each value (as a key, values.h) count once.
class AggAccumulator {
 public:
  explicit AggAccumulator(const AggCall& call);

  void addRow() { ++rows_; }
  void add(const Value& v);
  Value finish() const;

 private:
  struct KeyHash {
    size_t operator()(const Value& v) const { return keyCellHash(keyCellOf(v)); }
  };
  struct KeyEqual {
    bool operator()(const Value& a, const Value& b) const { return keyCellOf(a) == keyCellOf(b); }
  };
  using SeenSet = std::unordered_set<Value, KeyHash, KeyEqual>;

  AggFn fn_;
  bool star_;
  int64_t rows_ = 0;
  int64_t count_ = 0;
  int64_t numbers_ = 0;
  __int128 intSum_ = 0;
  double floatSum_ = 0;
  bool hasFloat_ = false;
  Value best_;  // MIN / MAX
  std::unique_ptr<SeenSet> seen_;
};

class GroupTable {
 public:
  explicit GroupTable(const AggPlan& plan);

  // Adds one row to its group; a group keeps what the plan reads of its first row.
  void add(const Row& row);
  size_t groupCount() const { return groups_.size(); }

  // The query result: one row per group in order of first appearance (or the one row of a query
  // without group keys), filtered by HAVING, sorted by ORDER BY, made DISTINCT, cut to OFFSET and
  // LIMIT.
  Result<StatementResult> finish();

 private:
  struct Group {
    Row first;
    bool hasFirst = false;
    std::vector<AggAccumulator> accs;
  };
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::span<const Value> key) const { return valuesKeyHash(key); }
  };
  struct KeyEqual {
    using is_transparent = void;
    bool operator()(std::span<const Value> a, std::span<const Value> b) const { return sameKeyValues(a, b); }
  };

  Group newGroup() const;
  void accumulate(Group& group, const Row& row);

  const AggPlan& plan_;
  std::vector<Group> groups_;
  std::unordered_map<std::vector<Value>, size_t, KeyHash, KeyEqual> index_;
  std::vector<Value> keyBuf_;
  std::vector<Value> scratch_;
};

}  // namespace korvex
