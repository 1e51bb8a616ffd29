#include "transfer/script_lines.h"

#include <cerrno>
#include <cstring>

namespace korvex {

namespace {

// Reads are this large; the buffer holds one read and the start of the line that spans it.
constexpr size_t kReadChunk = size_t{1} << 20;

Error lineTooLong(size_t lineNo) { return errorf("script line {} is longer than {} MiB", lineNo, kMaxScriptLine >> 20); }

std::string_view withoutCarriageReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

Result<std::optional<std::string_view>> TextLines::next() {
  if (pos_ >= text_.size()) return std::nullopt;
  ++lineNo_;
  const size_t nl = text_.find('\n', pos_);
  const size_t end = nl == std::string_view::npos ? text_.size() : nl;
  const size_t withFeed = (nl == std::string_view::npos ? end : end + 1) - pos_;
  if (withFeed > kMaxScriptLine) return fail(lineTooLong(lineNo_));
  std::string_view line = text_.substr(pos_, end - pos_);
  pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
  return withoutCarriageReturn(line);
}

Result<std::unique_ptr<FileLines>> FileLines::open(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return fail(errorf("open {}: {}", path, std::strerror(errno)));
  return std::unique_ptr<FileLines>(new FileLines(f, path));
}

FileLines::~FileLines() { std::fclose(file_); }

Result<bool> FileLines::fill() {
  if (eof_) return false;
  // The line under way moves to the front; the buffer grows only when that line is long.
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  if (buf_.size() < end_ + kReadChunk) buf_.resize(end_ + kReadChunk);
  const size_t n = std::fread(buf_.data() + end_, 1, kReadChunk, file_);
  if (n < kReadChunk) {
    if (std::ferror(file_) != 0) return fail(errorf("read {}: input/output error", path_));
    eof_ = true;
  }
  end_ += n;
  return n > 0;
}

Result<std::optional<std::string_view>> FileLines::next() {
  size_t scanned = pos_;  // no line feed before this point
  for (;;) {
    const std::string_view buffered(buf_.data() + pos_, end_ - pos_);
    const size_t nl = buffered.find('\n', scanned - pos_);
    if (nl != std::string_view::npos) {
      ++lineNo_;
      if (nl + 1 > kMaxScriptLine) return fail(lineTooLong(lineNo_));
      pos_ += nl + 1;
      return withoutCarriageReturn(buffered.substr(0, nl));
    }
    if (buffered.size() > kMaxScriptLine) return fail(lineTooLong(lineNo_ + 1));
    const size_t offset = buffered.size();
    KVX_ASSIGN(bool more, fill());
    scanned = pos_ + offset;
    if (!more) {
      if (pos_ == end_) return std::nullopt;
      ++lineNo_;  // the last line, without a line feed
      std::string_view last(buf_.data() + pos_, end_ - pos_);
      pos_ = end_;
      return withoutCarriageReturn(last);
    }
  }
}

}  // namespace korvex
