// Serving a file's bytes with byte ranges (the Range request header), so that a client can resume
// a broken download or fetch a file in parts.
//
// One range is served as a partial reply (206 with Content-Range). A header asking for several
// ranges is answered with the whole body, which a client must accept in place of parts; a header
// that cannot be read, or whose ranges all lie beyond the end, is answered 416.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "net/http/http.h"

namespace korvex::http {

struct ByteRangeChoice {
  enum class Kind { Whole, Partial, Unsatisfiable };
  Kind kind = Kind::Whole;
  int64_t start = 0;   // Partial: the first byte
  int64_t length = 0;  // Partial: how many bytes
};

// What to send of `size` bytes for a Range header ("" when the request has none). Ranges are
// "bytes=a-b", "bytes=a-" and "bytes=-n" (the last n bytes), comma-separated, blanks allowed
// around each; an end past the content is cut to its last byte.
ByteRangeChoice chooseByteRange(std::string_view rangeHeader, int64_t size);

// Sends the `size` bytes of the open file `fd` (read from offset 0) as the reply: sets
// Accept-Ranges, Content-Length and, for a part, Content-Range; 416 carries "bytes */size". A HEAD
// request gets the headers only. The caller sets Content-Type and the like first. An error while
// reading after the headers went out ends the body short, and is returned.
Status serveFileWithRanges(const Request& r, Response& w, int fd, int64_t size);

}  // namespace korvex::http
