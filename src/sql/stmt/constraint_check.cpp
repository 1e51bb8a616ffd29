// CHECK conditions compiled once and kept for the life of the process.
#include "sql/stmt/constraint_check.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "sql/query/where.h"
#include "sql/query/where_eval.h"
#include "sql/text/ddl_text.h"
#include "sql/text/sql_text.h"

namespace korvex {

namespace {

// A row's values as the condition names them; a column of the table the row has no value for
// reads as NULL (an insert may leave columns out).
class CheckRowResolver final : public ColumnResolver {
 public:
  CheckRowResolver(const Row& row, const std::vector<std::string>& columns) : row_(row), columns_(columns) {}
  const Value* find(std::string_view name) const override {
    if (const Value* v = WhereRowLookup(row_).find(name)) return v;
    std::string lower = toLowerUnicode(stripColQualifier(name));
    if (std::find(columns_.begin(), columns_.end(), lower) != columns_.end()) return &null_;
    return nullptr;
  }

 private:
  const Row& row_;
  const std::vector<std::string>& columns_;
  const Value null_;
};

class WhereCheckPredicate final : public CheckPredicate {
 public:
  WhereCheckPredicate(std::vector<WhereCondition> conds, std::vector<std::string> columns)
      : columns_(std::move(columns)) {
    // NOT (condition) is true exactly where the condition is false: unknown stays unknown.
    negated_.SubHasOr = conditionsHaveOr(conds);
    negated_.Sub = std::move(conds);
    negated_.Negate = true;
  }
  bool accepts(const Row& row) const override { return !evalCondition(CheckRowResolver(row, columns_), negated_); }

 private:
  WhereCondition negated_;
  std::vector<std::string> columns_;
};

Error ccUnsupported(std::string_view condition, const Error& why) {
  return errorf("CHECK ({}): unsupported expression — CHECK supports the same conditions as WHERE: {}", condition,
                why.message());
}

Result<std::shared_ptr<const CheckPredicate>> ccCompile(std::string_view condition,
                                                       const std::vector<std::string>& columns) {
  // A subquery would read other rows than the one being written, which a row check cannot keep.
  if (ddlIndexKeyword(condition, "SELECT") >= 0) {
    return fail(errorf("CHECK ({}): cannot use subquery in check constraint", condition));
  }
  Result<std::vector<WhereCondition>> conds = parseWhereConditions(condition);
  if (!conds) return fail(ccUnsupported(condition, conds.error()));
  if (conds->empty()) {
    return fail(ccUnsupported(condition, errorf("could not parse WHERE clause: {}", formatQ(trimWhiteSpace(condition)))));
  }
  if (Status bound = bindWhereColumns(*conds, columns); !bound) {
    return fail(errorf("CHECK ({}): {}", condition, bound.error().message()));
  }
  return std::make_shared<const WhereCheckPredicate>(std::move(*conds), columns);
}

struct CheckCache {
  std::shared_mutex mu;
  std::unordered_map<std::string, std::shared_ptr<const CheckPredicate>> entries;
};

CheckCache& checkCache() {
  static CheckCache cache;
  return cache;
}

}  // namespace

Result<std::shared_ptr<const CheckPredicate>> compiledCheckPred(std::string_view condition,
                                                              const std::vector<std::string>& columns) {
  std::string key(condition);
  for (const std::string& column : columns) key += '\0' + column;
  CheckCache& cache = checkCache();
  {
    std::shared_lock lock(cache.mu);
    if (auto it = cache.entries.find(key); it != cache.entries.end()) return it->second;
  }
  KVX_ASSIGN(std::shared_ptr<const CheckPredicate> pred, ccCompile(condition, columns));
  std::unique_lock lock(cache.mu);
  // Two threads compiling the same condition store equal predicates; the first one stays.
  auto [it, inserted] = cache.entries.emplace(std::move(key), std::move(pred));
  return it->second;
}

}  // namespace korvex
