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

  struct TextField {
    const char* key;
    std::string BackupConfig::*field;
  };
  static constexpr TextField kTextFields[] = {
      {"target", &BackupConfig::Target},         {"path", &BackupConfig::Path},
      {"sftp_host", &BackupConfig::SFTPHost},     {"sftp_user", &BackupConfig::SFTPUser},
      {"sftp_pass", &BackupConfig::SFTPPass},     {"sftp_path", &BackupConfig::SFTPPath},
      {"s3_endpoint", &BackupConfig::S3Endpoint}, {"s3_bucket", &BackupConfig::S3Bucket},
      {"s3_key", &BackupConfig::S3Key},           {"s3_secret", &BackupConfig::S3Secret},
      {"s3_region", &BackupConfig::S3Region},     {"s3_object_key", &BackupConfig::S3ObjectKey},
  };
  struct IntField {
    const char* key;
    int BackupConfig::*field;
  };
  static constexpr IntField kIntFields[] = {
      {"compress_level", &BackupConfig::CompressLevel},
      {"sftp_port", &BackupConfig::SFTPPort},
  };

  for (const auto& member : doc.as_object()) {
    const std::string_view key(member.key().data(), member.key().size());
    const boost::json::value& v = member.value();
    if (v.is_null()) continue;
    if (equalFoldAscii(key, "compress")) {
      if (!v.is_bool()) return fail(backupTypeError(v, "compress", "bool"));
      config.Compress = v.get_bool();
      continue;
    }
    for (const TextField& f : kTextFields) {
      if (!equalFoldAscii(key, f.key)) continue;
      if (!v.is_string()) return fail(backupTypeError(v, f.key, "string"));
      config.*f.field = std::string(v.get_string().data(), v.get_string().size());
    }
    for (const IntField& f : kIntFields) {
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
  config.Target = form.get("target");
  config.Path = form.get("path");
  config.Compress = form.get("compress") == "true";
  if (auto level = backupFormInt(form.get("compress_level"));
      level && *level >= std::numeric_limits<int>::min() && *level <= std::numeric_limits<int>::max()) {
    config.CompressLevel = int(*level);
  }
  config.SFTPHost = form.get("sftp_host");
  auto port = backupFormInt(form.get("sftp_port"));
  config.SFTPPort = port && *port >= std::numeric_limits<int>::min() && *port <= std::numeric_limits<int>::max()
                        ? int(*port)
                        : 0;
  config.SFTPUser = form.get("sftp_user");
  config.SFTPPass = form.get("sftp_pass");
  config.SFTPPath = form.get("sftp_path");
  config.S3Endpoint = form.get("s3_endpoint");
  config.S3Bucket = form.get("s3_bucket");
  config.S3Key = form.get("s3_key");
  config.S3Secret = form.get("s3_secret");
  config.S3Region = form.get("s3_region");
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
