/*
 * Reads and writes the settings file, a JSON object whose keys map onto FileConfig. Loading strips
 * // comments and trailing commas, parses only the first JSON value, and decodes each member
 * through the kSettingsFields table of member pointers; an unknown key or a wrongly typed value
 * fails the whole load. Writing walks the same table, so keys come out in table order.
 */
#include "app/settings_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>

#include <boost/json/parser.hpp>

#include "base/duration.h"
#include "base/gofmt.h"
#include "base/text/ascii.h"
#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/state_file.h"

namespace korvex {
namespace {

namespace json = boost::json;

// Picks which member pointer of a SettingsField is used; Interval uses none and always targets
// FileConfig::RetentionInterval.
enum class SettingsKind { Text, Bool, Int, List, Interval };

// Each entry sets only the pointer matching its kind and leaves the others null, so decode and
// marshal must dispatch on kind before dereferencing.
struct SettingsField {
  const char* key;
  SettingsKind kind;
  std::optional<std::string> FileConfig::*text = nullptr;
  std::optional<bool> FileConfig::*flag = nullptr;
  std::optional<int64_t> FileConfig::*number = nullptr;
  std::vector<std::string> FileConfig::*list = nullptr;
};

// The keys in the order the file is written.
const SettingsField kSettingsFields[] = {
    {"data", SettingsKind::Text, &FileConfig::Data},
    {"addr", SettingsKind::Text, &FileConfig::Addr},
    {"password", SettingsKind::Text, &FileConfig::Password},
    {"allow_remote", SettingsKind::Bool, nullptr, &FileConfig::AllowRemote},
    {"rpc_addr", SettingsKind::Text, &FileConfig::RPCAddr},
    {"no_rpc", SettingsKind::Bool, nullptr, &FileConfig::NoRPC},
    {"pg_addr", SettingsKind::Text, &FileConfig::PgAddr},
    {"mysql_addr", SettingsKind::Text, &FileConfig::MysqlAddr},
    {"cert", SettingsKind::Text, &FileConfig::Cert},
    {"key", SettingsKind::Text, &FileConfig::Key},
    {"trusted_proxy", SettingsKind::List, nullptr, nullptr, nullptr, &FileConfig::TrustedProxy},
    {"cors_origin", SettingsKind::List, nullptr, nullptr, nullptr, &FileConfig::CORSOrigin},
    {"no_access_log", SettingsKind::Bool, nullptr, &FileConfig::NoAccessLog},
    {"audit_log", SettingsKind::Text, &FileConfig::AuditLog},
    {"pprof", SettingsKind::Bool, nullptr, &FileConfig::Pprof},
    {"backup_dir", SettingsKind::Text, &FileConfig::BackupDir},
    {"import_dir", SettingsKind::Text, &FileConfig::ImportDir},
    {"backup_retention_interval", SettingsKind::Interval},
    {"backup_retention_keep_last", SettingsKind::Int, nullptr, nullptr, &FileConfig::RetentionKeepLast},
    {"backup_retention_max_age_days", SettingsKind::Int, nullptr, nullptr, &FileConfig::RetentionMaxAge},
    {"demo", SettingsKind::Bool, nullptr, &FileConfig::SeedDemo},
    {"demo_mode", SettingsKind::Bool, nullptr, &FileConfig::DemoMode},
    {"login_rate", SettingsKind::Int, nullptr, nullptr, &FileConfig::LoginRate},
    {"link_roots", SettingsKind::List, nullptr, nullptr, nullptr, &FileConfig::LinkRoots},
};

// Keys match exactly first, then ignoring ASCII letter case.
const SettingsField* settingsFindField(std::string_view key) {
  for (const auto& f : kSettingsFields) {
    if (key == f.key) return &f;
  }
  // Runs only when the exact pass found nothing, so an exact key always wins; "Allow_Remote"
  // reaches allow_remote here.
  for (const auto& f : kSettingsFields) {
    if (equalFoldAscii(key, f.key)) return &f;
  }
  return nullptr;
}

// How a decoder names the JSON value it could not store ("string", "number 1.5", ...).
std::string settingsValueKind(const json::value& v) {
  switch (v.kind()) {
    case json::kind::string: return "string";
    case json::kind::bool_: return "bool";
    case json::kind::array: return "array";
    case json::kind::object: return "object";
    case json::kind::int64: return "number " + std::to_string(v.get_int64());
    case json::kind::uint64: return "number " + std::to_string(v.get_uint64());
    case json::kind::double_: return "number " + formatFloatV(v.get_double());
    case json::kind::null: return "null";
  }
  return "value";
}

Error settingsTypeError(const json::value& v, std::string_view key, std::string_view type) {
  std::string kind = settingsValueKind(v);
  // Only an int field keeps the number's value in the message: 3 given to allow_remote reads
  // "cannot unmarshal number into settings field allow_remote of type bool".
  if (v.is_number() && type != "int") kind = "number";
  return Error(fmt::format("json: cannot unmarshal {} into settings field {} of type {}", kind, key, type));
}

// An empty string resets to the default SettingsDuration, any other string goes through
// parseDuration, null counts as set to zero, and an integer is nanoseconds, so 60000000000 means
// one minute; every other kind fails.
Status settingsDecodeInterval(const json::value& v, SettingsDuration& out) {
  if (v.is_string()) {
    std::string_view s(v.get_string().data(), v.get_string().size());
    if (s.empty()) {
      out = SettingsDuration{};
      return {};
    }
    auto d = parseDuration(s);
    if (!d) return fail(wrap("backup_retention_interval", d.error()));
    out = SettingsDuration{true, *d};
    return {};
  }
  switch (v.kind()) {
    case json::kind::null:
      out = SettingsDuration{true, std::chrono::nanoseconds(0)};
      return {};
    case json::kind::int64:
      out = SettingsDuration{true, std::chrono::nanoseconds(v.get_int64())};
      return {};
    default:
      return fail(Error("json: cannot unmarshal " + settingsValueKind(v) + " into a duration"));
  }
}

Status settingsDecodeField(const SettingsField& f, const json::value& v, FileConfig& cfg) {
  // Handled before the null check because null means set to zero for the interval, while for every
  // other key it leaves the entry absent.
  if (f.kind == SettingsKind::Interval) return settingsDecodeInterval(v, cfg.RetentionInterval);
  if (v.is_null()) return {};  // null leaves the entry absent
  switch (f.kind) {
    case SettingsKind::Text:
      if (!v.is_string()) return fail(settingsTypeError(v, f.key, "string"));
      cfg.*f.text = std::string(v.get_string().data(), v.get_string().size());
      return {};
    case SettingsKind::Bool:
      if (!v.is_bool()) return fail(settingsTypeError(v, f.key, "bool"));
      cfg.*f.flag = v.get_bool();
      return {};
    case SettingsKind::Int:
      // Only int64 passes: 5.0, or an integer above INT64_MAX, is rejected.
      if (!v.is_int64()) return fail(settingsTypeError(v, f.key, "int"));
      cfg.*f.number = v.get_int64();
      return {};
    case SettingsKind::List: {
      if (!v.is_array()) return fail(settingsTypeError(v, f.key, "[]string"));
      std::vector<std::string> items;
      for (const json::value& e : v.get_array()) {
        // A null list element becomes an empty string instead of an error.
        if (e.is_null()) {
          items.emplace_back();
          continue;
        }
        if (!e.is_string()) return fail(settingsTypeError(e, f.key, "string"));
        items.emplace_back(e.get_string().data(), e.get_string().size());
      }
      cfg.*f.list = std::move(items);
      return {};
    }
    case SettingsKind::Interval: break;
  }
  return {};
}

// Decodes the first JSON value of the text; whatever follows it is not read.
Result<json::value> settingsFirstValue(std::string_view text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return fail(Error("EOF"));
  try {
    json::parse_options options;
    options.allow_invalid_utf8 = true;
    json::parser parser({}, options);
    boost::system::error_code ec;
    // write_some stops once one complete value has been read, so trailing text is ignored; an
    // error code, or an exception from parsing or release, sends the text to the full parse
    // instead.
    parser.write_some(text.data(), text.size(), ec);
    if (!ec) return parser.release();
  } catch (const std::exception&) {
    // Fall through: the full parse below names the problem.
  }
  // The full parse only names the failure: a truncated document, and also one that parses in full
  // here, both report "unexpected EOF"; any other error passes through as parseJson gave it.
  auto full = parseJson(text);
  if (full) return fail(Error("unexpected EOF"));
  if (full.error().is(Code::UnexpectedEnd)) return fail(Error("unexpected EOF"));
  return fail(full.error());
}

void settingsWriteText(JsonWriter& w, const char* key, const std::optional<std::string>& v) {
  if (!v) return;
  w.key(key);
  w.string(*v);
}

}  // namespace

// Tracks whether the cursor is inside a JSON string, so // and commas inside strings are kept;
// outside strings it drops line comments and any comma followed only by blanks and a closing
// bracket, e.g. [1, ] becomes [1 ].
std::string stripJSONComments(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  bool inString = false;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (inString) {
      // An escape is copied as a pair so an escaped quote does not end the string; a backslash as
      // the last character is copied alone.
      if (c == '\\' && i + 1 < in.size()) {
        out.push_back(c);
        out.push_back(in[++i]);
        continue;
      }
      out.push_back(c);
      if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      out.push_back(c);
      inString = true;
      continue;
    }
    if (c == '/' && i + 1 < in.size() && in[i + 1] == '/') {
      size_t nl = in.find('\n', i);
      // A comment on the last line with no newline ends the output there.
      if (nl == std::string_view::npos) return out;
      out.push_back('\n');
      i = nl;
      continue;
    }
    if (c == ',') {
      size_t j = i + 1;
      while (j < in.size() && isBlankOrNewline(in[j])) ++j;
      if (j < in.size() && (in[j] == '}' || in[j] == ']')) continue;  // trailing comma
      out.push_back(c);
      continue;
    }
    out.push_back(c);
  }
  return out;
}

