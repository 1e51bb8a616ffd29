/*
 * Reads a Range header into at most one byte span and streams a file's bytes for it. parseRanges
 * turns each comma-separated spec into a start and length clipped to the content, and drops specs
 * that start past the end. chooseByteRange maps that list to a whole, partial or unsatisfiable
 * reply. serveFileWithRanges sets the headers from that choice, then copies the span with pread in
 * fixed chunks, which leaves the descriptor's own file offset where it was.
 */
#include "net/http/byte_ranges.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/text/trim.h"

namespace korvex::http {

namespace {

// Each pread and each body write moves at most this many bytes; one buffer of this size is
// allocated per reply.
constexpr size_t kServeChunkBytes = 64 * 1024;

// A non-negative decimal with nothing around it.
std::optional<int64_t> rangeNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars takes no leading '+' or blanks and reports overflow as an error, so "+5", "5x" and
  // 20-digit values all fail. A leading '-' does parse, and v < 0 rejects it.
  if (ec != std::errc() || end != text.data() + text.size() || v < 0) return std::nullopt;
  return v;
}

struct RangeSpec {
  int64_t start = 0;
  int64_t length = 0;
};

// The ranges that overlap the content; nullopt when the header cannot be read.
std::optional<std::vector<RangeSpec>> parseRanges(std::string_view header, int64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return std::nullopt;
  header.remove_prefix(kUnit.size());
  std::vector<RangeSpec> out;
  while (true) {
    size_t comma = header.find(',');
    // Empty specs between commas, as in "bytes=0-1,,5-", are skipped rather than treated as
    // unreadable.
    std::string_view spec = trimAsciiSpace(header.substr(0, comma));
    if (!spec.empty()) {
      size_t dash = spec.find('-');
      if (dash == std::string_view::npos) return std::nullopt;
      std::string_view first = trimAsciiSpace(spec.substr(0, dash));
      std::string_view last = trimAsciiSpace(spec.substr(dash + 1));
      if (first.empty()) {
        // The last n bytes.
        std::optional<int64_t> n = rangeNumber(last);
        if (!n) return std::nullopt;
        // A suffix longer than the content takes all of it: "bytes=-500" on 300 bytes gives {0,
        // 300}. "-0", or any suffix on empty content, adds nothing, which can leave the list empty
        // and so lead to 416.
        if (*n > 0 && size > 0) {
          int64_t take = std::min(*n, size);
          out.push_back({size - take, take});
        }
      } else {
        std::optional<int64_t> start = rangeNumber(first);
        if (!start) return std::nullopt;
        int64_t end = size - 1;
        if (!last.empty()) {
          std::optional<int64_t> e = rangeNumber(last);
          // A reversed range such as "5-3" makes the whole header unreadable. An end past the
          // content is clipped: "bytes=0-999" on 100 bytes gives {0, 100}.
          if (!e || *e < *start) return std::nullopt;
          end = std::min(*e, size - 1);
        }
        // A start at or past the end is dropped, not rejected: "bytes=100-" on 100 bytes adds
        // nothing.
        if (*start < size) out.push_back({*start, end - *start + 1});
      }
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

ByteRangeChoice chooseByteRange(std::string_view rangeHeader, int64_t size) {
  using Kind = ByteRangeChoice::Kind;
  if (rangeHeader.empty()) return {};
  std::optional<std::vector<RangeSpec>> ranges = parseRanges(rangeHeader, size);
  // Both an unreadable header and one with no overlapping range end in 416.
  if (!ranges || ranges->empty()) return {Kind::Unsatisfiable};
  // Several ranges are answered with the whole body, not a multipart reply.
  if (ranges->size() > 1) return {};
  return {Kind::Partial, ranges->front().start, ranges->front().length};
}

Status serveFileWithRanges(const Request& r, Response& w, int fd, int64_t size) {
  using Kind = ByteRangeChoice::Kind;
  // A request without Range gets an empty value here, which chooseByteRange turns into Whole.
  ByteRangeChoice choice = chooseByteRange(r.header.get("Range"), size);
  w.header().set("Accept-Ranges", "bytes");
  if (choice.kind == Kind::Unsatisfiable) {
    w.header().set("Content-Range", fmt::format("bytes */{}", size));
    httpError(w, "invalid range: failed to overlap", 416);
    return {};
  }
  int64_t offset = 0;
  int64_t remaining = size;
  int status = 200;
  if (choice.kind == Kind::Partial) {
    offset = choice.start;
    remaining = choice.length;
    status = 206;
    w.header().set("Content-Range", fmt::format("bytes {}-{}/{}", offset, offset + remaining - 1, size));
  }
  w.header().set("Content-Length", std::to_string(remaining));
  w.writeHeader(status);
  // HEAD gets the same status and Content-Length the body would have, but no body.
  if (r.method == "HEAD") return {};

  std::vector<char> buf(kServeChunkBytes);
  while (remaining > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(remaining, static_cast<int64_t>(buf.size())));
    ssize_t got = ::pread(fd, buf.data(), want, offset);
    // A read cut short by a signal is retried at the same offset.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(Error(fmt::format("read: {}", std::strerror(errno))));
    // A file shorter than `size` ends the body early, after the headers already announced the full
    // Content-Length.
    if (got == 0) return fail(Error("read: file ended early"));
    KVX_TRY(w.write(std::string_view(buf.data(), static_cast<size_t>(got))));
    offset += got;
    remaining -= got;
  }
  return {};
}

}  // namespace korvex::http
