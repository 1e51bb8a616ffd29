// The bodies of the extended-query messages a PostgreSQL client sends (Parse, Bind, Describe,
// Execute, Close), decoded into plain records before anything acts on them.
//
// The decoders are plain functions of the bytes: a client can send anything, so every count and
// length is checked against what the body holds. Names and the query text end at their NUL byte,
// or at the end of the body when it is missing; a count that the body has no room for reads as 0.
// A negative count, a length below -1 or a value that runs past the end of the body is a framing
// fault of the client and refused: cutting a parameter short would run the statement with a value
// nobody sent.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::pgwire {

// An error answered with an ErrorResponse: the SQLSTATE code and the message.
struct PgWireError {
  std::string code;
  std::string message;
};

template <typename T>
using PgResult = std::expected<T, PgWireError>;

inline std::unexpected<PgWireError> pgFail(std::string code, std::string message) {
  return std::unexpected<PgWireError>(PgWireError{std::move(code), std::move(message)});
}

// The SQLSTATE of a malformed message.
inline constexpr std::string_view kPgProtocolViolation = "08P01";

struct PgParseMessage {
  std::string name;
  std::string query;
  std::vector<uint32_t> paramTypes;  // type OIDs the client gave; 0 means unspecified
};

struct PgBindMessage {
  std::string portal;
  std::string statement;
  std::vector<int16_t> paramFormats;               // 0 text, 1 binary; none: all text
  std::vector<std::optional<std::string>> params;  // nullopt is NULL
  std::vector<int16_t> resultFormats;              // 0 text, 1 binary; none: all text
};

// Describe and Close name a statement ('S') or a portal ('P').
struct PgTargetMessage {
  char kind = 0;
  std::string name;
};

struct PgExecuteMessage {
  std::string portal;
  int32_t maxRows = 0;  // 0 or less: no limit
};

PgResult<PgParseMessage> decodeParse(std::string_view body);
PgResult<PgBindMessage> decodeBind(std::string_view body);
PgTargetMessage decodeTarget(std::string_view body);
PgExecuteMessage decodeExecute(std::string_view body);

// The format code of value `i` under a list of codes: none means text, one applies to all.
inline int16_t pgFormatAt(const std::vector<int16_t>& formats, size_t i) {
  if (formats.empty()) return 0;
  if (formats.size() == 1) return formats[0];
  return i < formats.size() ? formats[i] : 0;
}

}  // namespace korvex::pgwire
