// The statements a script import skips: what a dump needs only on the system that wrote it
// (sessions, transactions, databases, schemas, procedural objects, sequences, grants) and client
// meta-commands. A plain prefix test on the upper-cased statement.
#include <array>

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "transfer/sql_script.h"

namespace korvex {

namespace {

constexpr std::array<std::string_view, 45> kSkippedPrefixes = {
    "\\",
    "SET ",
    "SELECT PG_CATALOG.SET_CONFIG",
    "SELECT PG_CATALOG.SETVAL",
    "SELECT SETVAL",
    "START TRANSACTION",
    "BEGIN",
    "COMMIT",
    "ROLLBACK",
    "CREATE DATABASE",
    "DROP DATABASE",
    "ALTER DATABASE",
    "CREATE SCHEMA",
    "DROP SCHEMA",
    "ALTER SCHEMA",
    "CREATE EXTENSION",
    "DROP EXTENSION",
    "COMMENT ON",
    "CREATE FUNCTION",
    "CREATE OR REPLACE FUNCTION",
    "ALTER FUNCTION",
    "DROP FUNCTION",
    "CREATE PROCEDURE",
    "CREATE OR REPLACE PROCEDURE",
    "CREATE AGGREGATE",
    "CREATE OPERATOR",
    "CREATE CAST",
    "CREATE TYPE",
    "CREATE DOMAIN",
    "ALTER TYPE",
    "CREATE TRIGGER",
    "CREATE RULE",
    "CREATE POLICY",
    "ALTER POLICY",
    "ALTER VIEW",
    "CREATE MATERIALIZED VIEW",
    "DROP MATERIALIZED VIEW",
    "REFRESH MATERIALIZED VIEW",
    "CREATE SEQUENCE",
    "ALTER SEQUENCE",
    "DROP SEQUENCE",
    "GRANT ",
    "REVOKE ",
    "CREATE PUBLICATION",
    "CREATE SUBSCRIPTION",
};

}  // namespace

bool shouldSkipImportStmt(std::string_view stmt) {
  std::string_view t = trimWhiteSpace(stmt);
  // Only the head can match; upper-casing the whole of a long INSERT would be wasted work.
  std::string head = toAsciiUpper(t.substr(0, 32));
  for (std::string_view prefix : kSkippedPrefixes) {
    if (std::string_view(head).starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace korvex
