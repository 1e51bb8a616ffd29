#include "api/backup_request.h"

#include <charconv>
#include <limits>
#include <optional>

#include "base/json_read.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"

namespace korvex {
namespace {

// A decimal integer as the form fields take it: an optional sign, digits, nothing else.
std::optional<int64_t> backupFormInt(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An integral JSON number that fits an int; a fraction or an exponent form is not one.
std::optional<int64_t> backupJsonInt(const boost::json::value& v, int64_t min, int64_t max) {
  int64_t n = 0;
  if (v.is_int64()) {
    n = v.get_int64();
  } else if (v.is_uint64() && v.get_uint64() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    n = int64_t(v.get_uint64());
  } else {
    return std::nullopt;
  }
  if (n < min || n > max) return std::nullopt;
  return n;
}

// The text and number settings, by the key that the JSON body and the form both name them with.
struct BackupTextField {
  const char* key;
  std::string BackupConfig::*field;
  bool inForm = true;  // the form has no field for the object key
};
constexpr BackupTextField kBackupTextFields[] = {
    {"target", &BackupConfig::Target},         {"path", &BackupConfig::Path},
    {"sftp_host", &BackupConfig::SFTPHost},     {"sftp_user", &BackupConfig::SFTPUser},
    {"sftp_pass", &BackupConfig::SFTPPass},     {"sftp_path", &BackupConfig::SFTPPath},
    {"s3_endpoint", &BackupConfig::S3Endpoint}, {"s3_bucket", &BackupConfig::S3Bucket},
    {"s3_key", &BackupConfig::S3Key},           {"s3_secret", &BackupConfig::S3Secret},
    {"s3_region", &BackupConfig::S3Region},     {"s3_object_key", &BackupConfig::S3ObjectKey, false},
};
struct BackupIntField {
  const char* key;
  int BackupConfig::*field;
};
constexpr BackupIntField kBackupIntFields[] = {
    {"compress_level", &BackupConfig::CompressLevel},
    {"sftp_port", &BackupConfig::SFTPPort},
};

Error backupTypeError(const boost::json::value& v, std::string_view field, std::string_view type) {
  return errorf("json: cannot unmarshal {} into field {} of type {}", jsonKindName(v), field, type);
}

}  // namespace

Result<BackupConfig> decodeBackupConfigJson(std::string_view body) {
  // A JSON decoder reading the body as a stream reports an empty one as the end of its input.
  if (trimWhiteSpace(body).empty()) return fail(Error("EOF"));
  KVX_ASSIGN(boost::json::value doc, parseJson(body));
  BackupConfig config;
  if (doc.is_null()) return config;
  if (!doc.is_object()) return fail(errorf("json: cannot unmarshal {} into the backup settings", jsonKindName(doc)));

  for (const auto& member : doc.as_object()) {
    const std::string_view key(member.key().data(), member.key().size());
    const boost::json::value& v = member.value();
    if (v.is_null()) continue;
    if (equalFoldAscii(key, "compress")) {
      if (!v.is_bool()) return fail(backupTypeError(v, "compress", "bool"));
      config.Compress = v.get_bool();
      continue;
    }
    for (const BackupTextField& f : kBackupTextFields) {
      if (!equalFoldAscii(key, f.key)) continue;
      if (!v.is_string()) return fail(backupTypeError(v, f.key, "string"));
      config.*f.field = std::string(v.get_string().data(), v.get_string().size());
    }
    for (const BackupIntField& f : kBackupIntFields) {
      if (!equalFoldAscii(key, f.key)) continue;
      auto n = backupJsonInt(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
      if (!n) return fail(backupTypeError(v, f.key, "int"));
      config.*f.field = int(*n);
    }
  }
  return config;
}

BackupConfig backupConfigFromForm(const FormValues& form) {
  BackupConfig config;
  for (const BackupTextField& f : kBackupTextFields) {
    if (f.inForm) config.*f.field = form.get(f.key);
  }
  config.Compress = form.get("compress") == "true";
  // A number that is not an int leaves the setting at its default.
  for (const BackupIntField& f : kBackupIntFields) {
    auto n = backupFormInt(form.get(f.key));
    if (n && *n >= std::numeric_limits<int>::min() && *n <= std::numeric_limits<int>::max()) config.*f.field = int(*n);
  }
  return config;
}

CleanupRequest decodeCleanupRequest(std::string_view body) {
  auto doc = parseJson(body);
  if (!doc || !doc->is_object()) return {};
  CleanupRequest out;
  for (const auto& member : doc->as_object()) {
    const std::string_view key(member.key().data(), member.key().size());
    const boost::json::value& v = member.value();
    if (v.is_null()) continue;
    if (equalFoldAscii(key, "dir")) {
      if (!v.is_string()) return {};
      out.dir = std::string(v.get_string().data(), v.get_string().size());
    } else if (equalFoldAscii(key, "keep_last") || equalFoldAscii(key, "max_age_days")) {
      auto n = backupJsonInt(v, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
      if (!n) return {};
      (equalFoldAscii(key, "keep_last") ? out.keepLast : out.maxAgeDays) = *n;
    }
  }
  return out;
}

}  // namespace korvex
