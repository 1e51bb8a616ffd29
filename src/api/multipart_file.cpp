#include "api/multipart_file.h"

#include <optional>
#include <vector>

#include "base/text/trim.h"
#include "net/http/multipart.h"

namespace korvex {
namespace {

// A delimiter line, a header line or a preamble line longer than this is refused: only content
// may be long.
constexpr size_t kMaxMultipartLine = 64 << 10;
// Blanks allowed between a delimiter and the end of its line.
constexpr size_t kMaxDelimiterPadding = 256;
constexpr size_t kReadPiece = 64 << 10;

Error multipartCutOff() { return Error("multipart: NextPart: EOF"); }

class MultipartStream {
 public:
  MultipartStream(http::BodyReader& body, std::string_view boundary)
      : body_(body), boundary_(boundary), marker_("\n--" + std::string(boundary)) {}

  // Skips the preamble up to the first delimiter line; false for a body that closes at once.
  Result<bool> start() {
    const std::string delimiter = marker_.substr(1);
    for (;;) {
      KVX_ASSIGN(std::string line, takeLine());
      std::string_view bare = trimRightBytes(line, " \t");
      if (bare == delimiter) return true;
      if (bare == delimiter + "--") return false;
    }
  }

  // The header lines of the next part, up to the blank line.
  Result<std::vector<std::string>> headers() {
    std::vector<std::string> lines;
    size_t total = 0;
    for (;;) {
      KVX_ASSIGN(std::string line, takeLine());
      if (line.empty()) return lines;
      total += line.size();
      if (total > kMaxMultipartLine) return fail(Error("multipart: part header too large"));
      lines.push_back(std::move(line));
    }
  }

  // Hands the content of the current part to `sink` (null: skipped); true when another part
  // follows, false after the closing delimiter.
  Result<bool> content(const std::function<Status(std::string_view)>& sink) {
    // The line break ending the blank line belongs to the first delimiter search: a part with
    // empty content is followed at once by "\n--boundary".
    buf_.erase(0, pos_ - 1);
    pos_ = 0;
    size_t dataStart = 1;
    size_t searchFrom = 0;
    const size_t keep = marker_.size() + 1;  // a marker cut by the piece end, and a CR before it
    for (;;) {
      const size_t at = buf_.find(marker_, searchFrom);
      if (at == std::string::npos) {
        if (buf_.size() > dataStart + keep) {
          const size_t end = buf_.size() - keep;
          if (sink) KVX_TRY(sink(std::string_view(buf_).substr(dataStart, end - dataStart)));
          buf_.erase(0, end);
          dataStart = 0;
          searchFrom = 0;
        }
        KVX_ASSIGN(bool more, fill());
        if (!more) return fail(multipartCutOff());
        continue;
      }
      KVX_ASSIGN(DelimiterEnd found, delimiterEnd(at + marker_.size()));
      if (found.kind == DelimiterEnd::NeedMore) continue;  // filled; look at the same place again
      if (found.kind == DelimiterEnd::NotDelimiter) {
        searchFrom = at + 1;
        continue;
      }
      size_t end = at;
      if (end > dataStart && buf_[end - 1] == '\r') --end;
      if (sink && end > dataStart) KVX_TRY(sink(std::string_view(buf_).substr(dataStart, end - dataStart)));
      pos_ = found.next;
      return found.kind == DelimiterEnd::Next;
    }
  }

 private:
  struct DelimiterEnd {
    enum Kind { NeedMore, NotDelimiter, Next, Last } kind;
    size_t next = 0;  // where the text after the delimiter line begins
  };

