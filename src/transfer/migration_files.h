// Versioned migration scripts kept in a directory beside a database file: "<version>_<name>.sql"
// (or "-" as the separator) applies a change, "<version>_<name>.down.sql" undoes it.
//
// The directory is the operator's: the server only reads it, and only files that really live in
// it (a symbolic link that resolves outside the directory is refused, not followed).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvex {

// What a script's file name says about it.
struct MigrationName {
  int64_t version = 0;
  std::string name;
  bool down = false;
};

// The version and name of a script file; nothing for a name that is no migration (wrong ending,
// no digits, a version beyond the 64-bit range, an empty name). Names are case-sensitive.
std::optional<MigrationName> parseMigrationFilename(std::string_view fileName);

// One migration found on disk.
struct MigrationFile {
  int64_t version = 0;
  std::string name;
  std::filesystem::path upPath;
  std::filesystem::path downPath;  // empty when there is no down script
  std::string checksum;            // of the up script, see migrationChecksum
};

// The directory of a database file's migrations: its path with ".migrations" appended.
std::filesystem::path migrationsDirFor(std::string_view databasePath);

// The first 8 bytes of the SHA-256 digest of a script, as 16 lower-case hexadecimal digits:
// enough to notice a script edited after it was applied.
std::string migrationChecksum(std::string_view scriptBytes);

// The migrations of a directory in ascending version order; an empty list when the directory does
// not exist. When two up (or two down) scripts carry one version, the file name sorting last wins;
// a down script without an up script of its version is ignored. A script that cannot be read
// fails the load with "read <file name>: <cause>".
Result<std::vector<MigrationFile>> loadMigrationsFromDir(const std::filesystem::path& dir);

// The bytes of a script, after checking that the path resolves to a file inside `dir`.
Result<std::string> readMigrationScript(const std::filesystem::path& dir, const std::filesystem::path& script);

}  // namespace korvex
