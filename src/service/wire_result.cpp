/*
 * Turns a StatementResult into a WireResult and formats single values as wire text.
 * extractWireResult takes the verb from the SQL text and classifies the result as a query or a
 * command by its "type" and entries. fillQuery then moves columns and rows out of the result, or
 * builds one row from a "row" record. fillCommand instead reads counts, ids and a RETURNING value.
 * wireNumericKind and appendWireValue share isIntegralFloat, so a column typed Int only holds
 * values that print as integer digits.
 */
#include "service/wire_result.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "base/gofmt.h"
#include "base/text/trim.h"
#include "base/text/utf8.h"
#include "base/unicode_case.h"
#include "sql/text/sql_scan.h"

namespace korvex {
namespace {

// Floats at or beyond this magnitude are not sent as integer digits: the bound stays clear of
// 2^63, whose neighbouring floats would overflow a signed 64-bit reader.
constexpr double kIntegralFloatLimit = 9.2e18;

// 3.0 passes and 3.5 fails; 1e19 fails the limit; NaN and infinities fail isfinite before trunc is
// compared.
bool isIntegralFloat(double d) {
  return std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < kIntegralFloatLimit;
}

// The white-space-delimited word at the start of `s` (which starts with no white space).
std::string_view firstWord(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Whole runes are decoded, so a multi-byte white-space rune ends the word as well.
    const DecodedRune r = decodeRune(s, i);
    if (isSpaceRune(r.rune)) break;
    i += static_cast<size_t>(r.width);
  }
  return s.substr(0, i);
}

// A count or id read from a result entry. Counts and ids are whole numbers however they were
// stored: floats (numbers read back from storage) are truncated, and unsigned integers (freshly
// assigned auto-increment ids) count when they fit. Anything else gives 0.
int64_t wireInteger(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64:
      return v.int64();
    case ValueKind::Float64:
      return toInt64(v);
    case ValueKind::Uint64:
      // A uint64 above INT64_MAX, such as 2^63, gives 0 rather than wrapping to a negative id.
      return v.uint64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                 ? static_cast<int64_t>(v.uint64())
                 : 0;
    default:
      return 0;
  }
}

const Value* plainValue(const StatementResult& r, std::string_view key) {
  const ResultField* f = r.find(key);
  // An entry that holds another alternative than a Value yields nullptr, so callers treat it as
  // absent.
  return f != nullptr ? std::get_if<Value>(f) : nullptr;
}

const Row* rowEntry(const StatementResult& r, std::string_view key) {
  const ResultField* f = r.find(key);
  return f != nullptr ? std::get_if<Row>(f) : nullptr;
}

// The inserted row's id: the first of "id", "ID" and "Id" the row has decides, even when its value
// gives 0.
int64_t rowID(const Row& row) {
  for (std::string_view key : {"id", "ID", "Id"}) {
    if (const Value* v = row.get(key)) return wireInteger(*v);
  }
  return 0;
}

// The name of the first RETURNING item, as the client wrote it.
std::string returningColumnName(std::string_view sql) {
  static constexpr std::string_view kKeyword = "RETURNING";
  // A negative position means no RETURNING keyword was found. For `... RETURNING "id", name` the
  // first word is `"id",`, and trimming quotes, backticks, commas and semicolons from it leaves
  // id.
  const ptrdiff_t at = findKeywordLiteral(sql, kKeyword);
  if (at >= 0) {
    std::string_view rest = trimWhiteSpace(sql.substr(static_cast<size_t>(at) + kKeyword.size()));
    std::string_view name = trimBytes(firstWord(rest), "\"`,;");
    if (!name.empty()) return std::string(name);
  }
  return "?column?";
}

// The single row of a query that answered a record instead of rows.
ResultRow rowUnderColumns(const Row& record, const std::vector<std::string>& columns) {
  ResultRow out;
  out.reserve(columns.size());
  for (const std::string& name : columns) {
    const Value* v = record.get(name);
    // A column the record lacks gets a null Value, so the row always has exactly one value per
    // column.
    out.push_back(v != nullptr ? *v : Value());
  }
  return out;
}

void fillQuery(StatementResult& result, WireResult& out) {
  out.isQuery = true;
  if (ResultField* f = result.find("columns")) {
    // The names are moved out of the result, which is why fillQuery takes the result by non-const
    // reference.
    if (auto* names = std::get_if<std::vector<std::string>>(f)) out.columns = std::move(*names);
  }
  if (RowList* rows = result.rows()) out.rows = std::move(rows->rows);
  // A "row" record is used only when no rows were found, so an existing row list always wins over
  // it.
  if (!out.rows.empty()) return;
  const Row* record = rowEntry(result, "row");
  if (record == nullptr) return;
  if (out.columns.empty()) {
    // Without columns, the record's entry names in record order become the columns, and the row is
    // then built under them.
    for (const Row::Entry& e : *record) out.columns.push_back(e.name());
  }
  out.rows.push_back(rowUnderColumns(*record, out.columns));
}

