/*
 * Encodes result rows in the MySQL binary row format and decodes the parameters of an execute
 * packet. appendBinaryRow writes LONGLONG and DOUBLE columns as 8 raw bytes and everything else as
 * length-encoded text. decodeStmtExecuteParams reads the null bitmap, the optional type list, then
 * each value through decodeMySQLBinaryValue, which relies on ByteReaderLE giving zeros past the
 * end rather than failing. The statement carries state between packets: its remembered parameter
 * types and long data, which an execute consumes.
 */
#include "wire/mysql/my_binary.h"

#include <bit>
#include <charconv>
#include <cstdio>

#include "service/wire_result.h"
#include "wire/mysql/my_packets.h"

namespace korvex::mywire {
namespace {

// Type codes as they arrive in a parameter type's low byte.
constexpr uint8_t kTypeTiny = 1, kTypeShort = 2, kTypeLong = 3, kTypeFloat = 4, kTypeDoubleParam = 5,
                  kTypeNull = 6, kTypeTimestamp = 7, kTypeLongLongParam = 8, kTypeInt24 = 9, kTypeDate = 10,
                  kTypeTime = 11, kTypeDateTime = 12, kTypeYear = 13;

int64_t asInt64(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64: return v.int64();
    // Unsigned values above INT64_MAX turn negative here, but putU64 casts back, so the 8 bytes
    // written are unchanged.
    case ValueKind::Uint64: return static_cast<int64_t>(v.uint64());
    case ValueKind::Float64: return static_cast<int64_t>(v.float64());
    default: return toInt64(v);
  }
}

double asDouble(const Value& v) {
  // Unsigned values are converted directly; every other kind goes through toFloat64.
  if (v.kind() == ValueKind::Uint64) return static_cast<double>(v.uint64());
  return toFloat64(v);
}

Value integer(uint64_t raw, int bits, bool isUnsigned) {
  if (isUnsigned) {
    // Unsigned values that fit are returned as int64; only larger ones stay uint64.
    if (raw > static_cast<uint64_t>(INT64_MAX)) return Value(raw);
    return Value(static_cast<int64_t>(raw));
  }
  // Sign extension moves the value's top bit to bit 63 and back; e.g. TINY 0xFF shifts left by 56,
  // and the arithmetic right shift gives -1.
  const int shift = 64 - bits;
  return Value(static_cast<int64_t>(raw << shift) >> shift);
}

// DATE, DATETIME and TIMESTAMP: a length (0, 4, 7 or 11), the year, month, day, then hour, minute,
// second, then microseconds.
Value dateTimeText(ByteReaderLE& r, bool withTime) {
  const uint8_t length = r.byte();
  // Only the declared length is read, and missing fields read as 0: length 0 gives "0000-00-00",
  // and length 4 gives a time of 00:00:00.
  ByteReaderLE v(r.bytes(length));
  const unsigned year = v.u16(), month = v.byte(), day = v.byte();
  const unsigned hour = v.byte(), minute = v.byte(), second = v.byte();
  const uint32_t micro = v.u32();
  char buf[64];
  int n = withTime ? std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", year, month, day, hour, minute,
                                   second)
                   : std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", year, month, day);
  // Microseconds appear only when non-zero, as six digits; e.g. 500000 gives ".500000".
  if (withTime && micro != 0) n += std::snprintf(buf + n, sizeof buf - n, ".%06u", micro);
  return Value(std::string(buf, static_cast<size_t>(n)));
}

// TIME: a length (0, 8 or 12), the sign, days, hour, minute, second, then microseconds.
Value timeText(ByteReaderLE& r) {
  const uint8_t length = r.byte();
  ByteReaderLE v(r.bytes(length));
  const bool negative = v.byte() != 0;
  const uint64_t days = v.u32();
  // Days are folded into hours; e.g. 1 day and 1 hour print as "25:".
  const uint64_t hours = days * 24 + v.byte();
  const unsigned minute = v.byte(), second = v.byte();
  const uint32_t micro = v.u32();
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%s%02llu:%02u:%02u", negative ? "-" : "",
                        static_cast<unsigned long long>(hours), minute, second);
  if (micro != 0) n += std::snprintf(buf + n, sizeof buf - n, ".%06u", micro);
  return Value(std::string(buf, static_cast<size_t>(n)));
}

// A single-precision value as the double of its shortest decimal text, so that 0.1f stays 0.1.
double widenFloat(float f) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
  double d = f;
  // If to_chars fails, the plain widening in d is kept.
  if (ec == std::errc()) std::from_chars(buf, end, d);
  return d;
}

}  // namespace

