/*
 * HTTP helpers shared by the server: header storage, cookie and query parsing, body reading with
 * an optional size cap, error and redirect replies, path escaping and content sniffing. Headers
 * keeps one entry per canonical name, sorted by name, holding all of that name's values. Lookups
 * compare names case-insensitively. limitBody wraps the request's body reader in
 * HttpMaxBytesReader, so readAll, and everything built on it, reads through the cap.
 */
#include "net/http/http.h"

#include "base/text/ascii.h"
#include "base/text/hex.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <boost/url/encoding_opts.hpp>
#include <boost/url/pct_string_view.hpp>

namespace korvex::http {
namespace {

bool httpIsTokenChar(unsigned char c) {
  // Every header name of every request is checked byte by byte: a table, not a search.
  static constexpr auto kToken = [] {
    // Built at compile time: letters, digits and the listed symbols are the bytes allowed in a
    // header name.
    std::array<bool, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    for (char c : std::string_view("!#$%&'*+-.^_`|~")) t[static_cast<unsigned char>(c)] = true;
    return t;
  }();
  return kToken[c];
}

// Percent-decoding; a malformed escape ("%4", "%zz") makes the whole text invalid.
std::optional<std::string> httpUnescape(std::string_view s, bool plusIsSpace) {
  // The view is only created when every escape is well formed, so a bad escape fails here before
  // any decoding.
  auto pct = boost::urls::make_pct_string_view(boost::core::string_view(s.data(), s.size()));
  if (!pct) return std::nullopt;
  boost::urls::encoding_opts opts;
  // Only query text reads '+' as a space; unescapePath keeps it as '+'.
  opts.space_as_plus = plusIsSpace;
  std::string out;
  pct->decode(opts, boost::urls::string_token::assign_to(out));
  return out;
}

std::string httpHtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Quotes and apostrophes are escaped as well, so the text can go inside a quoted attribute
      // as well as element content.
      case '"': out += "&#34;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Non-ASCII bytes of a Location value as %XX, so the header stays ASCII.
std::string httpHexEscapeNonAscii(std::string_view s) {
  std::string out;
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) {
      out.push_back('%');
      appendHexByte(out, b, HexCase::Upper);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Lexical clean-up of a slash-separated path: "." and ".." elements and repeated slashes.
std::string httpCleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The `<=` lets a final empty element be visited. Scanning ends once `i` passes the text's end.
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      // ".." removes the previous real element. At the root it is dropped ("/.." gives "/"). In a
      // relative path with nothing to remove it is kept: "a/../../b" gives "../b".
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(part);
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out += parts[k];
  }
  // Only a relative path whose elements all cancel ends up empty here, and it becomes ".".
  if (out.empty()) return ".";
  return out;
}

// A body reader that stops at a byte limit.
class HttpMaxBytesReader : public BodyReader {
 public:
  HttpMaxBytesReader(std::unique_ptr<BodyReader> inner, Response& w, int64_t limit)
      : inner_(std::move(inner)), w_(w), left_(limit) {}

  Result<size_t> read(std::span<char> buf) override {
    if (tooLarge_) return fail(Error(std::string(kBodyTooLarge), Code::BodyTooLarge));
    if (buf.empty()) return size_t(0);
    // Ask for one byte more than allowed, to tell "exactly at the limit" from "over it".
    size_t want = std::min<size_t>(buf.size(), size_t(left_) + 1);
    KVX_ASSIGN(size_t n, inner_->read(buf.first(want)));
    if (int64_t(n) <= left_) {
      left_ -= int64_t(n);
      return n;
    }
    // The bytes up to the limit are still returned. The error comes on the next call, through
    // tooLarge_.
    size_t allowed = size_t(left_);
    left_ = 0;
    tooLarge_ = true;
    // The rest of the body is left unread on the connection, so it must not serve another request.
    w_.closeAfterReply();
    if (allowed > 0) return allowed;
    return fail(Error(std::string(kBodyTooLarge), Code::BodyTooLarge));
  }

 private:
  std::unique_ptr<BodyReader> inner_;
  Response& w_;
  int64_t left_;
  bool tooLarge_ = false;
};

}  // namespace

