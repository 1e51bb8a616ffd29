// The statements PostgreSQL clients send about the session itself (settings, the version, the
// current database and user, SHOW), which the server answers on its own without a database.
//
// Each answer needs the whole statement to be one of these forms: `SELECT version()` or
// `SELECT current_user AS who` is answered here, while a statement that merely mentions such a
// name (`UPDATE docs SET owner = current_user WHERE id = 1`, `SELECT version(), 1`) runs as any
// other statement. SET, RESET and DISCARD are acknowledged without any effect, except SET
// TRANSACTION ISOLATION LEVEL, which the session handles; the values shown are fixed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvex::pgwire {

// The version() text and the server_version setting.
inline constexpr std::string_view kPgVersionText = "PostgreSQL 15.0 (Korvex) on x86_64-pc-linux-gnu";
inline constexpr std::string_view kPgServerVersion = "15.0 (Korvex)";

struct PgLocalAnswer {
  enum class Kind { Empty, Command, Row };
  Kind kind = Kind::Empty;
  std::string tag;     // Command: the CommandComplete tag
  std::string column;  // Row: the one column's name and its one value
  std::string value;
};

struct PgLocalContext {
  std::string_view database;  // the bare database name (pgDisplayDBName)
  std::string_view user;      // the start-up user; empty: none given
};

// The answer to one statement when the server gives it itself, else nullopt.
std::optional<PgLocalAnswer> pgLocalAnswer(std::string_view sql, const PgLocalContext& context);

// The value SHOW gives for a setting (lower-case name); empty for settings it does not know.
std::string_view pgShowValue(std::string_view setting);

// A database's name as clients see it: without any folder and without ".kvx" ("shop").
std::string_view pgDisplayDBName(std::string_view name);

}  // namespace korvex::pgwire