void appendBinaryRow(std::string& payload, const ResultRow& row, const std::vector<uint8_t>& types) {
  payload.push_back('\x00');
  const size_t bitmapAt = payload.size();
  // The bitmap holds row.size() bits after two reserved bits, rounded up to whole bytes; e.g. 7
  // columns need 9 bits, so two bytes.
  payload.append((row.size() + 7 + 2) / 8, '\x00');
  std::string text;
  for (size_t i = 0; i < row.size(); ++i) {
    const Value& v = row[i];
    if (v.isNull()) {
      // Column i sits at bit i + 2: column 0 is bit 2 of the first byte, and column 6 is bit 0 of
      // the second.
      payload[bitmapAt + (i + 2) / 8] |= static_cast<char>(1 << ((i + 2) % 8));
      continue;
    }
    // Columns beyond the type list are written as text.
    const uint8_t type = i < types.size() ? types[i] : kTypeVarString;
    if (type == kTypeLongLong) {
      putU64(payload, static_cast<uint64_t>(asInt64(v)));
    } else if (type == kTypeDouble) {
      putU64(payload, std::bit_cast<uint64_t>(asDouble(v)));
    } else {
      text.clear();
      appendWireValue(text, v);
      putLenencString(payload, text);
    }
  }
}

Value decodeMySQLBinaryValue(ByteReaderLE& r, uint16_t type) {
  const bool isUnsigned = (type & kParamUnsigned) != 0;
  // Only the low byte selects the type; the unsigned flag matters only for integers.
  switch (static_cast<uint8_t>(type & 0xFF)) {
    case kTypeTiny: return integer(r.byte(), 8, isUnsigned);
    case kTypeShort:
    case kTypeYear: return integer(r.u16(), 16, isUnsigned);
    case kTypeLong:
    case kTypeInt24: return integer(r.u32(), 32, isUnsigned);
    case kTypeLongLongParam: return integer(r.u64(), 64, isUnsigned);
    case kTypeFloat: return Value(widenFloat(std::bit_cast<float>(r.u32())));
    case kTypeDoubleParam: return Value(std::bit_cast<double>(r.u64()));
    case kTypeNull: return Value();
    case kTypeDate: return dateTimeText(r, false);
    case kTypeDateTime:
    case kTypeTimestamp: return dateTimeText(r, true);
    case kTypeTime: return timeText(r);
    default: {
      // Other types are read as a length-encoded byte string; the NULL and error markers give
      // length 0 and so an empty text.
      const uint64_t length = r.lenenc();
      return Value(std::string(r.bytes(static_cast<size_t>(length))));
    }
  }
}

Result<MySQLArgs> decodeStmtExecuteParams(std::string_view payload, MyStatement& stmt) {
  MySQLArgs args;
  const size_t n = stmt.paramCount;
  // With no placeholders the payload is not read at all.
  if (n == 0) return args;
  ByteReaderLE r(payload);
  r.skip(4 + 1 + 4);  // statement id, flags, iteration count
  // The parameter null bitmap starts at bit 0, unlike the bitmap of a result row.
  const std::string_view nullBitmap = r.bytes((n + 7) / 8);
  // A flag of 1 means the types follow, two bytes per parameter; they are kept on the statement
  // for later executes that omit them.
  if (r.byte() == 1) stmt.paramTypes = std::string(r.bytes(2 * n));
  if (stmt.paramTypes.size() < 2 * n) return fail(Error("parameter types were never sent for this statement"));
  args.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // A bitmap cut short by a truncated packet leaves the remaining parameters non-null.
    const bool isNull = i / 8 < nullBitmap.size() && (static_cast<uint8_t>(nullBitmap[i / 8]) >> (i % 8)) & 1;
    if (isNull) {
      args.emplace_back();
      continue;
    }
    // Long data stands for the parameter and is moved out; a NULL bit in the bitmap takes
    // precedence over it.
    if (auto it = stmt.longData.find(static_cast<uint16_t>(i)); it != stmt.longData.end()) {
      args.emplace_back(std::move(it->second));
      continue;
    }
    const uint16_t type =
        static_cast<uint16_t>(uint8_t(stmt.paramTypes[2 * i]) | (uint16_t(uint8_t(stmt.paramTypes[2 * i + 1])) << 8));
    args.push_back(decodeMySQLBinaryValue(r, type));
  }
  // Long data is cleared after every execute that gets this far, whether or not each entry was
  // used.
  stmt.longData.clear();
  return args;
}

}  // namespace korvex::mywire