void fillCommand(std::string_view sql, const StatementResult& result, WireResult& out) {
  if (const Value* affected = plainValue(result, "affected")) out.affected = wireInteger(*affected);
  // A "last_insert_id" entry wins over the written row's id, even when its value gives 0.
  if (const Value* id = plainValue(result, "last_insert_id")) {
    out.lastInsertID = wireInteger(*id);
  } else if (const Row* written = rowEntry(result, "row")) {
    out.lastInsertID = rowID(*written);
  }
  if (const Value* returned = plainValue(result, "returning")) {
    // The command turns into a one-column, one-row result set, while affected and lastInsertID
    // stay filled.
    out.isQuery = true;
    out.columns.push_back(returningColumnName(sql));
    out.rows.push_back(ResultRow{*returned});
  }
}

}  // namespace

std::string_view wireColumnKindName(WireColumnKind kind) {
  switch (kind) {
    case WireColumnKind::Int:
      return "int";
    case WireColumnKind::Float:
      return "float";
    case WireColumnKind::Other:
      break;
  }
  // Any kind value not listed in the switch also ends up here as "other".
  return "other";
}

WireColumnKind wireNumericKind(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64:
      return WireColumnKind::Int;
    case ValueKind::Uint64:
      return v.uint64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? WireColumnKind::Int
                                                                                         : WireColumnKind::Other;
    case ValueKind::Float64:
      return isIntegralFloat(v.float64()) ? WireColumnKind::Int : WireColumnKind::Float;
    default:
      return WireColumnKind::Other;
  }
}

std::vector<WireColumnKind> wireColumnKinds(const std::vector<std::string>& columns,
                                            const std::vector<ResultRow>& rows) {
  // Every column starts as Other, so a column with no rows or only nulls keeps that kind.
  std::vector<WireColumnKind> kinds(columns.size(), WireColumnKind::Other);
  for (size_t i = 0; i < columns.size(); ++i) {
    bool anyValue = false;
    bool anyFloat = false;
    bool anyOther = false;
    for (const ResultRow& row : rows) {
      // A row shorter than the column list counts its missing cells like nulls. For example,
      // values 1, 2.5 and 3 give Float; 1 and "a" give Other; the loop stops at the first Other
      // because nothing later can change the result.
      if (i >= row.size() || row[i].isNull()) continue;
      anyValue = true;
      const WireColumnKind k = wireNumericKind(row[i]);
      if (k == WireColumnKind::Other) {
        anyOther = true;
        break;
      }
      anyFloat = anyFloat || k == WireColumnKind::Float;
    }
    if (anyValue && !anyOther) kinds[i] = anyFloat ? WireColumnKind::Float : WireColumnKind::Int;
  }
  return kinds;
}

std::string commandVerb(std::string_view sql) {
  std::string_view s = trimWhiteSpace(sql);
  for (;;) {
    if (s.starts_with("--")) {
      const size_t eol = s.find('\n');
      if (eol == std::string_view::npos) return {};
      s = trimWhiteSpace(s.substr(eol + 1));
    } else if (s.starts_with("/*")) {
      const size_t end = s.find("*/", 2);
      if (end == std::string_view::npos) return {};
      s = trimWhiteSpace(s.substr(end + 2));
    } else {
      break;
    }
  }
  return toUpperUnicode(firstWord(s));
}

WireResult extractWireResult(std::string_view sql, std::optional<StatementResult> result) {
  WireResult out;
  out.verb = commandVerb(sql);
  if (!result) return out;

  std::optional<std::string_view> type = result->text("type");
  if (std::optional<std::string_view> notice = result->text("notice")) out.notice = std::string(*notice);
  // A missing "type" is nullopt, which compares unequal to any string, so the result is then
  // neither an exec nor a select by type.
  const bool command = type == "exec";
  // An exec result that carries both "columns" and "rows" is still treated as a query; only the
  // "row" rule is limited to non-commands.
  const bool query = type == "select" || (result->find("columns") != nullptr && result->find("rows") != nullptr) ||
                     (!command && result->find("row") != nullptr);
  if (query) {
    fillQuery(*result, out);
  } else {
    fillCommand(sql, *result, out);
  }
  return out;
}

bool appendWireValue(std::string& out, const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null:
      return false;
    case ValueKind::Bool:
      out.push_back(v.boolean() ? '1' : '0');
      return true;
    case ValueKind::Int64:
      appendSigned(out, v.int64());
      return true;
    case ValueKind::Uint64:
      appendUnsigned(out, v.uint64());
      return true;
    case ValueKind::Float64: {
      const double d = v.float64();
      if (isIntegralFloat(d)) {
        // isIntegralFloat bounds d within the signed 64-bit range, so this cast is defined.
        appendSigned(out, static_cast<int64_t>(d));  // -0.0 converts to 0
      } else if (std::isnan(d)) {
        out += "NaN";
      } else if (std::isinf(d)) {
        out += d > 0 ? "Infinity" : "-Infinity";
      } else {
        appendFloatV(out, d);
      }
      return true;
    }
    case ValueKind::Text:
      out += v.text();
      return true;
  }
  // Reached only for a kind the switch does not list; it appends nothing and answers like NULL.
  return false;
}

std::optional<std::string> wireFormatValue(const Value& v) {
  std::string out;
  if (!appendWireValue(out, v)) return std::nullopt;
  return out;
}

}  // namespace korvex
