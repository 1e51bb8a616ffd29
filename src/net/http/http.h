// The plain HTTP interface every handler sees: a request, a response writer and a handler type.
// Nothing here depends on the network library; the server (http_server.h) fills these from the
// wire, and tests build them directly.
//
// Response semantics follow the usual server rules handlers rely on: the first writeHeader wins;
// the headers are taken as they are at that moment (later header changes do not reach the client);
// the first write() without a status sends 200; a handler that writes a small body and returns gets
// a Content-Length, anything bigger or flushed early goes out chunked.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel_token.h"
#include "base/error.h"

namespace korvex::http {

// Header fields; names are kept in canonical form ("content-type" -> "Content-Type") and matched
// ignoring letter case. Entries stay sorted by name, the order they are written in.
class Headers {
 public:
  struct Entry {
    std::string name;
    std::vector<std::string> values;
  };

  // The first value, or "" when the field is absent.
  std::string_view get(std::string_view name) const;
  const std::vector<std::string>* values(std::string_view name) const;
  bool has(std::string_view name) const { return values(name) != nullptr; }
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void del(std::string_view name);
  void clear() { entries_.clear(); }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  Entry* find(std::string_view name);
  const Entry* find(std::string_view name) const;
  Entry& insert(std::string_view name);

  std::vector<Entry> entries_;
};

// "content-type" -> "Content-Type"; names holding characters outside the token set stay as given.
std::string canonicalHeaderName(std::string_view name);

// Set when the client has gone away or the request has ended (see base/cancel_token.h).
using CancelToken = korvex::CancelToken;

// A request body. read() returns the number of bytes placed in `buf`; 0 means the end.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  virtual Result<size_t> read(std::span<char> buf) = 0;
};

// A body held in memory (tests, and requests without a body).
class StringBody : public BodyReader {
 public:
  explicit StringBody(std::string data = {}) : data_(std::move(data)) {}
  Result<size_t> read(std::span<char> buf) override;

 private:
  std::string data_;
  size_t pos_ = 0;
};

struct Request {
  std::string method;
  std::string target;      // the request target as received
  std::string path;        // the decoded path, without the query
  std::string rawQuery;    // after "?", still encoded
  int version = 11;        // 10 or 11
  Headers header;
  std::string host;        // the Host header (or the host of an absolute target)
  std::string remoteAddr;  // "ip:port" / "[ip]:port" of the peer
  bool tls = false;
  int64_t contentLength = 0;  // -1 when unknown (chunked)
  std::unique_ptr<BodyReader> body = std::make_unique<StringBody>();
  std::shared_ptr<CancelToken> done = std::make_shared<CancelToken>();

  // The value of the first cookie of that name.
  std::optional<std::string> cookie(std::string_view name) const;
  // The first value of a query parameter, "" when absent.
  std::string queryValue(std::string_view name) const;
  bool hasQueryValue(std::string_view name) const;
  // Reads the rest of the body.
  Result<std::string> readAll();
};

class Response {
 public:
  virtual ~Response() = default;
  virtual Headers& header() = 0;
  virtual void writeHeader(int status) = 0;
  // Writes body bytes (sending 200 first when no status was written).
  virtual Status write(std::string_view data) = 0;
  // Sends the header and everything written so far now (streamed replies, server-sent events).
  virtual Status flush() = 0;
  // Ends the connection after this reply (a request body that was not read to its end).
  virtual void closeAfterReply() = 0;
};

using Handler = std::function<void(Request&, Response&)>;

// The reason phrase of a status ("Not Found"), "" for unknown codes.
std::string_view statusText(int status);

// A plain-text error reply: Content-Type text/plain, X-Content-Type-Options nosniff, the status, the
// text and a line feed.
void httpError(Response& w, std::string_view text, int status);

// Redirects to `url` with `status`. GET requests get a short HTML body naming the target.
void redirect(Response& w, const Request& r, std::string_view url, int status);

// Caps the request body at `limit` bytes: reading past it fails with "http: request body too
// large" and the connection is closed after the reply.
void limitBody(Request& r, Response& w, int64_t limit);
inline constexpr std::string_view kBodyTooLarge = "http: request body too large";

// Percent-decoding of a path ("%2F" included); nullopt for a malformed escape.
std::optional<std::string> unescapePath(std::string_view s);
// Decoding of one query component ("+" is a space).
std::optional<std::string> unescapeQuery(std::string_view s);
// Percent-encoding of a path for a Location header: keeps letters, digits, "-_.~", "/" and the
// sub-delimiters a path may hold.
std::string escapePath(std::string_view s);

// Name-value pairs of a query string or URL-encoded form, in order. Pairs with a bad escape or a
// ";" are skipped.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view raw);

// The content type of a body from its first bytes: HTML, plain text, or binary.
std::string_view sniffContentType(std::string_view data);

}  // namespace korvex::http
