// Base64 in the standard and URL-safe alphabets, with or without '=' padding: one codec for
// every text form of bytes that we write or read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvex {

enum class Base64Alphabet : uint8_t {
  Standard,  // A-Z a-z 0-9 + /
  Url,       // A-Z a-z 0-9 - _
};

struct Base64Form {
  Base64Alphabet alphabet = Base64Alphabet::Standard;
  bool padded = true;  // the last group filled up to four symbols with '='
};

inline constexpr Base64Form kBase64Std{Base64Alphabet::Standard, true};
inline constexpr Base64Form kBase64RawStd{Base64Alphabet::Standard, false};
inline constexpr Base64Form kBase64Url{Base64Alphabet::Url, true};
inline constexpr Base64Form kBase64RawUrl{Base64Alphabet::Url, false};

// What a decoder lets pass besides the symbols of its form.
enum class Base64Decoding : uint8_t {
  // Line breaks (CR, LF) anywhere are skipped and the unused low bits of the last symbol are
  // ignored, as the usual decoders of this form do.
  Lenient,
  // Only text that base64Encode gives: no line breaks, unused low bits zero. For stored secrets,
  // which have exactly one text each.
  Canonical,
};

std::string base64Encode(std::string_view bytes, Base64Form form = kBase64Std);

// The bytes of a text. A padded form needs its padding and nothing after it; a raw form refuses
// '=' and a lone last symbol. The error names the first offending byte as the usual decoders do:
// "illegal base64 data at input byte N" (N = the text's length when it ends too early).
Result<std::string> base64Decode(std::string_view text, Base64Form form = kBase64Std,
                                 Base64Decoding rule = Base64Decoding::Lenient);

}  // namespace korvex
