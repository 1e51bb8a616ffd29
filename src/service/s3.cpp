/*
 * Builds and sends an S3 backup upload. The snapshot is read into memory, gzipped when configured,
 * and a path-style PUT URL is formed from the resolved endpoint, the bucket and the escaped object
 * key. That URL is split back with curl, so host, path and query are signed exactly as they will
 * be sent. signRequestSigV4 builds the canonical request from those parts and the headers, derives
 * the signing key and adds Authorization. A libcurl transfer then sends the signed headers, with a
 * read callback that drains the in-memory body and a write callback that keeps the reply for error
 * messages.
 */
#include "service/s3.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/gofmt.h"
#include "base/text/ascii.h"
#include "base/text/hex.h"
#include "base/text/trim.h"
#include "service/backup.h"
#include "service/curl_transfer.h"

namespace korvex {
namespace {

constexpr const char* kS3YandexEndpoint = "https://storage.yandexcloud.net";
// The label that marks an explicit endpoint as a Yandex Cloud host.
constexpr const char* kS3YandexDomainLabel = "yandexcloud";
// Used when no region is configured, and as the last fallback in resolveS3Target.
constexpr const char* kS3DefaultRegion = "us-east-1";
// Sent as X-Amz-Content-Sha256 and passed as the payload hash when signing, so the body never has
// to be hashed; the two must agree.
constexpr const char* kS3UnsignedPayload = "UNSIGNED-PAYLOAD";
// Limits the whole transfer, upload included, not only the connection.
constexpr long kS3TimeoutSeconds = 600;

// The bytes awsURLEscape leaves as they are; every other byte, including "/", is percent-encoded.
bool s3Unreserved(unsigned char c) {
  return isAsciiAlnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Query unescaping: %XX and "+" as a space; a malformed escape is kept as written.
std::string s3QueryUnescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexDigitValue(s[i + 1]) >= 0 && hexDigitValue(s[i + 2]) >= 0) {
      // Two hex digits make one byte, high digit first: "%41" gives 4*16+1 = 65.
      out += char(hexDigitValue(s[i + 1]) * 16 + hexDigitValue(s[i + 2]));
      // Skips the two digits just consumed; the loop's ++i passes the '%'.
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A header value as it is signed: trimmed, with every run of spaces inside it as one space.
std::string s3CanonicalHeaderValue(std::string_view value) {
  std::string out;
  // Set while inside a run of spaces; the single space is written only when the next non-space
  // byte arrives. Outer spaces were already trimmed, so "  a   b " becomes "a b". Only ' ' counts;
  // other whitespace is copied.
  bool space = false;
  for (char c : trimAsciiSpace(value)) {
    if (c == ' ') {
      space = true;
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// curl_global_init is not safe to run on several threads at once, so call_once runs it exactly
// once before the first transfer.
void s3GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct S3UrlParts {
  std::string host;  // host[:port] as in the URL
  std::string path;
  std::string query;
};

// Splits an absolute http(s) URL; the path is kept exactly as written.
Result<S3UrlParts> s3ParseUrl(const std::string& url) {
  // A curl URL handle; FreeUrl releases it on every return path below.
  CURLU* h = curl_url();
  if (h == nullptr) return fail(Error("out of memory"));
  struct FreeUrl {
    CURLU* h;
    ~FreeUrl() { curl_url_cleanup(h); }
  } freeUrl{h};
  // CURLU_PATH_AS_IS keeps dot segments and the escaping as written, so the signed path matches
  // the one sent with CURLOPT_PATH_AS_IS.
  if (CURLUcode rc = curl_url_set(h, CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS); rc != CURLUE_OK) {
    return fail(errorf("parse {}: {}", formatQ(url), curl_url_strerror(rc)));
  }
  auto get = [&](CURLUPart part, std::string& out) -> bool {
    char* value = nullptr;
    if (curl_url_get(h, part, &value, 0) != CURLUE_OK) return false;
    out = value;
    curl_free(value);
    return true;
  };
  std::string scheme;
  get(CURLUPART_SCHEME, scheme);
  if (scheme != "http" && scheme != "https") {
    return fail(errorf("parse {}: unsupported protocol scheme {}", formatQ(url), formatQ(scheme)));
  }
  S3UrlParts parts;
  // A URL without a host, or with an empty one, cannot be signed, because the host is part of the
  // signature.
  if (!get(CURLUPART_HOST, parts.host) || parts.host.empty()) return fail(errorf("parse {}: no host", formatQ(url)));
  std::string port;
  if (get(CURLUPART_PORT, port)) parts.host += ":" + port;
  get(CURLUPART_PATH, parts.path);
  get(CURLUPART_QUERY, parts.query);
  return parts;
}

// libcurl read callback. It copies at most the buffer's capacity from the remaining view and
// advances it; once the view is empty it returns 0, which ends the upload.
size_t s3ReadBody(char* buffer, size_t size, size_t nitems, void* userdata) {
  auto* body = static_cast<std::string_view*>(userdata);
  size_t n = std::min(size * nitems, body->size());
  std::memcpy(buffer, body->data(), n);
  body->remove_prefix(n);
  return n;
}

// libcurl write callback. Returning the full byte count tells curl all data was taken; any other
// count would abort the transfer.
size_t s3WriteReply(char* data, size_t size, size_t nmemb, void* userdata) {
  static_cast<std::string*>(userdata)->append(data, size * nmemb);
  return size * nmemb;
}

}  // namespace

// Returns the first case-insensitive match; an absent header and an empty value both give "".
std::string SigV4Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFoldAscii(k, name)) return v;
  }
  return {};
}

// Replaces the value of the first case-insensitive match, keeping that entry's spelling and
// position; otherwise appends the name as given.
void SigV4Request::setHeader(std::string_view name, std::string value) {
  for (auto& [k, v] : headers) {
    if (equalFoldAscii(k, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::move(value));
}

// Escapes use upper-case hex: a space becomes "%20" and "/" becomes "%2F". The reserve is a lower
// bound, since escapes take three bytes.
std::string awsURLEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (s3Unreserved(c)) {
      out += char(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Escapes each segment between slashes: "a b/c" becomes "a%20b/c", and "a//b" keeps its empty
// segment.
std::string awsURLEscapePath(std::string_view text) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t slash = text.find('/', start);
    out += awsURLEscape(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    out += '/';
    start = slash + 1;
  }
}

// Iterating the std::map gives names in byte order, and each name's values keep their stored
// order. Parsing "b=1&a=2&a=1" yields "a=2&a=1&b=1". An empty map gives "".
std::string canonicaliseQuery(const std::map<std::string, std::vector<std::string>>& params) {
  std::string out;
  for (const auto& [name, values] : params) {  // std::map of std::string: raw byte order
    for (const std::string& value : values) {
      if (!out.empty()) out += '&';
      out += awsURLEscape(name);
      out += '=';
      out += awsURLEscape(value);
    }
  }
  return out;
}

// Empty pairs, as in "a&&b", are skipped. A pair without "=" gets an empty value, and a name that
// repeats collects all its values in order.
std::map<std::string, std::vector<std::string>> parseQueryParams(std::string_view rawQuery) {
  std::map<std::string, std::vector<std::string>> params;
  while (!rawQuery.empty()) {
    size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    params[s3QueryUnescape(name)].push_back(s3QueryUnescape(value));
  }
  return params;
}

// One-shot HMAC; for SHA-256, len comes back as 32, and the raw bytes are returned, not hex.
std::string hmacSHA256(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
       mac, &len);
  return std::string(reinterpret_cast<const char*>(mac), len);
}

std::string sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  return hexEncode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

// gmtime_r gives UTC fields; tm_year counts from 1900 and tm_mon from 0, hence the adjustments.
std::string amzDate(TimePoint t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04d}{:02d}{:02d}T{:02d}{:02d}{:02d}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// The signing key chains HMACs over the date stamp, region, service and "aws4_request", starting
// from "AWS4" plus the secret. That key signs the string-to-sign, which embeds the SHA-256 of the
// canonical request.
SigV4Parts signRequestSigV4(SigV4Request& request, std::string_view accessKeyID, std::string_view secret,
                            std::string_view region, std::string_view service, TimePoint when,
                            std::string_view payloadHash) {
  const std::string timestamp = amzDate(when);
  // The first eight characters of "YYYYMMDDTHHMMSSZ" form the date stamp that both the scope and
  // the key derivation use.
  const std::string dateStamp = timestamp.substr(0, 8);
  // For example "YYYYMMDD/us-east-1/s3/aws4_request"; the Authorization credential repeats this
  // exact scope.
  const std::string scope = fmt::format("{}/{}/{}/aws4_request", dateStamp, region, service);

  // Every header of the request is signed (the Host header from `host`), but never the
  // Authorization header the signature goes into: names lower case, in byte order.
  std::map<std::string, std::string> signedHeaders;
  // The host comes from request.host, never from the header list, so a Host entry in the headers
  // is ignored at 404.
  signedHeaders.emplace("host", request.host);
  for (const auto& [name, value] : request.headers) {
    std::string lower = toAsciiLower(name);
    if (lower == "authorization" || lower == "host") continue;
    // Names are lower-cased; when two headers differ only in case, the later one's value is
    // signed.
    signedHeaders.insert_or_assign(std::move(lower), value);
  }
  SigV4Parts parts;
  std::string canonicalHeaders;
  for (const auto& [name, value] : signedHeaders) {
    canonicalHeaders += name + ":" + s3CanonicalHeaderValue(value) + "\n";
    if (!parts.signedHeaders.empty()) parts.signedHeaders += ';';
    parts.signedHeaders += name;
  }
  // The query is parsed and re-escaped rather than used raw, so "+" is signed as "%20".
  // canonicalHeaders ends in "\n", which leaves the blank line before the signed-header list.
  parts.canonicalRequest = fmt::format("{}\n{}\n{}\n{}\n{}\n{}", request.method,
                                       request.path.empty() ? "/" : request.path,
                                       canonicaliseQuery(parseQueryParams(request.rawQuery)), canonicalHeaders,
                                       parts.signedHeaders, payloadHash);
  parts.stringToSign =
      fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", timestamp, scope, sha256Hex(parts.canonicalRequest));

  std::string key = hmacSHA256("AWS4" + std::string(secret), dateStamp);
  key = hmacSHA256(key, region);
  key = hmacSHA256(key, service);
  key = hmacSHA256(key, "aws4_request");
  parts.signature = hexEncode(hmacSHA256(key, parts.stringToSign));

  // Added after signing; since Authorization is excluded at 404, signing the same request again
  // replaces it without signing it.
  request.setHeader("Authorization", fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}",
                                                 accessKeyID, scope, parts.signedHeaders, parts.signature));
  return parts;
}

S3Target resolveS3Target(const BackupConfig& config) {
  S3Target target;
  std::string_view endpoint = config.S3Endpoint;
  while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
  target.endpoint = std::string(endpoint);
  if (target.endpoint.empty()) {
    std::string region = toAsciiLower(config.S3Region);
    // The region is compared in lower case, but a "ru-central..." region is then stored as
    // configured. Any region containing "yandex" becomes "ru-central1".
    if (region.find("yandex") != std::string::npos || region.starts_with("ru-central")) {
      target.region = region.find("yandex") != std::string::npos ? "ru-central1" : config.S3Region;
      target.endpoint = kS3YandexEndpoint;
    } else {
      target.region = config.S3Region.empty() ? std::string(kS3DefaultRegion) : config.S3Region;
      target.endpoint = fmt::format("https://s3.{}.amazonaws.com", target.region);
    }
  } else {
    target.region = config.S3Region;
    // With an explicit endpoint, the configured region is used as given; only an empty one is
    // inferred from the host label.
    if (target.region.empty() && target.endpoint.find(kS3YandexDomainLabel) != std::string::npos) {
      target.region = "ru-central1";
    }
  }
  if (target.region.empty()) target.region = kS3DefaultRegion;
  return target;
}

std::string s3ObjectKey(const BackupConfig& config, std::string_view dbPath, TimePoint now) {
  if (!config.S3ObjectKey.empty()) return config.S3ObjectKey;
  std::string key = fmt::format("korvex-backups/{}_{}.kvx", backupBaseName(dbPath), backupStamp(now));
  // The ".gz" suffix is added only to the generated key; a configured S3ObjectKey is used
  // unchanged.
  if (config.Compress) key += ".gz";
  return key;
}

Status backupToS3(std::string_view dbPath, int snapshotFd, int64_t /*size*/, const BackupConfig& config) {
  // Both checks run before anything is read from snapshotFd.
  if (config.S3Bucket.empty()) return fail(Error("s3_bucket is required"));
  if (config.S3Key.empty() || config.S3Secret.empty()) return fail(Error("s3_key and s3_secret are required"));
  const S3Target target = resolveS3Target(config);
  const std::string objectKey = s3ObjectKey(config, dbPath, std::chrono::system_clock::now());

  // The object goes in one PUT of known length, so the whole body is built in memory first.
  std::string body;
  ByteSink toBody = [&body](std::string_view d) -> Status {
    body.append(d);
    return {};
  };
  if (config.Compress) {
    // gz writes its compressed output through toBody into body.
    auto gz = mustGzipWriter(toBody, config.CompressLevel);
    if (auto copied = copyFdToSink(snapshotFd, [&](std::string_view d) { return gz->write(d); }); !copied) {
      return fail(wrap("compress", copied.error()));
    }
    // finish() flushes the gzip stream, which is needed for body to hold a complete archive.
    if (auto finished = gz->finish(); !finished) return fail(wrap("compress close", finished.error()));
  } else {
    struct stat st {};
    // The file size only presizes the buffer; if fstat fails, the copy still runs.
    if (::fstat(snapshotFd, &st) == 0) body.reserve(size_t(st.st_size));
    if (auto copied = copyFdToSink(snapshotFd, toBody); !copied) return fail(wrap("read source", copied.error()));
  }

  const std::string url =
      fmt::format("{}/{}/{}", target.endpoint, awsURLEscape(config.S3Bucket), awsURLEscapePath(objectKey));
  // Parsing the URL recovers host, path and query exactly as curl will send them, so the signature
  // covers the same bytes.
  auto parsed = s3ParseUrl(url);
  if (!parsed) return fail(wrap("create request", parsed.error()));

  SigV4Request request;
  request.method = "PUT";
  request.host = parsed->host;
  request.path = parsed->path;
  request.rawQuery = parsed->query;
  request.setHeader("Content-Type", "application/octet-stream");
  request.setHeader("X-Amz-Content-Sha256", kS3UnsignedPayload);
  // One timestamp feeds both X-Amz-Date and the signing call, so the date in the scope agrees with
  // the header.
  const TimePoint now = std::chrono::system_clock::now();
  request.setHeader("X-Amz-Date", amzDate(now));
  signRequestSigV4(request, config.S3Key, config.S3Secret, target.region, "s3", now, kS3UnsignedPayload);

  s3GlobalInit();
  CurlTransfer http;
  CURL* curl = http.handle();
  if (curl == nullptr) return fail(wrap("create request", Error("cannot create an HTTP client")));
  // The Host header is sent exactly as signed (curl would drop a default port from it).
  http.addHeader("Host: " + request.host);
  // This includes the Authorization header that signRequestSigV4 has just added.
  for (const auto& [name, value] : request.headers) http.addHeader(name + ": " + value);
  http.addHeader("Expect:");  // send the body at once, no 100-continue round

  // The view over body is consumed by s3ReadBody; body must stay alive until perform returns.
  std::string_view pending = body;
  std::string reply;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  // Stops curl from using signals for timeouts, which matters when it runs off the main thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kS3TimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  // The declared length lets curl send a Content-Length rather than chunked encoding.
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(body.size()));
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, s3ReadBody);
  curl_easy_setopt(curl, CURLOPT_READDATA, &pending);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, s3WriteReply);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);

  if (Status sent = http.perform(); !sent) {
    return fail(errorf("s3 upload: Put {}: {}", formatQ(url), sent.error().message()));
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Any status of 300 or more, redirects included, is a failure, and the reply body is carried in
  // the error.
  if (status >= 300) return fail(errorf("s3 error {}: {}", status, reply));
  return {};
}

}  // namespace korvex
