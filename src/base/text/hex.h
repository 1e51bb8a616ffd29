// Hexadecimal digits: one table for every encoder, one reader for every decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvex {

inline constexpr char kHexDigitsLower[] = "0123456789abcdef";
inline constexpr char kHexDigitsUpper[] = "0123456789ABCDEF";

enum class HexCase : uint8_t { Lower, Upper };

// The value of a hexadecimal digit of either case, or -1 for any other byte.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool isHexDigit(char c) { return hexDigitValue(c) >= 0; }

// Appends the `digits` lowest hexadecimal digits of v, most significant first ("00e9" for 0xE9
// with four digits).
void appendHex(std::string& out, uint64_t v, int digits, HexCase letters = HexCase::Lower);
// Appends a byte as two digits.
inline void appendHexByte(std::string& out, uint8_t b, HexCase letters = HexCase::Lower) {
  appendHex(out, b, 2, letters);
}

// Every byte as two digits.
std::string hexEncode(std::string_view bytes, HexCase letters = HexCase::Lower);

// The bytes of a text of digit pairs (either case); none for an odd length or a non-digit.
std::optional<std::string> hexDecode(std::string_view text);

}  // namespace korvex
