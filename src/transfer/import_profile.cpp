/*
 * Decodes import profiles and their column mappings from JSON, writes them back, and applies a
 * profile to one source row. Decoding goes through the small read helpers, which look keys up
 * without regard to case, leave the field's default on a missing or null key, and fail with a
 * message naming the record and field on a value of the wrong kind. Writing leaves out empty
 * strings, false flags and a zero row limit, but always writes target_table and column_mappings
 * (null when absent). applyProfile runs the row filters, then each mapping in order: source value,
 * default, required check, transform.
 */
#include "transfer/import_profile.h"

#include "base/json_read.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "sql/expr/expr_parser.h"
#include "sql/stmt/insert.h"

namespace korvex {

// The exact name is tried first, then its lower-cased form (buf holds that text when lowering has
// to build it). A name found under neither gives the address of the member null_, so callers never
// get nullptr. For example, "Email" finds a key "email" when the row has no "Email".
const Value* SourceColumns::find(std::string_view name) const {
  if (const Value* v = row_.get(name)) return v;
  std::string buf;
  if (const Value* v = row_.get(lowerUnicodeView(name, buf))) return v;
  return &null_;
}

namespace {

// ---- decoding ----

Error fieldError(std::string_view record, std::string_view field, const boost::json::value& v, std::string_view type) {
  // For example: "cannot unmarshal <kind> into field ImportProfile.max_rows of type int".
  return Error("cannot unmarshal " + std::string(jsonKindName(v)) + " into field " + std::string(record) + "." +
               std::string(field) + " of type " + std::string(type));
}

// A missing or null key leaves `out` untouched, so the field keeps whatever default it already
// holds; readBool and readInt follow the same rule.
Status readString(const boost::json::object& o, std::string_view record, std::string_view key, std::string& out) {
  const boost::json::value* v = findMemberFold(o, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) return fail(fieldError(record, key, *v, "string"));
  out = v->get_string();
  return {};
}

Status readBool(const boost::json::object& o, std::string_view record, std::string_view key, bool& out) {
  const boost::json::value* v = findMemberFold(o, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_bool()) return fail(fieldError(record, key, *v, "bool"));
  out = v->get_bool();
  return {};
}

Status readInt(const boost::json::object& o, std::string_view record, std::string_view key, int64_t& out) {
  const boost::json::value* v = findMemberFold(o, key);
  if (v == nullptr || v->is_null()) return {};
  if (v->is_int64()) {
    out = v->get_int64();
    return {};
  }
  std::optional<double> d = jsonNumber(*v);
  // A number that is not an int64 is taken only when it is whole: it is cast to int64 and back and
  // must compare equal. So 3.0 gives 3, while 3.5 or a value jsonNumber cannot read fails as "of
  // type int".
  if (!d || *d != static_cast<double>(static_cast<int64_t>(*d))) return fail(fieldError(record, key, *v, "int"));
  out = static_cast<int64_t>(*d);
  return {};
}

// A missing or null key yields nullopt, which the profile keeps apart from an empty array.
// Elements are decoded in order, and the first element that fails ends the read with its error.
Result<std::optional<std::vector<ColumnMapping>>> readMappings(const boost::json::object& o, std::string_view key) {
  const boost::json::value* v = findMemberFold(o, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_array()) return fail(fieldError("ImportProfile", key, *v, "[]ColumnMapping"));
  std::vector<ColumnMapping> out;
  for (const auto& e : v->get_array()) {
    KVX_ASSIGN(ColumnMapping m, columnMappingFromJson(e));
    out.push_back(std::move(m));
  }
  return std::optional<std::vector<ColumnMapping>>(std::move(out));
}

// ---- applying ----


// The source columns, except that `value` names the mapped value reached so far.
class TransformColumns final : public ColumnResolver {
 public:
  TransformColumns(const SourceColumns& source, const Value& value) : source_(source), value_(value) {}
  // The match is exact and case-sensitive, so only "value" is redirected; every other name goes
  // through the source lookup.
  const Value* find(std::string_view name) const override {
    return name == "value" ? &value_ : source_.find(name);
  }

