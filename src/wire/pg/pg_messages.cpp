/*
 * Decodes the bodies of Parse, Bind, Describe or Close, and Execute into the records declared in
 * the header. Each body is read once, front to back, through a cursor that never moves past its
 * end. Parse and Bind check every count against the bytes left before they reserve or read
 * anything, and answer a protocol-violation error otherwise. Describe, Close and Execute cannot
 * fail and keep whatever the reader yields.
 */
#include "wire/pg/pg_messages.h"

#include <fmt/format.h>

namespace korvex::pgwire {
namespace {

// Reads a body front to back. Numbers the body has no room for read as 0.
class PgBodyReader {
 public:
  explicit PgBodyReader(std::string_view body) : rest_(body) {}

  // With no NUL the whole rest becomes the string and the reader is left empty, so every later
  // read sees an empty body.
  std::string cstring() {
    const size_t end = rest_.find('\0');
    std::string out(rest_.substr(0, end));
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return out;
  }
  char byte() {
    if (rest_.empty()) return 0;
    const char c = rest_.front();
    rest_.remove_prefix(1);
    return c;
  }
  int16_t int16() {
    // A short number empties the reader, so every read after it also yields 0 or nothing instead
    // of taking bytes that belong to no field.
    if (rest_.size() < 2) {
      rest_ = {};
      return 0;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(rest_.data());
    rest_.remove_prefix(2);
    // Big-endian, as the wire carries it: bytes 0x01 0x02 give 258. Going through uint16_t makes
    // 0xFF 0xFE read as -2.
    return static_cast<int16_t>((uint16_t(b[0]) << 8) | uint16_t(b[1]));
  }
  int32_t int32() {
    if (rest_.size() < 4) {
      rest_ = {};
      return 0;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(rest_.data());
    rest_.remove_prefix(4);
    return static_cast<int32_t>((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) |
                                uint32_t(b[3]));
  }
  // Exactly n bytes, or nullopt when the body ends first.
  std::optional<std::string_view> bytes(size_t n) {
    if (rest_.size() < n) return std::nullopt;
    std::string_view out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return out;
  }
  size_t remaining() const { return rest_.size(); }

 private:
  std::string_view rest_;
};

std::unexpected<PgWireError> malformedMessage(std::string_view message, std::string_view detail) {
  return pgFail(std::string(kPgProtocolViolation), fmt::format("invalid {} message: {}", message, detail));
}

// A count of Int16 format codes followed by the codes; only 0 (text) and 1 (binary) exist.
PgResult<std::vector<int16_t>> readFormatCodes(PgBodyReader& in, std::string_view message, std::string_view what) {
  const int16_t count = in.int16();
  if (count < 0) return malformedMessage(message, fmt::format("negative {} count {}", what, count));
  // Each code takes two bytes. A count of 32767 in a 10-byte body is refused here, before
  // reserve() can allocate for it.
  if (in.remaining() < size_t(count) * 2) return malformedMessage(message, fmt::format("{} codes run past its end", what));
  std::vector<int16_t> formats;
  formats.reserve(static_cast<size_t>(count));
  for (int16_t i = 0; i < count; ++i) {
    const int16_t code = in.int16();
    // Any code other than 0 or 1 gets the generic "unsupported format code" message rather than
    // the "invalid … message" wording.
    if (code != 0 && code != 1) {
      return pgFail(std::string(kPgProtocolViolation), fmt::format("unsupported format code: {}", code));
    }
    formats.push_back(code);
  }
  return formats;
}

}  // namespace

PgResult<PgParseMessage> decodeParse(std::string_view body) {
  PgBodyReader in(body);
  PgParseMessage msg;
  msg.name = in.cstring();
  msg.query = in.cstring();
  const int16_t count = in.int16();
  if (count < 0) return malformedMessage("Parse", fmt::format("negative parameter type count {}", count));
  // Each type OID takes four bytes, so a count of 3 needs at least 12 bytes left.
  if (in.remaining() < size_t(count) * 4) return malformedMessage("Parse", "parameter types run past its end");
  msg.paramTypes.reserve(static_cast<size_t>(count));
  // The OID is read signed and stored as uint32_t bit for bit, so values at or above 2^31 come
  // through intact.
  for (int16_t i = 0; i < count; ++i) msg.paramTypes.push_back(static_cast<uint32_t>(in.int32()));
  return msg;
}

PgResult<PgBindMessage> decodeBind(std::string_view body) {
  PgBodyReader in(body);
  PgBindMessage msg;
  msg.portal = in.cstring();
  msg.statement = in.cstring();
  auto paramFormats = readFormatCodes(in, "Bind", "parameter format");
  if (!paramFormats) return std::unexpected(paramFormats.error());
  msg.paramFormats = std::move(*paramFormats);
  const int16_t count = in.int16();
  if (count < 0) return malformedMessage("Bind", fmt::format("negative parameter count {}", count));
  // Each parameter takes at least its four length bytes: a count the body cannot hold is refused
  // before anything is reserved for it.
  if (in.remaining() < size_t(count) * 4) return malformedMessage("Bind", "parameters run past its end");
  // Zero codes or one code covers every parameter (see pgFormatAt). A longer list must match the
  // count one for one, so 2 codes for 3 parameters is refused.
  if (msg.paramFormats.size() > 1 && msg.paramFormats.size() != size_t(count)) {
    return malformedMessage("Bind", fmt::format("{} parameter formats for {} parameters", msg.paramFormats.size(), count));
  }
  msg.params.reserve(static_cast<size_t>(count));
  for (int16_t i = 0; i < count; ++i) {
    const int32_t length = in.int32();
    // A length of -1 marks NULL and is followed by no bytes.
    if (length == -1) {
      msg.params.emplace_back(std::nullopt);
      continue;
    }
    if (length < 0) return malformedMessage("Bind", fmt::format("parameter ${} has length {}", i + 1, length));
    // Any length up to 2^31-1 is accepted only when the body really holds that many bytes.
    std::optional<std::string_view> value = in.bytes(static_cast<size_t>(length));
    if (!value) return malformedMessage("Bind", fmt::format("parameter ${} runs past its end", i + 1));
    msg.params.emplace_back(std::string(*value));
  }
  // Result formats follow the parameters. Their number is not compared with any column count here.
  auto resultFormats = readFormatCodes(in, "Bind", "result format");
  if (!resultFormats) return std::unexpected(resultFormats.error());
  msg.resultFormats = std::move(*resultFormats);
  return msg;
}

PgTargetMessage decodeTarget(std::string_view body) {
  PgBodyReader in(body);
  PgTargetMessage msg;
  // An empty body gives kind 0 and an empty name; the kind byte is not checked here.
  msg.kind = in.byte();
  msg.name = in.cstring();
  return msg;
}

PgExecuteMessage decodeExecute(std::string_view body) {
  PgBodyReader in(body);
  PgExecuteMessage msg;
  msg.portal = in.cstring();
  // A missing row limit reads as 0.
  msg.maxRows = in.int32();
  return msg;
}

}  // namespace korvex::pgwire
