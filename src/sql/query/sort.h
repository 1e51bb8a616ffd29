// ORDER BY over rows in memory: a stable sort of all rows, or a bounded heap that keeps only the
// first K (LIMIT + OFFSET) rows. Both use one row order built on compareCatalogVals
// (where_eval.h): NULL first ascending and last descending, numbers and numeric texts as numbers,
// everything else by its text. The order is not a strict weak order on mixed values, so it is
// only ever used with sorts that stay safe with such comparators.
//
// The keys a sort reads are resolved by the caller: an ORDER BY item may name an output alias, a
// select-list position or a column in another letter case, and only the caller knows what that
// stands for in the rows. RowSortKey carries the result: the row entry to read, or an expression
// to evaluate over the row. sortKeysFromOrder gives the plain reading of the items (the entry
// named like the item, without its qualifier, letter case kept).
//
// What one sort may hold is bounded, so that no statement can make the server hold memory out of
// all proportion to its text and result: at most kMaxSortKeys keys, and at most kMaxSortKeyBytes
// of decorated key cells (one per row and key, plus the values expressions compute). A sort past a
// bound fails with an error that says which bound, before it allocates the cells.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/row.h"
#include "sql/expr/expr.h"
#include "sql/query/select_parser.h"

namespace korvex {

struct RowSortKey {
  // The row entry whose value orders the rows (an absent entry is NULL); used when expr is null.
  std::string column;
  // Else the value of this expression over the row. Its column lookup tries the name as written,
  // without qualifier and cast, then that in lower case; an absent column is NULL.
  std::shared_ptr<const ExprNode> expr;
  bool desc = false;
  // NULLS FIRST (true) or LAST (false) when asked; without it NULL sorts as the lowest value.
  std::optional<bool> nullsFirst;
};

inline constexpr size_t kMaxSortKeys = 128;
inline constexpr size_t kMaxSortKeyBytes = size_t{256} << 20;

// One key per item: the entry stripColQualifier(Col), letter case unchanged.
std::vector<RowSortKey> sortKeysFromOrder(std::span<const OrderClause> order);

// Sorts the rows stably by the keys: rows equal on every key keep their input order. Fails, with
// the rows unchanged, past the bounds above.
Status sortMapRows(std::vector<Row>& rows, std::span<const RowSortKey> keys);

// Whether row a sorts strictly before row b as sortMapRows orders them, for keys of columns alone
// (an expression key reads as NULL here) and at most kMaxSortKeys of them.
bool rowSortsBefore(const Row& a, const Row& b, std::span<const RowSortKey> keys);
Status sortMapRows(std::vector<Row>& rows, std::span<const OrderClause> order);

// Leaves the first K rows in order. With K at most 0 or at least the row count, every row is
// sorted as by sortMapRows. Otherwise a heap of K rows is kept while walking the rows in input
// order: a row enters only when it sorts strictly before the last held row, so of rows tying at
// the K-th place the earlier ones stay; rows equal on every key come out in heap order, which
// need not be their input order.
Status topKMapRows(std::vector<Row>& rows, std::span<const RowSortKey> keys, int64_t k);
Status topKMapRows(std::vector<Row>& rows, std::span<const OrderClause> order, int64_t k);

}  // namespace korvex
