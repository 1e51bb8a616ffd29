/*
 * Little-endian writers and a bounded reader for MySQL packets. The writers append to a string.
 * ByteReaderLE never reads past its buffer: a short read returns zero or a shortened view and
 * moves the position to the end. Every later read then also yields zeros or empty views, so
 * truncation shows only in the values callers get.
 */
#include "wire/mysql/my_bytes.h"

#include <algorithm>

namespace korvex::mywire {

void putU16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

void putU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void putU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Below 251 the value is a single byte; e.g. 300 becomes 0xFC 0x2C 0x01, 70000 becomes 0xFD plus
// three bytes, and larger values become 0xFE plus eight bytes.
void putLenenc(std::string& out, uint64_t v) {
  if (v < 251) {
    out.push_back(static_cast<char>(v));
  } else if (v <= 0xFFFF) {
    out.push_back(static_cast<char>(0xFC));
    putU16(out, static_cast<uint16_t>(v));
  } else if (v <= 0xFFFFFF) {
    out.push_back(static_cast<char>(0xFD));
    for (int i = 0; i < 3; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  } else {
    out.push_back(static_cast<char>(0xFE));
    putU64(out, v);
  }
}

void putLenencString(std::string& out, std::string_view s) {
  putLenenc(out, s.size());
  out.append(s);
}

uint8_t ByteReaderLE::byte() {
  if (pos_ >= buf_.size()) return 0;
  return static_cast<uint8_t>(buf_[pos_++]);
}

uint16_t ByteReaderLE::u16() {
  // The remaining count is computed with min so that pos_ past the end cannot underflow. On a
  // short buffer the position jumps to the end, so the partial bytes are never read later.
  if (buf_.size() - std::min(pos_, buf_.size()) < 2) {
    pos_ = buf_.size();
    return 0;
  }
  const uint16_t v = static_cast<uint16_t>(uint8_t(buf_[pos_]) | (uint16_t(uint8_t(buf_[pos_ + 1])) << 8));
  pos_ += 2;
  return v;
}

uint32_t ByteReaderLE::u32() {
  if (buf_.size() - std::min(pos_, buf_.size()) < 4) {
    pos_ = buf_.size();
    return 0;
  }
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(buf_[pos_ + i])) << (8 * i);
  pos_ += 4;
  return v;
}

uint64_t ByteReaderLE::u64() {
  if (buf_.size() - std::min(pos_, buf_.size()) < 8) {
    pos_ = buf_.size();
    return 0;
  }
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t(uint8_t(buf_[pos_ + i])) << (8 * i);
  pos_ += 8;
  return v;
}

// n is capped at the buffer size before the addition, so pos_ + n cannot wrap.
void ByteReaderLE::skip(size_t n) { pos_ = std::min(buf_.size(), pos_ + std::min(n, buf_.size())); }

std::string_view ByteReaderLE::bytes(size_t n) {
  const size_t start = std::min(pos_, buf_.size());
  // Returns fewer than n bytes when the buffer ends; the view points into the reader's buffer.
  const size_t take = std::min(n, buf_.size() - start);
  pos_ = start + take;
  return buf_.substr(start, take);
}

std::string_view ByteReaderLE::cstring() {
  const size_t start = std::min(pos_, buf_.size());
  const size_t end = buf_.find('\0', start);
  // Without a terminating zero, the rest of the buffer is returned and the reader is left at the
  // end.
  if (end == std::string_view::npos) {
    pos_ = buf_.size();
    return buf_.substr(start);
  }
  pos_ = end + 1;
  return buf_.substr(start, end - start);
}

uint64_t ByteReaderLE::lenenc() {
  const uint8_t b = byte();
  // Values 0 to 250 are the length itself; 0xFB to 0xFF are markers.
  if (b <= 250) return b;
  if (b == 0xFC) return u16();
  if (b == 0xFE) return u64();
  if (b == 0xFD) {
    // The three bytes of a 0xFD length, least significant first; each missing byte reads as 0.
    const uint64_t b0 = byte(), b1 = byte(), b2 = byte();
    return b0 | (b1 << 8) | (b2 << 16);
  }
  return 0;  // 0xFB (NULL) and 0xFF (error) carry no length
}

}  // namespace korvex::mywire
