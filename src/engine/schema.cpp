/*
 * Converts the schema metadata types to and from JSON, and holds a few schema lookups: foreign-key
 * column lists, the key column, column-name matching and index registry keys. The writers emit
 * fixed keys through JsonWriter and leave out false flags and empty optional fields. The readers
 * walk an object's members with schemaForEachMember, send each key to a small typed reader and
 * ignore unknown keys. A JSON null leaves the target as it was, except for lists and optional
 * strings, which it clears. Type and range errors come from jsonTypeError, which names a dotted
 * field path.
 */
#include "engine/schema.h"

#include <algorithm>
#include <limits>

#include <boost/json/value.hpp>

#include "base/gofmt.h"
#include "base/json_writer.h"
#include "base/unicode_case.h"

namespace korvex {
namespace {

// How a JSON value is named in type errors; a number shows its text, as range errors need it.
std::string schemaJsonKindText(const boost::json::value& v) {
  // Each number kind shows its own value so that a range error can show it: -1 read into a uint32
  // field reads as "number -1". A double is written in JSON form first, and appendFloatV is used
  // when appendFloatJson returns false.
  switch (v.kind()) {
    case boost::json::kind::string: return "string";
    case boost::json::kind::bool_: return "bool";
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
    case boost::json::kind::null: return "null";
    case boost::json::kind::int64: return "number " + std::to_string(v.get_int64());
    case boost::json::kind::uint64: return "number " + std::to_string(v.get_uint64());
    case boost::json::kind::double_: {
      std::string out = "number ";
      if (!appendFloatJson(out, v.get_double())) appendFloatV(out, v.get_double());
      return out;
    }
  }
  // boost::json has exactly the eight kinds handled above, so this line is only a fallback for a
  // kind outside them.
  return "value";
}

Status schemaReadString(const boost::json::value& v, std::string& out, std::string_view path) {
  // A null field keeps whatever the target held, so a null field and a missing one read alike.
  if (v.is_null()) return {};
  if (!v.is_string()) return fail(jsonTypeError(v, path, "string"));
  out.assign(v.get_string().data(), v.get_string().size());
  return {};
}

Status schemaReadOptString(const boost::json::value& v, std::optional<std::string>& out,
                           std::string_view path) {
  // Unlike the plain readers, null clears an optional string, so an explicit null default reads
  // back as no default at all.
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_string()) return fail(jsonTypeError(v, path, "string"));
  out.emplace(v.get_string().data(), v.get_string().size());
  return {};
}

Status schemaReadBool(const boost::json::value& v, bool& out, std::string_view path) {
  if (v.is_null()) return {};
  if (!v.is_bool()) return fail(jsonTypeError(v, path, "bool"));
  out = v.get_bool();
  return {};
}

Status schemaReadInt64(const boost::json::value& v, int64_t& out, std::string_view path) {
  if (v.is_null()) return {};
  if (v.is_int64()) {
    out = v.get_int64();
    return {};
  }
  // A uint64 kind only holds values above the int64 range; a double is a fraction or an exponent
  // form, which an integer field does not take either.
  return fail(jsonTypeError(v, path, "int64"));
}

// Accepts a non-negative int64 or a uint64 and caps it at max, so one routine serves the uint32
// and uint64 fields. A negative number, a double and a value above max all give the same type
// error: 4294967296 read into a uint32 field reports "number 4294967296 … of type uint32".
Status schemaReadUnsigned(const boost::json::value& v, uint64_t& out, uint64_t max,
                          std::string_view path, std::string_view type) {
  if (v.is_null()) return {};
  uint64_t u;
  if (v.is_int64() && v.get_int64() >= 0) {
    u = static_cast<uint64_t>(v.get_int64());
  } else if (v.is_uint64()) {
    u = v.get_uint64();
  } else {
    return fail(jsonTypeError(v, path, type));
  }
  // out is assigned only after both checks pass, so a failing field leaves the target unchanged.
  if (u > max) return fail(jsonTypeError(v, path, type));
  out = u;
  return {};
}

Status schemaReadStringList(const boost::json::value& v, std::vector<std::string>& out,
                            std::string_view path) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (!v.is_array()) return fail(jsonTypeError(v, path, "[]string"));
  const auto& arr = v.get_array();
  // Resizing to the array's length drops the old entries. A null element reads as an empty string,
  // because schemaReadString leaves the fresh element alone. A non-string element fails with the
  // list's path and no element index.
  out.assign(arr.size(), std::string());
  for (size_t i = 0; i < arr.size(); ++i) KVX_TRY(schemaReadString(arr[i], out[i], path));
  return {};
}

