/*
 * Turns each Bind parameter into a Value. pgBindArguments walks the parameters in order and leaves
 * a NULL as an empty Value. For every other parameter it takes the declared type (0 past the end
 * of paramTypes) and the format code, then passes the bytes to paramFromBinary or paramFromText.
 * Those read declared integers, floats and booleans into numbers and booleans and keep other types
 * as their bytes. The first parameter that fails stops the whole Bind with its SQLSTATE error.
 */
#include "wire/pg/pg_bind_args.h"

#include <bit>
#include <charconv>
#include <limits>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "base/text/ascii.h"
#include "base/text/trim.h"

namespace korvex::pgwire {
namespace {

// Folds the bytes most significant first; with at most 8 bytes nothing is lost, e.g. 0x01 0x02
// gives 0x0102 = 258.
uint64_t bindBigEndian(std::string_view bytes) {
  uint64_t v = 0;
  for (char c : bytes) v = (v << 8) | static_cast<unsigned char>(c);
  return v;
}

// A signed big-endian integer of 2, 4 or 8 bytes.
int64_t bindSignedBigEndian(std::string_view bytes) {
  const uint64_t v = bindBigEndian(bytes);
  // The narrowing cast makes the top bit the sign: 0xFF 0xFE is 65534 unsigned and -2 as int16_t;
  // any size other than 2 or 4 is read as int64_t.
  switch (bytes.size()) {
    case 2: return static_cast<int16_t>(v);
    case 4: return static_cast<int32_t>(v);
    default: return static_cast<int64_t>(v);
  }
}

// SQLSTATE 22P02; the message quotes the raw text as received, before trimming.
std::unexpected<PgWireError> badParamText(std::string_view typeName, std::string_view text) {
  return pgFail("22P02", fmt::format("invalid input syntax for type {}: \"{}\"", typeName, text));
}

PgResult<Value> paramIntegerFromText(std::string_view raw, std::string_view typeName) {
  std::string_view text = trimWhiteSpace(raw);
  // from_chars accepts '-' but not '+', so a leading '+' is dropped first; the whole trimmed text
  // must then be consumed, so "12abc", "1.5" and an empty text are refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return badParamText(typeName, raw);
  return Value(v);
}

PgResult<Value> paramFloatFromText(std::string_view raw) {
  std::string_view text = trimWhiteSpace(raw);
  // The special names are matched without case after trimming, so "NaN", "Infinity" and "-INF" all
  // read; anything else gets the same '+' stripping and full-consumption check as integers.
  if (equalFoldAscii(text, "nan")) return Value(std::numeric_limits<double>::quiet_NaN());
  if (equalFoldAscii(text, "infinity") || equalFoldAscii(text, "+infinity") || equalFoldAscii(text, "inf")) {
    return Value(std::numeric_limits<double>::infinity());
  }
  if (equalFoldAscii(text, "-infinity") || equalFoldAscii(text, "-inf")) {
    return Value(-std::numeric_limits<double>::infinity());
  }
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return badParamText("double precision", raw);
  return Value(v);
}

PgResult<Value> paramBoolFromText(std::string_view raw) {
  std::string_view text = trimWhiteSpace(raw);
  // Only these spellings are accepted, without case after trimming: " ON " is true, while "2" is
  // refused with 22P02.
  for (std::string_view yes : {"t", "true", "y", "yes", "on", "1"}) {
    if (equalFoldAscii(text, yes)) return Value(true);
  }
  for (std::string_view no : {"f", "false", "n", "no", "off", "0"}) {
    if (equalFoldAscii(text, no)) return Value(false);
  }
  return badParamText("boolean", raw);
}

// Float4 and float8 both become a double; every other type, undeclared (0) included, stays the
// original text.
PgResult<Value> paramFromText(std::string_view text, uint32_t type) {
  switch (type) {
    case kPgOidInt2: return paramIntegerFromText(text, "smallint");
    case kPgOidInt4: return paramIntegerFromText(text, "integer");
    case kPgOidInt8: return paramIntegerFromText(text, "bigint");
    case kPgOidOid: return paramIntegerFromText(text, "oid");
    case kPgOidFloat4:
    case kPgOidFloat8: return paramFloatFromText(text);
    case kPgOidBool: return paramBoolFromText(text);
    default: return Value(text);
  }
}

// index is zero-based, while the messages number parameters from 1.
PgResult<Value> paramFromBinary(std::string_view bytes, uint32_t type, size_t index) {
  auto wrongSize = [&] {
    return pgFail("22P03", fmt::format("incorrect binary data format in bind parameter {}", index + 1));
  };
  switch (type) {
    case 0:
      // Undeclared: the integers drivers send as they are; anything else is taken as text.
      if (bytes.size() == 2 || bytes.size() == 4 || bytes.size() == 8) return Value(bindSignedBigEndian(bytes));
      return Value(bytes);
    case kPgOidInt2:
    case kPgOidInt4:
    case kPgOidInt8: {
      // The width must equal the declared type's: an int4 parameter sent as 8 bytes fails with
      // 22P03 rather than being narrowed.
      const size_t want = type == kPgOidInt2 ? 2 : type == kPgOidInt4 ? 4 : 8;
      if (bytes.size() != want) return wrongSize();
      return Value(bindSignedBigEndian(bytes));
    }
    case kPgOidOid:
      if (bytes.size() != 4) return wrongSize();
      // The four bytes are zero-extended, so 0xFFFFFFFF gives 4294967295, not -1.
      return Value(static_cast<int64_t>(bindBigEndian(bytes)));
    case kPgOidFloat4:
      if (bytes.size() != 4) return wrongSize();
      // The 32-bit pattern is reinterpreted as a float, then widened to double.
      return Value(static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(bindBigEndian(bytes)))));
    case kPgOidFloat8:
      if (bytes.size() != 8) return wrongSize();
      return Value(std::bit_cast<double>(bindBigEndian(bytes)));
    case kPgOidBool:
      if (bytes.size() != 1) return wrongSize();
      // Any nonzero byte is true.
      return Value(bytes[0] != 0);
    case kPgOidText:
    case kPgOidVarchar:
    case kPgOidBpchar:
    case kPgOidName:
    case kPgOidUnknown:
    case kPgOidBytea:
    case kPgOidJson:
      // These types keep their raw bytes, which for bytea is the binary payload itself.
      return Value(bytes);
    default:
      // A declared type with no binary reader here is refused with 0A000 rather than read as text.
      return pgFail("0A000", fmt::format("binary format for parameter ${} of type {} is not supported; send it as text",
                                         index + 1, type));
  }
}

}  // namespace

PgResult<PgArgs> pgBindArguments(const PgBindMessage& bind, const std::vector<uint32_t>& paramTypes) {
  PgArgs args;
  args.reserve(bind.params.size());
  for (size_t i = 0; i < bind.params.size(); ++i) {
    if (!bind.params[i]) {
      args.emplace_back();
      continue;
    }
    // A parameter past the declared types counts as undeclared (0).
    const uint32_t type = i < paramTypes.size() ? paramTypes[i] : 0;
    // Only format code 1 selects binary; any other code is read as text.
    PgResult<Value> value = pgFormatAt(bind.paramFormats, i) == 1 ? paramFromBinary(*bind.params[i], type, i)
                                                                  : paramFromText(*bind.params[i], type);
    if (!value) return std::unexpected(value.error());
    args.push_back(std::move(*value));
  }
  return args;
}

}  // namespace korvex::pgwire
