// Whether a text sent without a flavour reads as MySQL-flavoured: marks that the common dialect
// and PostgreSQL do not have (backticks, MySQL's INSERT variants, SHOW, USE, DESCRIBE, table
// options). The text is looked at as sent, comments included.
#include <re2/re2.h>

#include "base/text/ascii.h"
#include "mysql/mysql_entry.h"

namespace korvex {
namespace {

const RE2& mysqlShapes() {
  static const RE2 shapes(
      R"((?i)^\s*(?:INSERT\s+IGNORE\b|REPLACE\s+INTO\b|USE\s+\w|DESC(?:RIBE)?\s+\w|)"
      R"(SHOW\s+(?:TABLES|DATABASES|COLUMNS|INDEX|KEYS|CREATE|VARIABLES|STATUS|FULL\s+TABLES|FULL\s+COLUMNS)\b))");
  return shapes;
}

const RE2& mysqlTableOptions() {
  static const RE2 options(R"((?i)\bENGINE\s*=\s*\w|\bAUTO_INCREMENT\s*=\s*\d)");
  return options;
}

}  // namespace

bool looksLikeMySQL(std::string_view sql) {
  if (sql.find('`') != std::string_view::npos) return true;
  if (findFoldAscii(sql, "ON DUPLICATE KEY UPDATE") != std::string_view::npos) return true;
  const re2::StringPiece text(sql.data(), sql.size());
  return RE2::PartialMatch(text, mysqlShapes()) || RE2::PartialMatch(text, mysqlTableOptions());
}

}  // namespace korvex