template <class T>
Status schemaReadList(const boost::json::value& v, std::vector<T>& out, std::string_view path,
                      std::string_view type) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (!v.is_array()) return fail(jsonTypeError(v, path, type));
  const auto& arr = v.get_array();
  // Each element starts from T{}, so the keys an element omits keep their defaults rather than
  // values from earlier contents.
  out.assign(arr.size(), T{});
  for (size_t i = 0; i < arr.size(); ++i) KVX_TRY(readJson(arr[i], out[i], path));
  return {};
}

// Walks the members of an object (null: nothing to do), calling `field(key, value, path)` for each.
template <class Field>
Status schemaForEachMember(const boost::json::value& v, std::string_view path,
                           std::string_view type, Field&& field) {
  if (v.is_null()) return {};
  if (!v.is_object()) return fail(jsonTypeError(v, path, type));
  for (const auto& member : v.get_object()) {
    std::string_view key(member.key().data(), member.key().size());
    // The member's path appends its key after a dot: path "columns" and key "name" give
    // "columns.name". Unknown keys still reach the callback, which skips them.
    KVX_TRY(field(key, member.value(), jsonFieldPath(path, key)));
  }
  return {};
}

void schemaWriteStringList(JsonWriter& w, const std::vector<std::string>& list) {
  w.beginArray();
  for (const auto& s : list) w.string(s);
  w.endArray();
}

}  // namespace

// The list form wins; a single Column becomes a one-element list, and a key with neither gives an
// empty list.
std::vector<std::string> FKDef::ChildColumns() const {
  if (!Columns.empty()) return Columns;
  if (!Column.empty()) return {Column};
  return {};
}

std::vector<std::string> FKDef::ParentColumns() const {
  if (!RefColumns.empty()) return RefColumns;
  if (!RefColumn.empty()) return {RefColumn};
  return {};
}

// Only the exact hidden name counts: no case folding is applied here, unlike in sameColumnName.
bool IsHiddenColumn(std::string_view name) { return name == kHiddenRowIdColumn; }

bool hasHiddenKeyColumn(const TableSchema& schema) {
  return std::any_of(schema.Columns.begin(), schema.Columns.end(), [](const Column& c) { return IsHiddenColumn(c.Name); });
}

// Names are the same when they are equal as given, equal after lower-casing, or equal after
// upper-casing.
bool sameColumnName(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return toLowerUnicode(a) == toLowerUnicode(b) || toUpperUnicode(a) == toUpperUnicode(b);
}

// Returns the first match, so of two columns that differ only in case the earlier one wins.
// Returns null when no column matches.
const Column* findColumnByName(const TableSchema& schema, std::string_view name) {
  for (const Column& c : schema.Columns) {
    if (sameColumnName(c.Name, name)) return &c;
  }
  return nullptr;
}

// Falls back to the first column when none is flagged as the key, and to "id" for a schema with no
// columns. The view points into the schema's column name, so it lives only as long as the schema
// does.
std::string_view findPK(const TableSchema& schema) {
  for (const auto& c : schema.Columns) {
    if (c.PrimaryKey) return c.Name;
  }
  if (!schema.Columns.empty()) return schema.Columns.front().Name;
  return "id";
}

// A single-column index is keyed by its column. A composite one joins its columns with "__", so a
// and b give "a__b". An index that sets Column is keyed by Column alone.
std::string indexRegistryKey(const IndexMeta& meta) {
  if (!meta.Column.empty()) return meta.Column;
  std::string key;
  for (size_t i = 0; i < meta.Columns.size(); ++i) {
    if (i > 0) key += "__";
    key += meta.Columns[i];
  }
  return key;
}

// ---- writers ----

void writeJson(JsonWriter& w, const Column& c) {
  // Name and type are always written. The flags and optional fields appear only when set, so
  // reading the document back leaves them as the target already held them.
  w.beginObject();
  w.key("name");
  w.string(c.Name);
  w.key("type");
  w.string(c.Type);
  if (c.PrimaryKey) {
    w.key("primary_key");
    w.boolean(true);
  }
  if (c.NotNull) {
    w.key("not_null");
    w.boolean(true);
  }
  if (c.AutoInc) {
    w.key("auto_inc");
    w.boolean(true);
  }
  if (c.Indexed) {
    w.key("indexed");
    w.boolean(true);
  }
  // Default is optional: an empty-string default is still written, and only an absent one is left
  // out.
  if (c.Default) {
    w.key("default");
    w.string(*c.Default);
  }
  if (!c.DisplayName.empty()) {
    w.key("display_name");
    w.string(c.DisplayName);
  }
  w.endObject();
}

void writeJson(JsonWriter& w, const CheckDef& c) {
  w.beginObject();
  if (!c.Name.empty()) {
    w.key("name");
    w.string(c.Name);
  }
  w.key("expr");
  w.string(c.Expr);
  w.endObject();
}

