// Schema records shared by the whole system: tables, columns, constraints, indexes, sequences and
// the column listing. They carry no behaviour beyond a few derived facts (key column, foreign-key
// column lists, index registry key); the same records are the catalog's JSON and the bodies of
// several data-API replies and requests, so each has a JSON writer and reader here.
//
// JSON layout: members in field order; optional members are left out when their field is false,
// zero, empty or absent (each field's comment says which). Readers accept any member order, ignore
// members the record does not have, treat a JSON null as "leave the field as it is" (an absent
// list or default), and fail with a type error for a value of the wrong JSON kind or range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace boost::json {
class value;
}

namespace korvex {

class JsonWriter;

// A column's type word. The engine interprets the four words below (exact bytes, upper case);
// any other word is kept as given and treated as text where a type is needed.
using ColumnType = std::string;
inline constexpr std::string_view kTypeInt = "INT";
inline constexpr std::string_view kTypeFloat = "FLOAT";
inline constexpr std::string_view kTypeBool = "BOOL";
inline constexpr std::string_view kTypeText = "TEXT";

// The hidden key column that table creation adds to a table without a primary key.
inline constexpr std::string_view kHiddenRowIdColumn = "_rowid_";

struct Column {
  std::string Name;                    // "name"
  ColumnType Type;                     // "type"
  bool PrimaryKey = false;             // "primary_key", omitted when false
  bool NotNull = false;                // "not_null", omitted when false
  bool AutoInc = false;                // "auto_inc", omitted when false
  bool Indexed = false;                // "indexed", omitted when false
  std::optional<std::string> Default;  // "default", omitted when absent (an empty text is kept)
  std::string DisplayName;             // "display_name", omitted when empty
};

struct CheckDef {
  std::string Name;  // "name", omitted when empty
  std::string Expr;  // "expr"
};

struct FKDef {
  std::string Name;                     // "name", omitted when empty
  std::string Column;                   // "column" (one-column key)
  std::vector<std::string> Columns;     // "columns", omitted when empty (key over several columns)
  std::string RefTable;                 // "ref_table"
  std::string RefColumn;                // "ref_column"
  std::vector<std::string> RefColumns;  // "ref_columns", omitted when empty
  std::string OnDelete;                 // "on_delete", omitted when empty

  // The referencing columns: Columns when not empty, else Column alone when not empty, else none.
  std::vector<std::string> ChildColumns() const;
  // The referenced columns: RefColumns when not empty, else RefColumn alone when not empty.
  std::vector<std::string> ParentColumns() const;
};

struct TableSchema {
  std::string Name;                    // "name"; stored lower-cased
  std::vector<Column> Columns;         // "columns"; the positional order of stored row images
  std::vector<CheckDef> Checks;        // "checks", omitted when empty
  std::vector<FKDef> ForeignKeys;      // "foreign_keys", omitted when empty
};

struct IndexMeta {
  std::string Name;                  // "name"
  std::string Table;                 // "table"
  std::string Column;                // "column"; empty for an index over several columns
  std::vector<std::string> Columns;  // "columns", omitted when empty
  uint32_t RootID = 0;               // "root_id"
  bool Unique = false;               // "unique", omitted when false
  int64_t KeyVersion = 0;            // "key_version", omitted when 0
};

struct SequenceMeta {
  std::string Name;       // "name"
  int64_t LastValue = 0;  // "last_value"
  int64_t Increment = 0;  // "increment"
  int64_t StartVal = 0;   // "start_val"
  bool IsCalled = false;  // "is_called"
};

// One entry of the column listing (written only; no member is read back).
struct ColumnInfo {
  int64_t CID = 0;          // "cid": position in the full column list, hidden column included
  std::string Name;         // "name"
  std::string Type;         // "type"
  int64_t NotNull = 0;      // "notnull": 1 or 0
  int64_t PK = 0;           // "pk": 1 or 0
  bool AutoInc = false;     // "auto_inc"
  bool Indexed = false;     // "indexed"
  std::string DisplayName;  // "display_name", omitted when empty
};

// True for the hidden key column's exact name.
bool IsHiddenColumn(std::string_view name);

// Whether the table has the hidden key column.
bool hasHiddenKeyColumn(const TableSchema& schema);

// Whether two column names name the same column. Rows find their columns ignoring letter case
// (a value given as "NAME" lands in column "name"), so names that differ only in case cannot both
// be columns of one table. Both case mappings are compared, which also equates letters with
// several lower-case forms (final and medial sigma).
bool sameColumnName(std::string_view a, std::string_view b);

// The first column whose name is the same as `name` by sameColumnName, or null.
const Column* findColumnByName(const TableSchema& schema, std::string_view name);

// The key column of a table: its first primary-key column, else its first column, else "id".
std::string_view findPK(const TableSchema& schema);

// The key under which a table registers an index: its Column, or else its Columns joined by "__".
std::string indexRegistryKey(const IndexMeta& meta);

// ---- JSON ----

void writeJson(JsonWriter& w, const Column& c);
void writeJson(JsonWriter& w, const CheckDef& c);
void writeJson(JsonWriter& w, const FKDef& fk);
void writeJson(JsonWriter& w, const TableSchema& s);
void writeJson(JsonWriter& w, const IndexMeta& m);
void writeJson(JsonWriter& w, const SequenceMeta& s);
void writeJson(JsonWriter& w, const ColumnInfo& c);

// Readers fill `out` from a parsed JSON value. `path` names the value's place in the document
// ("tables.schema", say) for the text of type errors, which read
// "json: cannot unmarshal string into field tables.schema.name of type string".
Status readJson(const boost::json::value& v, Column& out, std::string_view path = {});
Status readJson(const boost::json::value& v, CheckDef& out, std::string_view path = {});
Status readJson(const boost::json::value& v, FKDef& out, std::string_view path = {});
Status readJson(const boost::json::value& v, TableSchema& out, std::string_view path = {});
Status readJson(const boost::json::value& v, IndexMeta& out, std::string_view path = {});
Status readJson(const boost::json::value& v, SequenceMeta& out, std::string_view path = {});

// Scalar and error helpers the catalog reader shares, with the same null and error rules.
Status readJsonField(const boost::json::value& v, uint32_t& out, std::string_view path);
Status readJsonField(const boost::json::value& v, uint64_t& out, std::string_view path);
// "json: cannot unmarshal <kind of v> into field <path> of type <type>".
Error jsonTypeError(const boost::json::value& v, std::string_view path, std::string_view type);
// `path` extended by one member name.
std::string jsonFieldPath(std::string_view path, std::string_view key);

}  // namespace korvex