  // What follows a "\n--boundary" found at `after`: the end of a delimiter line (optionally "--"
  // for the closing one, then blanks), or more of the content ("--boundaryX" is another text).
  // Reads more of the body when the buffer ends before that is clear.
  Result<DelimiterEnd> delimiterEnd(size_t after) {
    size_t i = after;
    bool last = false;
    if (buf_.size() < i + 2 && !eof_) return needMore();
    if (buf_.compare(i, 2, "--") == 0) {
      last = true;
      i += 2;
    }
    while (i < buf_.size() && (buf_[i] == ' ' || buf_[i] == '\t')) {
      if (++i - after > kMaxDelimiterPadding) return DelimiterEnd{DelimiterEnd::NotDelimiter};
    }
    const DelimiterEnd::Kind kind = last ? DelimiterEnd::Last : DelimiterEnd::Next;
    if (i == buf_.size()) return eof_ ? DelimiterEnd{kind, i} : needMore();
    if (buf_[i] == '\n') return DelimiterEnd{kind, i + 1};
    if (buf_[i] == '\r') {
      if (i + 1 == buf_.size()) return eof_ ? DelimiterEnd{DelimiterEnd::NotDelimiter} : needMore();
      if (buf_[i + 1] == '\n') return DelimiterEnd{kind, i + 2};
    }
    return DelimiterEnd{DelimiterEnd::NotDelimiter};
  }

  Result<DelimiterEnd> needMore() {
    KVX_ASSIGN(bool more, fill());
    (void)more;  // at the end, the next look decides with what there is
    return DelimiterEnd{DelimiterEnd::NeedMore};
  }

  // The line at pos_ without its ending; the body is read as far as needed.
  Result<std::string> takeLine() {
    for (;;) {
      const size_t nl = buf_.find('\n', pos_);
      if (nl != std::string::npos) {
        std::string line = buf_.substr(pos_, nl - pos_);
        if (line.ends_with('\r')) line.pop_back();
        pos_ = nl + 1;
        return line;
      }
      if (buf_.size() - pos_ > kMaxMultipartLine) return fail(Error("multipart: line too long"));
      buf_.erase(0, pos_);
      pos_ = 0;
      KVX_ASSIGN(bool more, fill());
      if (!more) return fail(multipartCutOff());
    }
  }

  // Appends the next piece of the body; false at its end.
  Result<bool> fill() {
    if (eof_) return false;
    const size_t old = buf_.size();
    buf_.resize(old + kReadPiece);
    Result<size_t> n = body_.read(std::span<char>(buf_.data() + old, kReadPiece));
    buf_.resize(old + (n ? *n : 0));
    if (!n) return fail(n.error());
    if (*n == 0) eof_ = true;
    return *n != 0;
  }

  http::BodyReader& body_;
  std::string boundary_;
  std::string marker_;  // "\n--" and the boundary
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
};

// The name and file name of a part from its header lines, read by the whole-body parser so that
// both parsers agree on every header rule (quoting, parameters, letter case).
Result<http::MultipartPart> describePart(const std::vector<std::string>& lines, std::string_view boundary) {
  std::string head = "--" + std::string(boundary) + "\r\n";
  for (const std::string& line : lines) head += line + "\r\n";
  head += "\r\n\r\n--" + std::string(boundary) + "--\r\n";
  KVX_ASSIGN(std::vector<http::MultipartPart> parts, http::parseMultipart(head, boundary));
  if (parts.size() != 1) return fail(Error("multipart: malformed part header"));
  return std::move(parts.front());
}

}  // namespace

Result<StreamedFile> streamMultipartFile(http::BodyReader& body, std::string_view boundary, std::string_view field,
                                         const std::function<Status(std::string_view)>& sink) {
  MultipartStream stream(body, boundary);
  KVX_ASSIGN(bool more, stream.start());
  while (more) {
    KVX_ASSIGN(std::vector<std::string> lines, stream.headers());
    KVX_ASSIGN(http::MultipartPart part, describePart(lines, boundary));
    if (part.name == field && !part.filename.empty()) {
      StreamedFile file{std::move(part.filename), 0};
      KVX_TRY(stream.content([&](std::string_view piece) {
        file.size += static_cast<int64_t>(piece.size());
        return sink(piece);
      }));
      return file;
    }
    KVX_ASSIGN(more, stream.content(nullptr));
  }
  return fail(Error("http: no such file"));
}

}  // namespace korvex
