// The little-endian integers and length-encoded values of the MySQL protocol: writers that append
// to a payload and a reader that never fails on a short payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvex::mywire {

// A length-encoded integer.
void putLenenc(std::string& out, uint64_t v);
// A length-encoded string.
void putLenencString(std::string& out, std::string_view s);
void putU16(std::string& out, uint16_t v);
void putU32(std::string& out, uint32_t v);
void putU64(std::string& out, uint64_t v);

// A cursor over one payload. Reads never fail: missing bytes read as zero or empty and leave the
// cursor at the end.
class ByteReaderLE {
 public:
  explicit ByteReaderLE(std::string_view buf) : buf_(buf) {}
  // The cursor keeps a view: it cannot be made over a temporary string.
  explicit ByteReaderLE(std::string&&) = delete;
  uint8_t byte();
  uint16_t u16();
  uint32_t u32();
  uint64_t u64();
  void skip(size_t n);
  std::string_view bytes(size_t n);
  std::string_view cstring();
  uint64_t lenenc();
  // The bytes not read yet.
  std::string_view rest() const { return buf_.substr(pos_); }
  bool atEnd() const { return pos_ >= buf_.size(); }
  size_t pos() const { return pos_; }

 private:
  std::string_view buf_;
  size_t pos_ = 0;
};

}  // namespace korvex::mywire
