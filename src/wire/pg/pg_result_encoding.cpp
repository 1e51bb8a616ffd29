/*
 * Encodes query results as PostgreSQL backend messages appended to an output string. Column types
 * are chosen from the values: integer, float, or text for anything else. RowDescription announces
 * those types with the client's format codes. DataRow writes each value as text, or as 8
 * big-endian bytes for int8 and float8 columns in binary format. CommandComplete carries a tag
 * built from the statement's verb. Messages whose size is known only at the end reserve four
 * length bytes and fill them in afterwards.
 */
#include "wire/pg/pg_result_encoding.h"

#include <bit>

#include <fmt/format.h>

#include "wire/pg/pg_bind_args.h"
#include "wire/pg/pg_conn.h"
#include "wire/pg/pg_messages.h"

namespace korvex::pgwire {
namespace {

// Starts a message whose length is filled in by finishMessage; returns where the length goes.
size_t startPgMessage(std::string& out, char type) {
  out.push_back(type);
  // The returned offset is just past the type byte. The message length covers its own four bytes
  // and the body, not the type byte.
  const size_t at = out.size();
  out.append(4, '\0');
  return at;
}

void finishPgMessage(std::string& out, size_t lengthAt) {
  // The length counts its own four bytes: a CommandComplete for "OK" has 4 + 3 = 7.
  const auto length = static_cast<uint32_t>(out.size() - lengthAt);
  for (int k = 0; k < 4; ++k) out[lengthAt + k] = static_cast<char>((length >> (24 - 8 * k)) & 0xff);
}

void putPgUint64(std::string& out, uint64_t v) {
  // Most significant byte first, as PostgreSQL's binary int8 and float8 are laid out.
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

int64_t pgIntegerOf(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64: return v.int64();
    case ValueKind::Uint64: return static_cast<int64_t>(v.uint64());
    // A Float64 is truncated toward zero, so 3.9 gives 3. Kinds other than these three give 0.
    case ValueKind::Float64: return static_cast<int64_t>(v.float64());
    default: return 0;
  }
}

double pgFloatOf(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64: return static_cast<double>(v.int64());
    case ValueKind::Uint64: return static_cast<double>(v.uint64());
    case ValueKind::Float64: return v.float64();
    default: return 0;
  }
}

// One value of a DataRow: its Int32 length, then its bytes.
void appendPgField(std::string& out, const Value& v, uint32_t typeOID, bool binary) {
  if (v.isNull()) {
    // NULL is the length -1 with no bytes after it.
    putInt32(out, -1);
    return;
  }
  const size_t lengthAt = out.size();
  out.append(4, '\0');
  // Binary format changes only int8 and float8 columns. A binary-format column of any other type
  // is still written as text.
  if (binary && typeOID == kPgOidInt8) {
    putPgUint64(out, static_cast<uint64_t>(pgIntegerOf(v)));
  } else if (binary && typeOID == kPgOidFloat8) {
    // The double's bit pattern is sent as it is.
    putPgUint64(out, std::bit_cast<uint64_t>(pgFloatOf(v)));
  } else if (v.kind() == ValueKind::Bool) {
    // PostgreSQL's text form of a boolean: psql reads the catalog's flags (not null, superuser)
    // as true only when they are "t".
    out.push_back(v.boolean() ? 't' : 'f');
  } else {
    appendWireValue(out, v);
  }
  // Unlike a message length, a field length excludes its own four bytes.
  const auto length = static_cast<uint32_t>(out.size() - lengthAt - 4);
  for (int k = 0; k < 4; ++k) out[lengthAt + k] = static_cast<char>((length >> (24 - 8 * k)) & 0xff);
}

}  // namespace

uint32_t pgTypeOID(WireColumnKind kind) {
  switch (kind) {
    case WireColumnKind::Int: return kPgOidInt8;
    case WireColumnKind::Float: return kPgOidFloat8;
    case WireColumnKind::Other: break;
  }
  // Every kind other than Int or Float is announced as text.
  return kPgOidText;
}