void writeJson(JsonWriter& w, const FKDef& fk) {
  w.beginObject();
  if (!fk.Name.empty()) {
    w.key("name");
    w.string(fk.Name);
  }
  // column and ref_column are always written, even when empty, while the list forms appear only
  // when non-empty. ChildColumns and ParentColumns choose between the two forms.
  w.key("column");
  w.string(fk.Column);
  if (!fk.Columns.empty()) {
    w.key("columns");
    schemaWriteStringList(w, fk.Columns);
  }
  w.key("ref_table");
  w.string(fk.RefTable);
  w.key("ref_column");
  w.string(fk.RefColumn);
  if (!fk.RefColumns.empty()) {
    w.key("ref_columns");
    schemaWriteStringList(w, fk.RefColumns);
  }
  if (!fk.OnDelete.empty()) {
    w.key("on_delete");
    w.string(fk.OnDelete);
  }
  w.endObject();
}

void writeJson(JsonWriter& w, const TableSchema& s) {
  w.beginObject();
  w.key("name");
  w.string(s.Name);
  w.key("columns");
  w.beginArray();
  for (const auto& c : s.Columns) writeJson(w, c);
  w.endArray();
  if (!s.Checks.empty()) {
    w.key("checks");
    w.beginArray();
    for (const auto& c : s.Checks) writeJson(w, c);
    w.endArray();
  }
  if (!s.ForeignKeys.empty()) {
    w.key("foreign_keys");
    w.beginArray();
    for (const auto& fk : s.ForeignKeys) writeJson(w, fk);
    w.endArray();
  }
  w.endObject();
}

void writeJson(JsonWriter& w, const IndexMeta& m) {
  w.beginObject();
  w.key("name");
  w.string(m.Name);
  w.key("table");
  w.string(m.Table);
  w.key("column");
  w.string(m.Column);
  if (!m.Columns.empty()) {
    w.key("columns");
    schemaWriteStringList(w, m.Columns);
  }
  // The root is read back through readJsonField, whose overload follows the type of RootID.
  w.key("root_id");
  w.uint64(m.RootID);
  if (m.Unique) {
    w.key("unique");
    w.boolean(true);
  }
  // A zero KeyVersion is not written, so reading such a document leaves the target's own value for
  // it.
  if (m.KeyVersion != 0) {
    w.key("key_version");
    w.int64(m.KeyVersion);
  }
  w.endObject();
}

void writeJson(JsonWriter& w, const SequenceMeta& s) {
  w.beginObject();
  w.key("name");
  w.string(s.Name);
  w.key("last_value");
  w.int64(s.LastValue);
  w.key("increment");
  w.int64(s.Increment);
  w.key("start_val");
  w.int64(s.StartVal);
  w.key("is_called");
  w.boolean(s.IsCalled);
  w.endObject();
}

void writeJson(JsonWriter& w, const ColumnInfo& c) {
  w.beginObject();
  w.key("cid");
  w.int64(c.CID);
  w.key("name");
  w.string(c.Name);
  w.key("type");
  w.string(c.Type);
  w.key("notnull");
  w.int64(c.NotNull);
  w.key("pk");
  w.int64(c.PK);
  w.key("auto_inc");
  w.boolean(c.AutoInc);
  w.key("indexed");
  w.boolean(c.Indexed);
  if (!c.DisplayName.empty()) {
    w.key("display_name");
    w.string(c.DisplayName);
  }
  w.endObject();
}

// ---- readers ----

std::string jsonFieldPath(std::string_view path, std::string_view key) {
  // An empty path gives the bare key, so "" and "name" give "name".
  std::string out;
  out.reserve(path.size() + 1 + key.size());
  out.append(path);
  if (!path.empty()) out += '.';
  out.append(key);
  return out;
}

// With an empty path the message names a value instead of a field: a string given for a whole
// TableSchema reads "json: cannot unmarshal string into value of type TableSchema".
Error jsonTypeError(const boost::json::value& v, std::string_view path, std::string_view type) {
  std::string text = "json: cannot unmarshal " + schemaJsonKindText(v);
  if (path.empty()) {
    text += " into value";
  } else {
    text += " into field ";
    text.append(path);
  }
  text += " of type ";
  text.append(type);
  return Error(std::move(text));
}

// Starting from the current value means a null field, which schemaReadUnsigned skips, writes that
// value back unchanged. The cast cannot truncate because the cap is the uint32 maximum.
Status readJsonField(const boost::json::value& v, uint32_t& out, std::string_view path) {
  uint64_t u = out;
  KVX_TRY(schemaReadUnsigned(v, u, std::numeric_limits<uint32_t>::max(), path, "uint32"));
  out = static_cast<uint32_t>(u);
  return {};
}