 private:
  // Both members are references, so a scope must not outlive the row and the value; applyProfile
  // builds one per mapping and drops it right after evaluation.
  const SourceColumns& source_;
  const Value& value_;
};

}  // namespace

Result<ColumnMapping> columnMappingFromJson(const boost::json::value& v) {
  ColumnMapping m;
  // A null mapping decodes to an all-default mapping, not an error.
  if (v.is_null()) return m;
  if (!v.is_object()) return fail(Error("cannot unmarshal " + std::string(jsonKindName(v)) + " into ColumnMapping"));
  const auto& o = v.get_object();
  constexpr std::string_view kRecord = "ColumnMapping";
  KVX_TRY(readString(o, kRecord, "source_col", m.sourceCol));
  KVX_TRY(readString(o, kRecord, "target_col", m.targetCol));
  KVX_TRY(readString(o, kRecord, "transform_expr", m.transformExpr));
  KVX_TRY(readBool(o, kRecord, "required", m.required));
  KVX_TRY(readString(o, kRecord, "default_value", m.defaultValue));
  return m;
}

Result<ImportProfile> importProfileFromJson(const boost::json::value& v) {
  ImportProfile p;
  // A null document likewise gives a default profile.
  if (v.is_null()) return p;
  if (!v.is_object()) return fail(Error("cannot unmarshal " + std::string(jsonKindName(v)) + " into ImportProfile"));
  const auto& o = v.get_object();
  constexpr std::string_view kRecord = "ImportProfile";
  KVX_TRY(readString(o, kRecord, "name", p.name));
  KVX_TRY(readString(o, kRecord, "target_table", p.targetTable));
  KVX_ASSIGN(p.columnMappings, readMappings(o, "column_mappings"));
  // Null elements become empty strings, which applyProfile skips after trimming; any other element
  // that is not a string is an error naming row_filters.
  if (const boost::json::value* f = findMemberFold(o, "row_filters"); f != nullptr && !f->is_null()) {
    if (!f->is_array()) return fail(fieldError(kRecord, "row_filters", *f, "[]string"));
    for (const auto& e : f->get_array()) {
      if (!e.is_string() && !e.is_null()) return fail(fieldError(kRecord, "row_filters", e, "string"));
      p.rowFilters.emplace_back(e.is_string() ? std::string_view(e.get_string()) : std::string_view());
    }
  }
  KVX_TRY(readString(o, kRecord, "on_duplicate", p.onDuplicate));
  KVX_TRY(readBool(o, kRecord, "embed_on_import", p.embedOnImport));
  KVX_TRY(readString(o, kRecord, "embed_text_expr", p.embedTextExpr));
  KVX_TRY(readInt(o, kRecord, "max_rows", p.maxRows));
  KVX_TRY(readBool(o, kRecord, "dry_run", p.dryRun));
  // The AI suggestions are a plain vector, so absent, null and empty all read back as an empty
  // list.
  KVX_ASSIGN(std::optional<std::vector<ColumnMapping>> ai, readMappings(o, "ai_suggested_mappings"));
  if (ai) p.aiSuggestedMappings = std::move(*ai);
  KVX_TRY(readString(o, kRecord, "ai_prompt_override", p.aiPromptOverride));
  KVX_TRY(readString(o, kRecord, "ai_model_hint", p.aiModelHint));
  return p;
}

// source_col and target_col are written even when empty. The other fields appear only when set,
// and decoding that output restores their defaults.
void writeColumnMapping(JsonWriter& w, const ColumnMapping& m) {
  w.beginObject();
  w.key("source_col");
  w.string(m.sourceCol);
  w.key("target_col");
  w.string(m.targetCol);
  if (!m.transformExpr.empty()) {
    w.key("transform_expr");
    w.string(m.transformExpr);
  }
  if (m.required) {
    w.key("required");
    w.boolean(true);
  }
  if (!m.defaultValue.empty()) {
    w.key("default_value");
    w.string(m.defaultValue);
  }
  w.endObject();
}

void writeImportProfile(JsonWriter& w, const ImportProfile& p) {
  auto text = [&w](std::string_view key, const std::string& value) {
    if (value.empty()) return;
    w.key(key);
    w.string(value);
  };
  auto mappings = [&w](const std::vector<ColumnMapping>& list) {
    w.beginArray();
    for (const ColumnMapping& m : list) writeColumnMapping(w, m);
    w.endArray();
  };
  w.beginObject();
  text("name", p.name);
  w.key("target_table");
  w.string(p.targetTable);
  w.key("column_mappings");
  // Writing null here keeps "absent" distinct from an empty list when the profile is read back.
  if (p.columnMappings) {
    mappings(*p.columnMappings);
  } else {
    w.null();
  }
  if (!p.rowFilters.empty()) {
    w.key("row_filters");
    w.beginArray();
    for (const std::string& f : p.rowFilters) w.string(f);
    w.endArray();
  }
  text("on_duplicate", p.onDuplicate);
  if (p.embedOnImport) {
    w.key("embed_on_import");
    w.boolean(true);
  }
  text("embed_text_expr", p.embedTextExpr);
  // Only zero is left out, so a negative limit is written and reads back as sent.
  if (p.maxRows != 0) {
    w.key("max_rows");
    w.int64(p.maxRows);
  }
  if (p.dryRun) {
    w.key("dry_run");
    w.boolean(true);
  }
  if (!p.aiSuggestedMappings.empty()) {
    w.key("ai_suggested_mappings");
    mappings(p.aiSuggestedMappings);
  }
  text("ai_prompt_override", p.aiPromptOverride);
  text("ai_model_hint", p.aiModelHint);
  w.endObject();
}

// Filters run first and are parsed again for each row; the first false one returns an empty
// optional before any mapping is done.
Result<std::optional<Row>> applyProfile(const Row& source, const ImportProfile& profile) {
  const SourceColumns columns(source);
  for (const std::string& filter : profile.rowFilters) {
    const std::string_view text = trimWhiteSpace(filter);
    if (text.empty()) continue;
    Result<ExprPtr> expr = parseExpression(text);
    if (!expr) return fail(wrap("row filter " + formatQ(text), expr.error()));
    if (!exprTruthy((*expr)->eval(columns))) return std::optional<Row>();
  }
  Row out;
  // With no mappings the result is an empty row, not a copy of the source.
  if (!profile.columnMappings) return std::optional<Row>(std::move(out));
  for (const ColumnMapping& m : *profile.columnMappings) {
    Value value;
    // An empty sourceCol leaves the value null, so only the default or the transform can supply
    // one.
    if (!m.sourceCol.empty()) value = *columns.find(m.sourceCol);
    if (value.isNull() && !m.defaultValue.empty()) {
      Result<Value> literal = parseInsertLiteral(m.defaultValue);
      // A default that cannot be read stays its text, as a plain word would.
      value = literal ? std::move(*literal) : Value(m.defaultValue);
    }
    // The check comes after the default and before the transform. For example, a required mapping
    // with a null source and default "0" passes, while one with no default fails even if its
    // transform would yield a value.
    if (value.isNull() && m.required) return fail(Error("required column " + formatQ(m.targetCol) + " is null"));
    if (!m.transformExpr.empty()) {
      Result<ExprPtr> expr = parseExpression(m.transformExpr);
      if (!expr) return fail(wrap("transform " + formatQ(m.transformExpr), expr.error()));
      // Inside the transform, a source column literally named "value" is hidden by the value
      // reached so far.
      const TransformColumns scope(columns, value);
      value = (*expr)->eval(scope);
    }
    out.set(m.targetCol, std::move(value));
  }
  return std::optional<Row>(std::move(out));
}

}  // namespace korvex