Result<FileConfig> decodeFileConfig(std::string_view text, const std::string& path) {
  FileConfig cfg;
  auto parsed = settingsFirstValue(text);
  if (!parsed) return fail(wrap("parse config " + path, parsed.error()));
  const json::value& root = *parsed;
  // The literal null decodes to an empty FileConfig, as an empty object would.
  if (root.is_null()) return cfg;
  if (!root.is_object()) {
    return fail(wrap("parse config " + path,
                     Error("json: cannot unmarshal " + settingsValueKind(root) +
                           " into the settings object")));
  }
  // Members decode in the object's order into one FileConfig; the first bad member stops the
  // decode and no partial config is returned.
  for (const auto& member : root.get_object()) {
    std::string_view key(member.key().data(), member.key().size());
    const SettingsField* f = settingsFindField(key);
    if (f == nullptr) {
      return fail(wrap("parse config " + path, Error("json: unknown field " + formatQ(key))));
    }
    if (auto st = settingsDecodeField(*f, member.value(), cfg); !st) {
      return fail(wrap("parse config " + path, st.error()));
    }
  }
  return cfg;
}

Result<FileConfig> LoadFileConfig(const std::string& path) {
  // An empty path reads nothing and yields all-absent settings.
  if (path.empty()) return FileConfig{};
  auto bytes = readFileIfExists(path);
  if (!bytes) return fail(wrap("read config", bytes.error()));
  // An empty inner result, which this code treats as no file, is reported as a failed open with
  // ENOENT.
  if (!*bytes) return fail(wrap("read config", sysError("open", path, ENOENT)));
  return decodeFileConfig(stripJSONComments(**bytes), path);
}