// With the uint64 maximum as the cap, only the kind check can fail here.
Status readJsonField(const boost::json::value& v, uint64_t& out, std::string_view path) {
  return schemaReadUnsigned(v, out, std::numeric_limits<uint64_t>::max(), path, "uint64");
}

// Keys are matched case-sensitively, and unknown keys are skipped without error, so documents with
// extra fields still load.
Status readJson(const boost::json::value& v, Column& out, std::string_view path) {
  return schemaForEachMember(v, path, "Column",
                             [&](std::string_view key, const boost::json::value& m,
                                 const std::string& p) -> Status {
    if (key == "name") return schemaReadString(m, out.Name, p);
    if (key == "type") return schemaReadString(m, out.Type, p);
    if (key == "primary_key") return schemaReadBool(m, out.PrimaryKey, p);
    if (key == "not_null") return schemaReadBool(m, out.NotNull, p);
    if (key == "auto_inc") return schemaReadBool(m, out.AutoInc, p);
    if (key == "indexed") return schemaReadBool(m, out.Indexed, p);
    if (key == "default") return schemaReadOptString(m, out.Default, p);
    if (key == "display_name") return schemaReadString(m, out.DisplayName, p);
    return {};
  });
}

Status readJson(const boost::json::value& v, CheckDef& out, std::string_view path) {
  return schemaForEachMember(v, path, "CheckDef",
                             [&](std::string_view key, const boost::json::value& m,
                                 const std::string& p) -> Status {
    if (key == "name") return schemaReadString(m, out.Name, p);
    if (key == "expr") return schemaReadString(m, out.Expr, p);
    return {};
  });
}

Status readJson(const boost::json::value& v, FKDef& out, std::string_view path) {
  return schemaForEachMember(v, path, "FKDef",
                             [&](std::string_view key, const boost::json::value& m,
                                 const std::string& p) -> Status {
    if (key == "name") return schemaReadString(m, out.Name, p);
    if (key == "column") return schemaReadString(m, out.Column, p);
    if (key == "columns") return schemaReadStringList(m, out.Columns, p);
    if (key == "ref_table") return schemaReadString(m, out.RefTable, p);
    if (key == "ref_column") return schemaReadString(m, out.RefColumn, p);
    if (key == "ref_columns") return schemaReadStringList(m, out.RefColumns, p);
    if (key == "on_delete") return schemaReadString(m, out.OnDelete, p);
    return {};
  });
}

Status readJson(const boost::json::value& v, TableSchema& out, std::string_view path) {
  return schemaForEachMember(v, path, "TableSchema",
                             [&](std::string_view key, const boost::json::value& m,
                                 const std::string& p) -> Status {
    if (key == "name") return schemaReadString(m, out.Name, p);
    // A null list clears the columns. Each element goes to the Column reader with the path
    // "columns", so an error names, for example, "field columns.name of type string".
    if (key == "columns") return schemaReadList(m, out.Columns, p, "[]Column");
    if (key == "checks") return schemaReadList(m, out.Checks, p, "[]CheckDef");
    if (key == "foreign_keys") return schemaReadList(m, out.ForeignKeys, p, "[]FKDef");
    return {};
  });
}

Status readJson(const boost::json::value& v, IndexMeta& out, std::string_view path) {
  return schemaForEachMember(v, path, "IndexMeta",
                             [&](std::string_view key, const boost::json::value& m,
                                 const std::string& p) -> Status {
    if (key == "name") return schemaReadString(m, out.Name, p);
    if (key == "table") return schemaReadString(m, out.Table, p);
    if (key == "column") return schemaReadString(m, out.Column, p);
    if (key == "columns") return schemaReadStringList(m, out.Columns, p);
    if (key == "root_id") return readJsonField(m, out.RootID, p);
    if (key == "unique") return schemaReadBool(m, out.Unique, p);
    // key_version must be an int64 kind: 1.0 parses as a double and is refused.
    if (key == "key_version") return schemaReadInt64(m, out.KeyVersion, p);
    return {};
  });
}

Status readJson(const boost::json::value& v, SequenceMeta& out, std::string_view path) {
  return schemaForEachMember(v, path, "SequenceMeta",
                             [&](std::string_view key, const boost::json::value& m,
                                 const std::string& p) -> Status {
    if (key == "name") return schemaReadString(m, out.Name, p);
    // The counters are read as signed, so a negative increment is accepted, while a number above
    // the int64 range arrives as uint64 and fails.
    if (key == "last_value") return schemaReadInt64(m, out.LastValue, p);
    if (key == "increment") return schemaReadInt64(m, out.Increment, p);
    if (key == "start_val") return schemaReadInt64(m, out.StartVal, p);
    if (key == "is_called") return schemaReadBool(m, out.IsCalled, p);
    return {};
  });
}

}  // namespace korvex
