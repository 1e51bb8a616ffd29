/*
 * Converts between bytes and hexadecimal text: encoders index a digit table chosen by letter case,
 * and the decoder reads digit pairs of either case through hexDigitValue.
 */
#include "base/text/hex.h"

namespace korvex {

void appendHex(std::string& out, uint64_t v, int digits, HexCase letters) {
  const char* table = letters == HexCase::Lower ? kHexDigitsLower : kHexDigitsUpper;
  // Shifts run 12, 8, 4, 0 for four digits, so 0xE9 gives "00e9"; digits of v above the requested
  // count are dropped.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(table[(v >> shift) & 0xF]);
}

std::string hexEncode(std::string_view bytes, HexCase letters) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) appendHexByte(out, static_cast<uint8_t>(c), letters);
  return out;
}

std::optional<std::string> hexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = hexDigitValue(text[i]);
    int lo = hexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

}  // namespace korvex