// Absent optionals and empty lists are left out, but a present false or 0 is written; the interval
// is always written, as "" when unset, which decode reads back as unset.
Result<std::string> marshalFileConfig(const FileConfig& cfg) {
  std::string out;
  JsonWriter w(out, JsonStyle{.indent = true});
  w.beginObject();
  for (const auto& f : kSettingsFields) {
    switch (f.kind) {
      case SettingsKind::Text: settingsWriteText(w, f.key, cfg.*f.text); break;
      case SettingsKind::Bool:
        if (cfg.*f.flag) {
          w.key(f.key);
          w.boolean(*(cfg.*f.flag));
        }
        break;
      case SettingsKind::Int:
        if (cfg.*f.number) {
          w.key(f.key);
          w.int64(*(cfg.*f.number));
        }
        break;
      case SettingsKind::List:
        if (!(cfg.*f.list).empty()) {
          w.key(f.key);
          w.beginArray();
          for (const auto& item : cfg.*f.list) w.string(item);
          w.endArray();
        }
        break;
      case SettingsKind::Interval:
        w.key(f.key);
        w.string(cfg.RetentionInterval.Set ? formatDuration(cfg.RetentionInterval.Duration) : "");
        break;
    }
  }
  w.endObject();
  KVX_TRY(w.status());
  out.push_back('\n');
  return out;
}

// Returns false when anything already exists at path, true after writing a new file, so an
// existing file is never overwritten; stat errors other than ENOENT are returned.
Result<bool> EnsureSettingsFile(const std::string& path, const FileConfig& cfg) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return false;
  if (errno != ENOENT) return fail(wrap("stat " + path, sysError("stat", path, errno)));
  auto text = marshalFileConfig(cfg);
  if (!text) return fail(wrap("marshal settings", text.error()));
  if (auto written = writeStateFile(path, *text); !written) {
    return fail(wrap("write " + path, written.error()));
  }
  return true;
}

// Resolves /proc/self/exe, so /usr/local/bin/korvex gives /usr/local/bin/settings.json; if
// canonical fails the link target is used as read, and if the link is unreadable the relative
// settings.json is returned.
std::string DefaultSettingsPath() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return "settings.json";
  std::filesystem::path resolved = std::filesystem::canonical(exe, ec);
  if (ec) resolved = exe;
  return (resolved.parent_path() / "settings.json").string();
}

}  // namespace korvex
