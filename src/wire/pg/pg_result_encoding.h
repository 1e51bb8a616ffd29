// How rows and command results travel to a PostgreSQL client: RowDescription, DataRow and
// CommandComplete, in text or binary format.
//
// A column's type comes from its wire kind (service/wire_result.h): int8 for integers, float8 for
// other numbers, text for everything else. Once a client has a description of the rows, every
// DataRow must read correctly under it, in the format the client asked for: binary int8 is eight
// big-endian bytes, binary float8 the IEEE bits, and binary text the bytes of the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "service/wire_result.h"

namespace korvex::pgwire {

struct PgColumn {
  std::string name;
  uint32_t typeOID = 25;
};

// 20 (int8), 701 (float8) or 25 (text); the type size is 8, 8 or -1.
uint32_t pgTypeOID(WireColumnKind kind);
int16_t pgTypeSize(uint32_t typeOID);

// The columns of a result, typed by the kinds of their values.
std::vector<PgColumn> pgColumnsOf(const std::vector<std::string>& names, const std::vector<ResultRow>& rows);

// Whether the values of a column of this kind read correctly under the type: text takes any
// value, float8 any number, int8 only integers.
bool pgKindFitsType(WireColumnKind kind, uint32_t typeOID);

// The CommandComplete tag: "SELECT n" for a query (and for a query without a verb), "INSERT 0 n",
// "UPDATE n" and "DELETE n" (n the rows returned when the statement returns rows, else the rows
// written), "OK" for a command without a verb, otherwise the verb itself.
std::string pgCommandTag(std::string_view verb, bool isQuery, size_t rows, int64_t affected);

// Each appends one whole message to `out` (a connection's write buffer).
void appendPgMessage(std::string& out, char type, std::string_view body);
// `formats` are the client's result format codes (pgFormatAt).
void appendRowDescription(std::string& out, const std::vector<PgColumn>& columns, const std::vector<int16_t>& formats);
// A row under the columns it was described with; every value must fit its column's type.
void appendDataRow(std::string& out, const ResultRow& row, const std::vector<PgColumn>& columns,
                   const std::vector<int16_t>& formats);
void appendCommandComplete(std::string& out, std::string_view tag);
// ParameterDescription: the count, then one type OID per parameter.
void appendParameterDescription(std::string& out, const std::vector<uint32_t>& types);

}  // namespace korvex::pgwire