std::string canonicalHeaderName(std::string_view name) {
  // One pass tells the common name, already in canonical form, which is then copied as it is.
  bool canonical = true;
  bool upper = true;
  for (char c : name) {
    // A name holding a byte outside the token set is kept exactly as given.
    if (!httpIsTokenChar(static_cast<unsigned char>(c))) return std::string(name);
    // Canonical means the first letter and each letter after '-' are upper case and the rest
    // lower: "x-FORWARDED-for" becomes "X-Forwarded-For".
    canonical = canonical && c == (upper ? asciiUpper(c) : asciiLower(c));
    upper = c == '-';
  }
  if (canonical) return std::string(name);
  std::string out(name);
  upper = true;
  for (char& c : out) {
    c = upper ? asciiUpper(c) : asciiLower(c);
    upper = c == '-';
  }
  return out;
}

Headers::Entry* Headers::find(std::string_view name) {
  for (auto& e : entries_) {
    if (equalFoldAscii(e.name, name)) return &e;
  }
  return nullptr;
}

const Headers::Entry* Headers::find(std::string_view name) const {
  for (const auto& e : entries_) {
    if (equalFoldAscii(e.name, name)) return &e;
  }
  return nullptr;
}

Headers::Entry& Headers::insert(std::string_view name) {
  if (Entry* e = find(name)) return *e;
  // Requests and replies carry around ten fields: one allocation instead of regrowing the list
  // (and moving its entries) as they arrive.
  if (entries_.empty()) entries_.reserve(16);
  std::string canon = canonicalHeaderName(name);
  // Entries stay sorted by canonical name in byte order. find still scans them linearly with a
  // case-insensitive compare.
  auto pos = std::lower_bound(entries_.begin(), entries_.end(), canon,
                              [](const Entry& e, const std::string& n) { return e.name < n; });
  return *entries_.insert(pos, Entry{std::move(canon), {}});
}

std::string_view Headers::get(std::string_view name) const {
  const Entry* e = find(name);
  // A name that is present but has no values reads as empty, the same as an absent one.
  if (e == nullptr || e->values.empty()) return {};
  return e->values.front();
}

const std::vector<std::string>* Headers::values(std::string_view name) const {
  const Entry* e = find(name);
  return e == nullptr ? nullptr : &e->values;
}

void Headers::set(std::string_view name, std::string_view value) {
  Entry& e = insert(name);
  // In place: no temporary copy of the value (a date, a token, a policy) on every reply.
  e.values.resize(1);
  e.values.front().assign(value);
}

void Headers::add(std::string_view name, std::string_view value) {
  insert(name).values.emplace_back(value);
}

void Headers::del(std::string_view name) {
  // Removes every entry whose name matches, ignoring case.
  std::erase_if(entries_, [&](const Entry& e) { return equalFoldAscii(e.name, name); });
}

Result<size_t> StringBody::read(std::span<char> buf) {
  // pos_ never passes the end, so the reader returns 0 once the data is used up, which marks the
  // end of the body.
  size_t n = std::min(buf.size(), data_.size() - pos_);
  std::memcpy(buf.data(), data_.data() + pos_, n);
  pos_ += n;
  return n;
}

std::optional<std::string> Request::cookie(std::string_view name) const {
  const auto* lines = header.values("Cookie");
  if (lines == nullptr) return std::nullopt;
  for (const std::string& line : *lines) {
    std::string_view rest(line);
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view part = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
      while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
      size_t eq = part.find('=');
      std::string_view key = part.substr(0, eq);
      // Keys are compared exactly and are case-sensitive; blanks around '=' are not trimmed.
      if (key != name) continue;
      std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
      // One pair of surrounding double quotes is removed before the value is checked.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      bool valid = true;
      for (char c : value) {
        auto b = static_cast<unsigned char>(c);
        // A value with a control, non-ASCII, quote, ';' or backslash byte is skipped. The search
        // goes on, so a later valid cookie with the same name can still be returned.
        if (b < 0x20 || b >= 0x7f || c == '"' || c == ';' || c == '\\') valid = false;
      }
      if (valid) return std::string(value);
    }
  }
  return std::nullopt;
}

std::string Request::queryValue(std::string_view name) const {
  // Each call parses the whole query again and returns the first match. An absent name and an
  // empty value both give "", which hasQueryValue tells apart.
  for (auto& [k, v] : parseQuery(rawQuery)) {
    if (k == name) return v;
  }
  return {};
}

bool Request::hasQueryValue(std::string_view name) const {
  for (auto& [k, v] : parseQuery(rawQuery)) {
    if (k == name) return true;
  }
  return false;
}

Result<std::string> Request::readAll() {
  std::string out;
  char buf[16384];
  for (;;) {
    KVX_ASSIGN(size_t n, body->read(std::span<char>(buf, sizeof buf)));
    // A zero-byte read ends the body. A read error, such as BodyTooLarge from the limiter, is
    // returned and the text read so far is dropped.
    if (n == 0) return out;
    out.append(buf, n);
  }
}

