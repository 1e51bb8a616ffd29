/*
 * Converts bytes to base64 text in the standard or URL-safe alphabet and back. Encoding packs each
 * three bytes into 24 bits and emits four 6-bit symbols, then handles a one- or two-byte tail.
 * Decoding uses a 256-entry map per alphabet, built at compile time, where kBase64NoSymbol marks
 * bytes that are not symbols. Base64Reader walks the text one group of four at a time. It checks
 * padding, skips line breaks only when lenient, and in canonical mode rejects nonzero unused bits.
 * Errors give the offset of the offending byte.
 */
#include "base/text/base64.h"

#include <array>

namespace korvex {
namespace {

constexpr char kBase64StandardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64UrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr uint8_t kBase64NoSymbol = 0xFF;

using Base64DecodeMap = std::array<uint8_t, 256>;

constexpr Base64DecodeMap base64DecodeMap(const char* alphabet) {
  Base64DecodeMap map{};
  for (auto& m : map) m = kBase64NoSymbol;
  // '=' is in neither alphabet, so it decodes as no symbol and quantum handles it on its own.
  for (uint8_t i = 0; i < 64; ++i) map[static_cast<unsigned char>(alphabet[i])] = i;
  return map;
}
constexpr Base64DecodeMap kBase64StandardMap = base64DecodeMap(kBase64StandardAlphabet);
constexpr Base64DecodeMap kBase64UrlMap = base64DecodeMap(kBase64UrlAlphabet);

Error base64Corrupt(size_t at) { return errorf("illegal base64 data at input byte {}", at); }

struct Base64Reader {
  std::string_view src;
  const Base64DecodeMap& map;
  bool padded;
  bool lenient;
  size_t si = 0;  // next byte to read

  bool isSkipped(char c) const { return lenient && (c == '\n' || c == '\r'); }
  void skipLineBreaks() {
    while (si < src.size() && isSkipped(src[si])) ++si;
  }

  // One group of up to four symbols appended to `out` as up to three bytes; `done` after the last.
  Status quantum(std::string& out, bool& done) {
    uint8_t sym[4] = {0, 0, 0, 0};
    size_t n = 0;  // symbols of the group read so far
    while (n < 4) {
      if (si == src.size()) {
        if (n == 0) {
          done = true;
          return {};
        }
        // One symbol carries only 6 bits, less than a byte, and a padded form needs full groups;
        // si - n is the offset of the group's first symbol.
        if (n == 1 || padded) return fail(base64Corrupt(si - n));  // a group cut short
        done = true;
        break;
      }
      char in = src[si++];
      uint8_t v = map[static_cast<unsigned char>(in)];
      if (v != kBase64NoSymbol) {
        sym[n++] = v;
        continue;
      }
      if (isSkipped(in)) continue;
      // Any other byte that is not a symbol, or '=' in a raw form, is refused at its own offset.
      if (!padded || in != '=') return fail(base64Corrupt(si - 1));
      // Padding: only after two or three symbols, "==" after two, and nothing after it.
      if (n < 2) return fail(base64Corrupt(si - 1));
      // After two symbols the padding must be "==", as in "QQ==" for the single byte "A".
      if (n == 2) {
        skipLineBreaks();
        if (si == src.size()) return fail(base64Corrupt(src.size()));
        if (src[si] != '=') return fail(base64Corrupt(si - 1));
        ++si;
      }
      skipLineBreaks();
      // After the padding, only line breaks (when lenient) may follow.
      if (si < src.size()) return fail(base64Corrupt(si));
      done = true;
      break;
    }
    // Missing symbols stay zero. For example, "QQ" gives 16<<18 | 16<<12 = 0x410000, that is, the
    // bytes 0x41 0x00 0x00.
    uint32_t val = uint32_t(sym[0]) << 18 | uint32_t(sym[1]) << 12 | uint32_t(sym[2]) << 6 | sym[3];
    const char bytes[3] = {static_cast<char>(val >> 16), static_cast<char>(val >> 8), static_cast<char>(val)};
    // A short group's bits beyond its bytes are unused; a canonical text leaves them zero.
    if (!lenient && n == 3 && bytes[2] != 0) return fail(base64Corrupt(si - 1));
    // Two symbols keep only bytes[0]; "QR" gives 0x411000, whose nonzero bytes[1] a canonical
    // decode refuses.
    if (!lenient && n == 2 && (bytes[1] != 0 || bytes[2] != 0)) return fail(base64Corrupt(si - 2));
    // n symbols yield n - 1 bytes: four give three, three give two, two give one.
    out.append(bytes, n - 1);
    return {};
  }
};

}  // namespace

std::string base64Encode(std::string_view bytes, Base64Form form) {
  const bool standard = form.alphabet == Base64Alphabet::Standard;
  const char* alphabet = standard ? kBase64StandardAlphabet : kBase64UrlAlphabet;
  std::string out;
  // The padded length, which is four symbols for every started group of three; a raw output is
  // shorter.
  out.reserve((bytes.size() + 2) / 3 * 4);
  auto at = [&](size_t k) { return uint32_t(static_cast<unsigned char>(bytes[k])); };
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out.push_back(alphabet[v >> 18 & 63]);
    out.push_back(alphabet[v >> 12 & 63]);
    out.push_back(alphabet[v >> 6 & 63]);
    out.push_back(alphabet[v & 63]);
  }
  size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // For the one byte 0x41, v = 0x410000, so both symbols are index 16 ('Q') and padding makes
  // "QQ==".
  uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
  out.push_back(alphabet[v >> 18 & 63]);
  out.push_back(alphabet[v >> 12 & 63]);
  if (rest == 2) out.push_back(alphabet[v >> 6 & 63]);
  // One tail byte adds "==", two add "=".
  if (form.padded) out.append(3 - rest, '=');
  return out;
}

Result<std::string> base64Decode(std::string_view text, Base64Form form, Base64Decoding rule) {
  Base64Reader reader{text, form.alphabet == Base64Alphabet::Standard ? kBase64StandardMap : kBase64UrlMap,
                      form.padded, rule == Base64Decoding::Lenient};
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  bool done = false;
  while (!done) KVX_TRY(reader.quantum(out, done));
  return out;
}

}  // namespace korvex
