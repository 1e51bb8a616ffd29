#include "sql/stmt/alter_add_column.h"

#include <optional>
#include <string>
#include <vector>

#include "base/text/ascii.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "engine/coerce.h"
#include "engine/database.h"
#include "engine/schema.h"
#include "engine/sequence.h"
#include "sql/stmt/alter_table.h"
#include "sql/stmt/insert.h"
#include "sql/text/ddl_column_text.h"
#include "sql/text/ddl_text.h"
#include "sql/text/sql_text.h"

namespace korvex {

namespace {

// What an ADD COLUMN definition asks for beyond the column itself.
struct AddedColumn {
  Column column;
  bool unique = false;
  bool unenforced = false;  // a CHECK or REFERENCES clause, accepted but not kept
};

Result<AddedColumn> readAddedColumn(std::string_view definition) {
  if (splitBlankWords(definition).size() < 2) return fail(Error("ALTER TABLE ADD: name and type required"));
  KVX_ASSIGN(ColumnDefText text, readColumnDefText(definition));
  AddedColumn added;
  added.column.Name = toLowerUnicode(text.name);
  std::string_view typeWord = text.type.substr(0, text.type.find('('));
  added.column.Type = std::string(mapBaseTypeToKorvex(typeWord));
  for (const ColumnClause& clause : splitColumnClauses(text.rest)) {
    switch (clause.kind) {
      case ColumnClauseKind::NotNull:
        added.column.NotNull = true;
        break;
      case ColumnClauseKind::PrimaryKey:
      case ColumnClauseKind::AutoIncrement:
        // The table is keyed already; a second key column would be marked as one and kept as none.
        return fail(errorf("ALTER TABLE ADD: column {} cannot become a key of a table that exists",
                           formatQ(added.column.Name)));
      case ColumnClauseKind::Generated:
        if (ddlIndexKeyword(clause.body, "IDENTITY") < 0) {
          return fail(errorf("column {}: generated columns are not supported yet", text.name));
        }
        break;
      case ColumnClauseKind::Unique:
        added.unique = true;
        break;
      case ColumnClauseKind::Check:
      case ColumnClauseKind::References:
        added.unenforced = true;
        break;
      case ColumnClauseKind::Default: {
        Result<std::optional<std::string>> value = columnDefaultValue(clause.body);
        if (!value) return fail(errorf("column {}: {}", text.name, value.error().message()));
        added.column.Default = std::move(*value);
        break;
      }
      default:
        break;
    }
  }
  return added;
}

// The value the rows already in the table take for the new column: its default, computed once (a
// clock default gives every row the same instant, as one statement would). None when the column
// has no default or a NULL one. A sequence default would have to give each row a number of its
// own, which one value cannot do.
Result<std::optional<Value>> existingRowsValue(const Column& column) {
  if (!column.Default || equalFoldAscii(*column.Default, "null")) return std::nullopt;
  const std::string& text = *column.Default;
  if (!SeqNameFromNextval(text).empty()) {
    return fail(errorf("ALTER TABLE ADD: column {}: a sequence default cannot number the rows already in the table",
                       formatQ(column.Name)));
  }
  if (std::optional<Value> now = evalFunctionalDefault(text)) return now;
  return parseTypedValue(text, column.Type);
}

}  // namespace

Result<StatementResult> alterAddColumn(Database& db, std::string_view table, std::string_view definition) {
  bool ifNotExists = false;
  if (std::optional<std::string_view> rest = ddlKeywordTail(definition, "IF NOT EXISTS")) {
    ifNotExists = true;
    definition = trimWhiteSpace(*rest);
  }
  KVX_ASSIGN(AddedColumn added, readAddedColumn(definition));
  Column& column = added.column;
  StatementResult result = StatementResult::exec(0);
  if (ifNotExists) {
    for (const ColumnInfo& info : db.GetColumns(table)) {
      if (!sameColumnName(info.Name, column.Name)) continue;
      result.set("notice", Value("column already existed"));
      return result;
    }
  }

  // Writers hold the write slot around this statement, so the count cannot change before the
  // column is there.
  const bool hasRows = db.TableRowCount(table) > 0;
  std::optional<Value> fill;
  if (hasRows) {
    KVX_ASSIGN(fill, existingRowsValue(column));
    if (column.NotNull && !fill) {
      return fail(errorf("column {} of table {} contains null values", formatQ(column.Name), table));
    }
  }
  const std::string name = column.Name;
  KVX_TRY(db.catalog().AddColumn(table, column));
  // Either the column is there as the statement describes it, or it is not there at all.
  auto takeBack = [&](const Error& why) -> Result<StatementResult> {
    (void)db.catalog().DropColumn(table, name);
    return fail(why);
  };
  if (fill) {
    Row set;
    set.set(name, *fill);
    if (Result<int64_t> filled = db.UpdateWhere(table, [](const Row&) { return true; }, set); !filled) {
      return takeBack(filled.error());
    }
  }
  if (added.unique) {
    if (Status built = db.CreateIndexCols(table, {name}, true); !built) return takeBack(built.error());
  }
  result.set("altered", Value(table));
  if (added.unenforced) result.set("notice", Value("constraint accepted (not enforced)"));
  return result;
}

}  // namespace korvex