std::string_view statusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 499: return "";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

void httpError(Response& w, std::string_view text, int status) {
  Headers& h = w.header();
  // A Content-Length set earlier for some other body would not match this error text.
  h.del("Content-Length");
  h.set("Content-Type", "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  w.writeHeader(status);
  std::string body(text);
  body.push_back('\n');
  (void)w.write(body);
}

void redirect(Response& w, const Request& r, std::string_view urlIn, int status) {
  std::string url(urlIn);
  // Only absolute paths are produced here; keep the query out of the clean-up.
  if (!url.empty() && url[0] == '/') {
    std::string query;
    if (size_t q = url.find('?'); q != std::string::npos) {
      query = url.substr(q);
      url.resize(q);
    }
    // httpCleanPath removes a trailing slash, so it is added back: "/a/../b/?x=1" becomes
    // "/b/?x=1".
    bool trailing = url.size() > 1 && url.back() == '/';
    url = httpCleanPath(url);
    if (trailing && url.back() != '/') url.push_back('/');
    url += query;
  }
  Headers& h = w.header();
  // When the caller already set a Content-Type, no type is set and no body is written here.
  bool hadType = h.has("Content-Type");
  h.set("Location", httpHexEscapeNonAscii(url));
  if (!hadType && (r.method == "GET" || r.method == "HEAD")) {
    h.set("Content-Type", "text/html; charset=utf-8");
  }
  w.writeHeader(status);
  // Only GET gets the link body. HEAD gets just the Content-Type the body would have had.
  if (!hadType && r.method == "GET") {
    std::string body = "<a href=\"" + httpHtmlEscape(url) + "\">" + std::string(statusText(status)) +
                       "</a>.\n\n";
    (void)w.write(body);
  }
}

void limitBody(Request& r, Response& w, int64_t limit) {
  r.body = std::make_unique<HttpMaxBytesReader>(std::move(r.body), w, limit);
}

std::optional<std::string> unescapePath(std::string_view s) { return httpUnescape(s, false); }
std::optional<std::string> unescapeQuery(std::string_view s) { return httpUnescape(s, true); }

std::string escapePath(std::string_view s) {
  std::string out;
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    // The b != 0 test is needed because strchr also finds the terminating NUL, which would
    // otherwise let a NUL byte through unescaped.
    bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                (b != 0 && std::strchr("-_.~/$&+,:;=@", b) != nullptr);
    if (keep) {
      out.push_back(c);
    } else {
      out.push_back('%');
      appendHexByte(out, b, HexCase::Upper);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    // A pair containing ';' is dropped as a whole, not split at the ';'.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto key = unescapeQuery(pair.substr(0, eq));
    auto value = unescapeQuery(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    // A pair with a malformed escape in either half is dropped. A key with no '=' gets an empty
    // value.
    if (!key || !value) continue;
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

std::string_view sniffContentType(std::string_view data) {
  // Only the first 512 bytes are examined, and leading blanks are skipped before looking for a
  // tag.
  std::string_view head = data.substr(0, 512);
  size_t i = 0;
  while (i < head.size() && (head[i] == ' ' || head[i] == '\t' || head[i] == '\n' ||
                             head[i] == '\r' || head[i] == '\f')) {
    ++i;
  }
  std::string_view rest = head.substr(i);
  static const char* const kHtmlStarts[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME",
                                            "<H1", "<DIV", "<FONT", "<TABLE", "<A", "<STYLE",
                                            "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
  for (const char* sig : kHtmlStarts) {
    size_t n = std::strlen(sig);
    // The signature must be followed by at least one byte, which is checked as the tag's end
    // below.
    if (rest.size() <= n) continue;
    bool match = true;
    for (size_t k = 0; k < n; ++k) {
      // Bytes are upper-cased before comparing, so "<html " and "<HTML " both match.
      if (asciiUpper(rest[k]) != sig[k]) {
        match = false;
        break;
      }
    }
    // The tag must end here (a space or ">"), except for the comment opener.
    if (match && (std::strcmp(sig, "<!--") == 0 || rest[n] == ' ' || rest[n] == '>')) return "text/html; charset=utf-8";
  }
  for (char c : head) {
    auto b = static_cast<unsigned char>(c);
    // Control bytes other than tab, line feed, form feed, carriage return and escape mark the data
    // as binary.
    if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) {
      return "application/octet-stream";
    }
  }
  // Everything else is treated as text, including bytes at or above 0x80.
  return "text/plain; charset=utf-8";
}

}  // namespace korvex::http
