// The S3 backup target: one path-style PUT of the snapshot (or its gzip stream), signed with AWS
// Signature Version 4 over an unsigned payload, sent with libcurl.
//
// The access key id and the secret arrive with each request and are neither stored nor logged.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"

namespace korvex {

struct BackupConfig;

// The part of an HTTP request that signing reads and writes.
struct SigV4Request {
  std::string method;
  // The URL's host and port as written in it ("host" or "host:port"); signed as the Host header,
  // which must then be sent with exactly this value.
  std::string host;
  // The path exactly as escaped in the URL that is sent; "/" when empty.
  std::string path;
  // The raw query text (without "?"), possibly empty.
  std::string rawQuery;
  // Header names as given; looked up case-insensitively.
  std::vector<std::pair<std::string, std::string>> headers;

  std::string header(std::string_view name) const;
  void setHeader(std::string_view name, std::string value);
};

// What the signature was computed from, for diagnostics and tests.
struct SigV4Parts {
  std::string canonicalRequest;
  std::string stringToSign;
  std::string signedHeaders;
  std::string signature;
};

// Adds (replaces) the Authorization header. `when` is the request time in UTC and must agree with
// the X-Amz-Date header; the signed headers are host and every header of the request but
// Authorization, each value trimmed and its inner runs of spaces made one.
SigV4Parts signRequestSigV4(SigV4Request& request, std::string_view accessKeyID, std::string_view secret,
                            std::string_view region, std::string_view service, TimePoint when,
                            std::string_view payloadHash);

// Sorted by raw name bytes; the values of one name keep their order.
std::string canonicaliseQuery(const std::map<std::string, std::vector<std::string>>& params);
// Parses "a=2&b=1&a=1" into the map canonicaliseQuery takes (values unescaped, "+" is a space).
std::map<std::string, std::vector<std::string>> parseQueryParams(std::string_view rawQuery);
// Unreserved bytes (letters, digits, - . _ ~) kept, every other byte as %XX.
std::string awsURLEscape(std::string_view text);
// The same per "/"-separated piece; the slashes stay.
std::string awsURLEscapePath(std::string_view text);
std::string hmacSHA256(std::string_view key, std::string_view data);  // 32 raw bytes
std::string sha256Hex(std::string_view data);
// UTC "YYYYMMDDTHHMMSSZ".
std::string amzDate(TimePoint t);

// The endpoint (no trailing "/") and the signing region a configuration resolves to.
struct S3Target {
  std::string endpoint;
  std::string region;
};
S3Target resolveS3Target(const BackupConfig& config);
// The object key: the configured one, or "korvex-backups/<base>_<YYYYMMDD_HHMMSS>.kvx[.gz]"
// from the local time `now`.
std::string s3ObjectKey(const BackupConfig& config, std::string_view dbPath, TimePoint now);

// Uploads everything readable from `snapshotFd`. `size` is not used: the body is measured.
Status backupToS3(std::string_view dbPath, int snapshotFd, int64_t size, const BackupConfig& config);

}  // namespace korvex