// 8 for the fixed-width int8 and float8; -1 marks a variable-length type.
int16_t pgTypeSize(uint32_t typeOID) { return typeOID == kPgOidInt8 || typeOID == kPgOidFloat8 ? 8 : -1; }

std::vector<PgColumn> pgColumnsOf(const std::vector<std::string>& names, const std::vector<ResultRow>& rows) {
  const std::vector<WireColumnKind> kinds = wireColumnKinds(names, rows);
  std::vector<PgColumn> columns;
  columns.reserve(names.size());
  // wireColumnKinds derives one kind per name from the rows; each becomes that column's type OID.
  for (size_t i = 0; i < names.size(); ++i) columns.push_back({names[i], pgTypeOID(kinds[i])});
  return columns;
}

bool pgKindFitsType(WireColumnKind kind, uint32_t typeOID) {
  switch (typeOID) {
    case kPgOidInt8: return kind == WireColumnKind::Int;
    // float8 also takes integers, which pgFloatOf converts. Any type other than int8 or float8
    // accepts every kind.
    case kPgOidFloat8: return kind == WireColumnKind::Int || kind == WireColumnKind::Float;
    default: return true;
  }
}

std::string pgCommandTag(std::string_view verb, bool isQuery, size_t rows, int64_t affected) {
  // A write that returns rows (RETURNING) counts the rows it returns, as PostgreSQL does.
  const int64_t written = isQuery ? static_cast<int64_t>(rows) : affected;
  if (verb.empty()) return isQuery ? fmt::format("SELECT {}", rows) : "OK";
  // A SELECT verb without a result set reports "SELECT 0".
  if (verb == "SELECT") return fmt::format("SELECT {}", isQuery ? rows : 0);
  if (verb == "INSERT") return fmt::format("INSERT 0 {}", written);
  if (verb == "UPDATE" || verb == "DELETE") return fmt::format("{} {}", verb, written);
  return std::string(verb);
}

void appendPgMessage(std::string& out, char type, std::string_view body) {
  out.push_back(type);
  // The length is the body plus its own four bytes: a one-byte ReadyForQuery body gives 5.
  putInt32(out, static_cast<int32_t>(body.size() + 4));
  out.append(body);
}

void appendRowDescription(std::string& out, const std::vector<PgColumn>& columns, const std::vector<int16_t>& formats) {
  const size_t at = startPgMessage(out, 'T');
  putInt16(out, static_cast<int16_t>(columns.size()));
  for (size_t i = 0; i < columns.size(); ++i) {
    out.append(columns[i].name).push_back('\0');
    putInt32(out, 0);  // no table
    putInt16(out, 0);  // no column number
    putInt32(out, static_cast<int32_t>(columns[i].typeOID));
    putInt16(out, pgTypeSize(columns[i].typeOID));
    putInt32(out, -1);  // no type modifier
    // Each column carries the format code pgFormatAt gives for its index.
    putInt16(out, pgFormatAt(formats, i));
  }
  finishPgMessage(out, at);
}

void appendDataRow(std::string& out, const ResultRow& row, const std::vector<PgColumn>& columns,
                   const std::vector<int16_t>& formats) {
  const size_t at = startPgMessage(out, 'D');
  // The field count comes from the row. Fields past the end of `columns` are treated as text.
  putInt16(out, static_cast<int16_t>(row.size()));
  for (size_t i = 0; i < row.size(); ++i) {
    const uint32_t type = i < columns.size() ? columns[i].typeOID : kPgOidText;
    appendPgField(out, row[i], type, pgFormatAt(formats, i) == 1);
  }
  finishPgMessage(out, at);
}

void appendCommandComplete(std::string& out, std::string_view tag) {
  const size_t at = startPgMessage(out, 'C');
  out.append(tag).push_back('\0');
  finishPgMessage(out, at);
}

void appendParameterDescription(std::string& out, const std::vector<uint32_t>& types) {
  const size_t at = startPgMessage(out, 't');
  putInt16(out, static_cast<int16_t>(types.size()));
  for (uint32_t t : types) putInt32(out, static_cast<int32_t>(t));
  finishPgMessage(out, at);
}

}  // namespace korvex::pgwire
