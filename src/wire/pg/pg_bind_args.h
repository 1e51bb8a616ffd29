// The values of a Bind message's parameters, as the statement entry receives them.
//
// A parameter arrives as bytes in text or binary format, and its type is whatever the client
// declared for it in Parse (0: not declared). Declared numeric and boolean types are read into
// numbers and booleans, so `WHERE id = $1` compares numbers however the client sent the value;
// everything else stays text. Undeclared binary values of 2, 4 or 8 bytes are the integers that
// drivers send without declaring them. A value that cannot be read as its declared type is refused
// with PostgreSQL's code rather than passed on as something else.
#pragma once

#include <cstdint>
#include <vector>

#include "pg/pg_entry.h"
#include "wire/pg/pg_messages.h"

namespace korvex::pgwire {

// Type OIDs this server knows by name.
inline constexpr uint32_t kPgOidBool = 16;
inline constexpr uint32_t kPgOidBytea = 17;
inline constexpr uint32_t kPgOidName = 19;
inline constexpr uint32_t kPgOidInt8 = 20;
inline constexpr uint32_t kPgOidInt2 = 21;
inline constexpr uint32_t kPgOidInt4 = 23;
inline constexpr uint32_t kPgOidText = 25;
inline constexpr uint32_t kPgOidOid = 26;
inline constexpr uint32_t kPgOidJson = 114;
inline constexpr uint32_t kPgOidFloat4 = 700;
inline constexpr uint32_t kPgOidFloat8 = 701;
inline constexpr uint32_t kPgOidUnknown = 705;
inline constexpr uint32_t kPgOidBpchar = 1042;
inline constexpr uint32_t kPgOidVarchar = 1043;

// The argument values of a Bind, in parameter order; `paramTypes` are the types of its prepared
// statement (shorter than the parameters, or empty, when the client declared fewer).
PgResult<PgArgs> pgBindArguments(const PgBindMessage& bind, const std::vector<uint32_t>& paramTypes);

}  // namespace korvex::pgwire
