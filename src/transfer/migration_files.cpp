/*
 * Finds migration scripts on disk and reads them. File names are parsed into version, name and
 * direction, and a script is read only after its real path is confirmed to lie under the real
 * migrations directory. Each up script's bytes are hashed into a short checksum.
 * loadMigrationsFromDir ties these together, pairing up and down scripts by version into one list
 * sorted by version.
 */
#include "transfer/migration_files.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

namespace korvex {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUpSuffix = ".sql";
constexpr std::string_view kDownSuffix = ".down.sql";

// The path with every link resolved, or the error of resolving it.
Result<fs::path> resolvedMigrationPath(const fs::path& p) {
  std::error_code ec;
  // fs::canonical fails for a path that does not exist, so a missing script is an error here
  // rather than an empty read.
  fs::path out = fs::canonical(p, ec);
  if (ec) return fail(Error(ec.message()));
  return out;
}

// Compares path components, not text: true when dir's components are a prefix of p's and p has at
// least one more. p equal to dir is not inside.
bool pathIsInside(const fs::path& dir, const fs::path& p) {
  auto [dirEnd, pEnd] = std::mismatch(dir.begin(), dir.end(), p.begin(), p.end());
  return dirEnd == dir.end() && pEnd != p.end();
}

}  // namespace

std::optional<MigrationName> parseMigrationFilename(std::string_view fileName) {
  MigrationName out;
  std::string_view rest = fileName;
  // The down suffix is tested first because every down name also ends in .sql. The length check
  // sends a bare ".down.sql" to the up branch, where it fails for lacking digits.
  if (rest.size() > kDownSuffix.size() && rest.ends_with(kDownSuffix)) {
    out.down = true;
    rest.remove_suffix(kDownSuffix.size());
  } else if (rest.ends_with(kUpSuffix)) {
    rest.remove_suffix(kUpSuffix.size());
  } else {
    return std::nullopt;
  }
  // "0003_add_users.down.sql" leaves "0003_add_users": 4 digits, then '_', so version 3 and name
  // "add_users". "12.sql" fails because the digits run to the end.
  const size_t digits = std::find_if(rest.begin(), rest.end(), [](char c) { return c < '0' || c > '9'; }) - rest.begin();
  if (digits == 0 || digits == rest.size() || (rest[digits] != '_' && rest[digits] != '-')) return std::nullopt;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + digits, out.version);
  if (ec != std::errc()) return std::nullopt;  // beyond the 64-bit range
  out.name = std::string(rest.substr(digits + 1));
  // The name is one or more characters of a single line.
  if (out.name.empty() || out.name.find('\n') != std::string::npos) return std::nullopt;
  return out;
}

fs::path migrationsDirFor(std::string_view databasePath) { return fs::path(std::string(databasePath) + ".migrations"); }

std::string migrationChecksum(std::string_view scriptBytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(scriptBytes.data(), scriptBytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out;
  for (int i = 0; i < 8; ++i) fmt::format_to(std::back_inserter(out), "{:02x}", digest[i]);
  return out;
}

Result<std::string> readMigrationScript(const fs::path& dir, const fs::path& script) {
  KVX_ASSIGN(fs::path realDir, resolvedMigrationPath(dir));
  KVX_ASSIGN(fs::path realScript, resolvedMigrationPath(script));
  if (!pathIsInside(realDir, realScript)) return fail(Error("file resolves outside the migrations directory"));
  std::ifstream in(realScript, std::ios::binary);
  if (!in) return fail(Error("cannot open file"));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return fail(Error("read error"));
  return std::move(bytes).str();
}

Result<std::vector<MigrationFile>> loadMigrationsFromDir(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // Only a missing directory counts as empty; any other open error fails the load.
  if (ec == std::errc::no_such_file_or_directory) return std::vector<MigrationFile>{};
  if (ec) return fail(errorf("open {}: {}", dir.string(), ec.message()));

  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  if (ec) return fail(errorf("readdir {}: {}", dir.string(), ec.message()));
  // Sorting by file name makes the map writes below deterministic: of two scripts sharing a
  // version, the one sorting last overwrites the other.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });

  std::map<int64_t, MigrationFile> ups;
  std::map<int64_t, fs::path> downs;
  for (const fs::directory_entry& entry : entries) {
    const std::string fileName = entry.path().filename().string();
    if (entry.is_directory(ec)) continue;
    std::optional<MigrationName> parsed = parseMigrationFilename(fileName);
    if (!parsed) continue;
    // Down scripts are only noted here; they are read and path-checked when a rollback runs them.
    if (parsed->down) {
      downs[parsed->version] = entry.path();
      continue;
    }
    Result<std::string> bytes = readMigrationScript(dir, entry.path());
    if (!bytes) return fail(errorf("read {}: {}", fileName, bytes.error().message()));
    ups[parsed->version] = MigrationFile{parsed->version, parsed->name, entry.path(), {}, migrationChecksum(*bytes)};
  }

  std::vector<MigrationFile> out;
  out.reserve(ups.size());
  // Iterating the std::map yields ascending versions. A down script with no up script of its
  // version is never looked up, so it drops out.
  for (auto& [version, file] : ups) {
    if (auto down = downs.find(version); down != downs.end()) file.downPath = down->second;
    out.push_back(std::move(file));
  }
  return out;
}

}  // namespace korvex
