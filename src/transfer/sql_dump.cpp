/*
 * Streams a database as SQL text. dumpDatabaseSQL writes a header and session settings, then a
 * DROP and a CREATE for each user table, then that table's rows through dumpRows, and finally the
 * views. All text collects in one DumpOut buffer, which is handed to the sink once it reaches the
 * chunk size; the size is checked after every row and after every table. InsertWriter groups rows
 * into INSERT statements and holds each row back one step, so the last row of a statement can end
 * with ";". Any read or sink error stops the dump at once and is returned.
 */
#include "transfer/sql_dump.h"

#include <string>
#include <vector>

#include "engine/database.h"
#include "sql/stmt/view_store.h"
#include "transfer/sql_dump_text.h"

namespace korvex {

namespace {

// Collects text and hands it to the sink in chunks; remembers the first sink error.
class DumpOut {
 public:
  // The sink is held by reference, so it must outlive this object.
  DumpOut(const DumpSink& sink, size_t chunk) : sink_(sink), chunk_(chunk) {}

  std::string& buffer() { return buf_; }
  Status maybeFlush() { return buf_.size() >= chunk_ ? flush() : Status{}; }
  // The buffer is cleared even when the sink fails, so the same chunk is never handed over twice.
  // An empty buffer never reaches the sink.
  Status flush() {
    if (buf_.empty()) return {};
    Status st = sink_(buf_);
    buf_.clear();
    return st;
  }

 private:
  const DumpSink& sink_;
  size_t chunk_;
  std::string buf_;
};

// Writes the rows of one table as INSERT statements of bounded size. A row's text is held back
// until the next one arrives, because the last row of a statement ends with ";" instead of ",".
class InsertWriter {
 public:
  InsertWriter(DumpOut& out, std::string head, const std::vector<Column>& columns, bool mysql,
               const DumpLimits& limits)
      : out_(out), head_(std::move(head)), columns_(columns), mysql_(mysql), limits_(limits) {}

  Status add(const Row& row) {
    KVX_TRY(releasePending(false));
    pending_ = "  (";
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (i) pending_ += ", ";
      appendDumpValue(pending_, row.get(columns_[i].Name, i), mysql_, columns_[i]);
    }
    pending_ += ')';
    hasPending_ = true;
    return {};
  }

  Status finish() { return releasePending(true); }

 private:
  // Appends the held row and opens a statement with the head when none is open. bytesInStatement_
  // counts the head plus each row and its two-byte separator. With rowsPerInsert at 1000, the
  // 1000th row gets ";" and the next row starts a new INSERT. A statement closes only after the
  // row that reaches bytesPerInsert, so its text can pass that limit by one row.
  Status releasePending(bool last) {
    if (!hasPending_) return {};
    std::string& buf = out_.buffer();
    if (rowsInStatement_ == 0) {
      buf += head_;
      bytesInStatement_ = head_.size();
    }
    buf += pending_;
    ++rowsInStatement_;
    bytesInStatement_ += pending_.size() + 2;
    const bool full = rowsInStatement_ >= limits_.rowsPerInsert || bytesInStatement_ >= limits_.bytesPerInsert;
    if (last || full) {
      buf += ";\n";
      rowsInStatement_ = 0;
    } else {
      buf += ",\n";
    }
    hasPending_ = false;
    return out_.maybeFlush();
  }

  DumpOut& out_;
  std::string head_;
  const std::vector<Column>& columns_;
  bool mysql_;
  const DumpLimits& limits_;
  // The text of the row not yet written; it is meaningful only while hasPending_ is set.
  std::string pending_;
  bool hasPending_ = false;
  size_t rowsInStatement_ = 0;
  size_t bytesInStatement_ = 0;
};

// A table with no rows produces no INSERT at all, because finish finds nothing pending.
Status dumpRows(Database& db, const std::string& table, const std::vector<Column>& columns,
                std::string_view flavor, DumpOut& out, const DumpLimits& limits) {
  std::string head = "INSERT INTO " + dumpQuoteIdent(table, flavor) + " (";
  for (size_t i = 0; i < columns.size(); ++i) head += (i ? ", " : "") + dumpQuoteIdent(columns[i].Name, flavor);
  head += ") VALUES\n";
  InsertWriter insert(out, std::move(head), columns, isMySQLFlavor(flavor), limits);

  Status written;
  // Returning false stops the scan. The add error is kept in written and reported after any error
  // of the scan itself.
  auto scanned = db.ScanViewRows(nullptr, table, Row(), [&](Row& row) {
    written = insert.add(row);
    return written.has_value();
  });
  if (!scanned) return std::unexpected(wrap("read " + table, scanned.error()));
  KVX_TRY(written);
  if (!*scanned) {
    // The scan cannot serve this table: one whole committed read instead.
    auto rows = db.SelectView(nullptr, table, Row(), 0, 0);
    if (!rows) return std::unexpected(wrap("read " + table, rows.error()));
    for (const Row& row : rows->Rows) KVX_TRY(insert.add(row));
  }
  return insert.finish();
}

}  // namespace

Status dumpDatabaseSQL(Database& db, std::string_view dbName, std::string_view flavor, bool schemaOnly,
                       const DumpSink& sink, const DumpLimits& limits) {
  const bool mysql = isMySQLFlavor(flavor);
  DumpOut out(sink, limits.sinkChunk);
  std::string& buf = out.buffer();
  buf += mysql ? "-- Korvex SQL dump (MySQL dialect)\n" : "-- Korvex SQL dump (PostgreSQL dialect)\n";
  buf += "-- Database: ";
  buf += dbName;
  buf += '\n';
  if (schemaOnly) buf += "-- Structure only (no data)\n";
  buf += '\n';
  // The literals below are written for these settings; stating them keeps a server configured
  // otherwise from reading a backslash or a non-ASCII byte differently.
  if (mysql) buf += "SET NAMES utf8mb4;\nSET FOREIGN_KEY_CHECKS=0;\n\n";
  else buf += "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\n\n";

  for (const TableSchema& schema : db.ListTables()) {
    // Tables whose names start with a double underscore are not dumped.
    if (schema.Name.starts_with("__")) continue;
    std::vector<Column> columns;
    for (const Column& col : schema.Columns) {
      if (col.Name != kHiddenRowIdColumn) columns.push_back(col);
    }
    // A table whose only column is the hidden row id is left out entirely, with no DROP and no
    // CREATE.
    if (columns.empty()) continue;
    buf += "DROP TABLE IF EXISTS " + dumpQuoteIdent(schema.Name, flavor) + ";\n";
    buf += dumpCreateTable(flavor, schema.Name, columns);
    if (!schemaOnly) KVX_TRY(dumpRows(db, schema.Name, columns, flavor, out, limits));
    buf += '\n';
    KVX_TRY(out.maybeFlush());
  }

  // A failure to list views does not fail the dump; the script then simply has no views.
  if (auto views = listViews(db); views && !views->empty()) {
    for (const ViewDef& view : *views) {
      buf += "CREATE OR REPLACE VIEW " + dumpQuoteIdent(view.name, flavor) + " AS " + view.body + ";\n";
    }
    buf += '\n';
  }
  if (mysql) buf += "SET FOREIGN_KEY_CHECKS=1;\n";
  // The final flush hands over whatever is left below the chunk size.
  return out.flush();
}

}  // namespace korvex
