// What the two-table join and the chain join share: reading a table of the join (stored or in
// memory), the names joined rows carry, and the stages after the rows are joined.
//
// A joined row carries each column of each table under "table.column", under "alias.column" when
// the table has an alias, and under the bare column name; a bare name two tables share holds the
// later table's value. Only the names the statement could read are kept (JoinNames): a joined row
// then holds a few values instead of three copies of every column of every table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/row.h"
#include "engine/schema.h"
#include "sql/query/select_parser.h"
#include "sql/query/virtual_table.h"
#include "sql/query/where.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;

// One table of a join.
struct JoinTable {
  std::string name;       // as the statement names it
  std::string qualifier;  // the alias, else the name
  std::vector<std::string> columns;  // the names its rows carry their values under, in table order
  const VirtualTable* memory = nullptr;  // the rows in memory, or nullptr for a stored table
};

// The columns of a join's table: a virtual table's, or the stored table's (a missing table fails
// with the engine's error, wrapped as "<context> <table>: <error>").
Result<JoinTable> describeJoinTable(Database& db, std::string_view name, std::string_view alias,
                                    const VirtualTable* memory, std::string_view context);

// Hands every row of the table that satisfies `filter` (a list without OR; may be empty) to
// `visit`, in the order a scan reads them, under the statement's read view. A stored table is
// streamed rather than read whole when the engine allows it, and a row is decoded whole only once
// the columns the filter reads have passed it.
// `visit` answers false to stop the walk.
Status forEachJoinRow(Database& db, const ParsedSelect& sel, const JoinTable& table,
                      const std::vector<WhereCondition>& filter, const std::function<bool(Row&)>& visit);

// Whether the statement was cancelled, looked at every few thousand calls. A join can make far
// more rows than it reads, so it checks as it makes them, not only as the engine reads.
class JoinCancelCheck {
 public:
  bool stop();
  // "query cancelled" once stop() said so.
  Status status() const;

 private:
  uint32_t calls_ = 0;
  bool stopped_ = false;
};

// The conditions of a WHERE or ON text (none for a blank text).
Result<std::vector<WhereCondition>> parseJoinConditions(std::string_view text);

// The WHERE conditions that can filter one side of a two-table join before joining: a comparison,
// LIKE, BETWEEN or IN on a column qualified by that side's table or alias, outside any OR. The
// whole WHERE clause still filters the joined rows, so pushing is only ever a shortcut.
struct PushdownConditions {
  std::vector<WhereCondition> left;
  std::vector<WhereCondition> right;
};
PushdownConditions splitPushdownConditions(const std::vector<WhereCondition>& conds, const ParsedSelect& sel);

// Each condition of the list that could filter one table's rows before joining, with the lower-cased
// qualifier of its column: the conditions splitPushdownConditions considers.
std::vector<std::pair<std::string, const WhereCondition*>> pushableConditions(const std::vector<WhereCondition>& conds);

// The names a statement over joined rows may read: every word of its texts, compared in any letter
// case, a bare name also by the part of a word after its qualifier. A star in the select list
// needs every "table.column". Some names are read only while rows are joined and filtered (ON
// operands and conditions, WHERE); the others (select list, grouping, HAVING, ordering) also
// afterwards, and only those stay in the rows that pass.
class JoinNames {
 public:
  explicit JoinNames(const ParsedSelect& sel);
  // Whether joined rows must carry the name while they are joined and filtered.
  bool needed(std::string_view key, bool starColumn) const;
  // Whether the rows that pass the WHERE clause must still carry it.
  bool neededAfterWhere(std::string_view key, bool starColumn) const;

 private:
  struct Words {
    std::vector<std::string> qualified;  // lower-cased words holding a '.'
    std::vector<std::string> bare;       // lower-cased words and the bare part of qualified ones
    void add(std::string_view text);
    bool has(const std::string& lowerKey) const;
  };
  Words after_;
  Words during_;
  bool star_ = false;
};

// The names under which a joined row carries each table's columns, in the order they are set.
// A name qualified by the table's name where the table has an alias is a second name for the
// column: it never replaces a name an earlier table set, so that in FROM t JOIN t b, t.x reads
// the first t.
struct JoinKeyForms {
  std::vector<std::string> names;    // "qualifier.column", "table.column", "column"
  std::vector<size_t> column;        // the table column each name reads (index into columns)
  std::vector<char> secondary;       // the name is "table.column" beside an alias
};
JoinKeyForms joinKeyForms(const JoinTable& table);

// Joined rows after the WHERE clause: scalar subqueries and window items of the select list,
// aggregation, then ordering, projection, DISTINCT, OFFSET and LIMIT. `starColumns` are the output
// columns of "*" in order, each table's under its own qualifier for "q.*"; `rowKeys` every name the
// rows carry.
struct JoinedRelation {
  std::vector<std::string> starColumns;
  std::vector<std::pair<std::string, std::vector<std::string>>> starByQualifier;  // lower-cased
  std::vector<std::string> rowKeys;
};
Result<StatementResult> finishJoinedRows(Database& db, const ParsedSelect& sel, std::vector<Row> rows,
                                         const JoinedRelation& relation);

}  // namespace korvex
