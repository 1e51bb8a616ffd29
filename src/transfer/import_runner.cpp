/*
 * Drives one import. ImportRun walks the file's rows in order, maps each through applyProfile and
 * queues the mapped rows with their 1-based row numbers. The queue is flushed to the target table
 * when it reaches batchRows, before a row whose key is already queued is checked, before an
 * update, when the run stops, and at the end. Counters and messages gather in the caller's
 * ImportProgress, which onProgress receives after each non-empty flush and once at the end.
 * Embeddings are requested only after a batch's write gate has been released.
 */
#include "transfer/import_runner.h"
#include "transfer/import_profile.h"

#include <unordered_set>

#include <fmt/format.h>

#include "base/unicode_case.h"
#include "engine/database.h"
#include "sql/expr/expr_parser.h"

namespace korvex {
namespace {

std::string nowText() { return formatRfc3339(std::chrono::system_clock::now(), TimeZone::Utc); }


// Returns the first column, in GetColumns order, whose PK is non-zero, or an empty string when the
// table has none; with no key column, duplicate handling and embedding are turned off.
std::string primaryKeyColumn(const Database& db, std::string_view table) {
  for (const ColumnInfo& c : db.GetColumns(table)) {
    if (c.PK != 0) return c.Name;
  }
  return {};
}

class ImportRun {
 public:
  ImportRun(Database& db, const ImportProfile& profile, const ImportRunOptions& options, ImportProgress& progress)
      : db_(db), profile_(profile), options_(options), progress_(progress) {}

  // Total, dryRun and startedAt are set before the target-table check, so even an early error
  // leaves them filled while finishedAt stays empty.
  Status run(const ParsedFile& file) {
    progress_.total = static_cast<int64_t>(file.rows.size());
    progress_.dryRun = profile_.dryRun;
    progress_.startedAt = nowText();
    if (profile_.targetTable.empty()) return fail(Error("target_table is required"));
    // Only "skip" and "update" are tested later, so any other text acts like "error": the row is
    // queued, and the insert itself rejects a duplicate.
    policy_ = profile_.onDuplicate.empty() ? "error" : profile_.onDuplicate;
    size_t count = file.rows.size();
    // For example, 1,000 rows with max_rows 200 process rows 1–200 and report a total of 200; a
    // limit of 0 or below takes every row.
    if (profile_.maxRows > 0 && static_cast<uint64_t>(profile_.maxRows) < count) {
      count = static_cast<size_t>(profile_.maxRows);
      progress_.total = profile_.maxRows;
    }
    // The expression is parsed once per run; embed_on_import with an empty expression embeds
    // nothing.
    if (profile_.embedOnImport && !profile_.embedTextExpr.empty()) {
      Result<ExprPtr> expr = parseExpression(profile_.embedTextExpr);
      if (!expr) return fail(wrap("embed_text_expr", expr.error()));
      embedExpr_ = std::move(*expr);
    }
    if (!profile_.dryRun) pkColumn_ = primaryKeyColumn(db_, profile_.targetTable);

    for (size_t i = 0; i < count; ++i) {
      // Rows already queued are written before returning, so the counters match the rows processed
      // before the stop.
      if (Status stopped = checkStopped(); !stopped) {
        flush();
        progress_.finishedAt = nowText();
        report();
        return stopped;
      }
      processRow(static_cast<int64_t>(i + 1), file.rows[i]);
      // With the default of 500, the flush happens right after the 500th queued row; a batchRows
      // of 0 flushes after every row.
      if (pending_.size() >= options_.batchRows) flush();
    }
    flush();
    progress_.finishedAt = nowText();
    report();
    return {};
  }

 private:
  struct PendingRow {
    int64_t n;
    Row row;
  };

  Status checkStopped() const {
    if (options_.cancel != nullptr && options_.cancel->cancelled()) return fail(Error("context canceled"));
    if (options_.deadline && std::chrono::system_clock::now() >= *options_.deadline) {
      return fail(Error("context deadline exceeded"));
    }
    return {};
  }

  // Messages beyond kMaxImportErrors are dropped, but the counters keep counting.
  void note(std::string message) {
    if (progress_.errors.size() < kMaxImportErrors) progress_.errors.push_back(std::move(message));
  }
  void failRow(int64_t n, std::string_view what, const Error& err) {
    ++progress_.failed;
    note(fmt::format("row {}{}: {}", n, what, err.message()));
  }
  void report() const {
    if (options_.onProgress) options_.onProgress(progress_);
  }

  // A mapping error counts as failed, a filtered row as skipped, and in a dry run every mapped row
  // counts as inserted without any write.
  void processRow(int64_t n, const Row& source) {
    Result<std::optional<Row>> mapped = applyProfile(source, profile_);
    if (!mapped) return failRow(n, "", mapped.error());
    if (!*mapped) {
      ++progress_.skipped;
      return;
    }
    Row& row = **mapped;
    if (profile_.dryRun) {
      ++progress_.inserted;
      return;
    }
    const Value* key = pkColumn_.empty() ? nullptr : row.get(pkColumn_);
    // Duplicate handling applies only when the table has a key column, the row carries a non-null
    // value for it, and the policy is "skip" or "update"; keys are compared by their exprToString
    // text.
    if (key != nullptr && !key->isNull() && (policy_ == "skip" || policy_ == "update")) {
      const std::string keyText = exprToString(*key);
      // A key written by a batch not yet committed is invisible to the check: commit it first.
      if (pendingKeys_.contains(keyText)) flush();
      if (existsWithKey(*key)) {
        if (policy_ == "skip") {
          ++progress_.skipped;
        } else {
          flush();  // keeps the writes in file order
          update(n, *key, row);
        }
        return;
      }
      // The key is remembered so that a later row with the same key forces a flush first. For
      // example, under "skip" with rows 3 and 7 both keyed 10: row 3 is queued, row 7 flushes it,
      // then finds it in the table and is skipped.
      pendingKeys_.insert(keyText);
    }
    pending_.push_back({n, std::move(row)});
  }

  bool existsWithKey(const Value& key) {
    Row filter;
    filter.set(pkColumn_, key);
    Result<Database::SelectResult> found = db_.SelectView(nullptr, profile_.targetTable, filter, 1, 0);
    // When the read fails the row is queued, and the insert decides.
    return found && !found->Rows.empty();  // a failed read counts as no match
  }

  // The key column is taken out of the values and used as the condition instead. Outside a batch,
  // the gate is taken for this single update and released whatever its result, and a successful
  // update counts as inserted.
  void update(int64_t n, const Value& key, Row row) {
    row.erase(pkColumn_);
    Row where;
    where.set(pkColumn_, key);
    Result<WriteGate> gate = db_.txWrite().GateWrite(options_.gateWait);
    if (!gate) return failRow(n, "", gate.error());
    Result<int64_t> changed = db_.Update(profile_.targetTable, where, row);
    gate->release();
    if (!changed) return failRow(n, " update", changed.error());
    ++progress_.inserted;
  }

  // Writes the pending rows: as one batch, or, when the engine refuses the batch, one by one.
  void flush() {
    if (pending_.empty()) return;
    // The queue and the key set are emptied before any write, so rows whose write fails are never
    // retried.
    std::vector<PendingRow> rows = std::move(pending_);
    pending_.clear();
    pendingKeys_.clear();
    std::vector<Row> written;
    {
      Result<WriteGate> gate = db_.txWrite().GateWrite(options_.gateWait);
      if (!gate) {
        // When the gate cannot be had within gateWait, every queued row counts as failed with the
        // gate's error.
        for (const PendingRow& p : rows) failRow(p.n, "", gate.error());
        report();
        return;
      }
      std::vector<Row> batch;
      batch.reserve(rows.size());
      for (const PendingRow& p : rows) batch.push_back(p.row);
      Result<size_t> inserted = db_.InsertRows(profile_.targetTable, batch);
      if (inserted) {
        progress_.inserted += static_cast<int64_t>(rows.size());
        written = std::move(batch);  // completed in place
      } else {
        // `written` keeps the same indexes as `rows`; a row whose insert fails leaves an empty Row
        // there, which the embedding loop then passes over.
        written.resize(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
          Result<Row> one = db_.Insert(profile_.targetTable, rows[i].row);
          if (!one) {
            failRow(rows[i].n, " insert", one.error());
            continue;
          }
          ++progress_.inserted;
          written[i] = std::move(*one);
        }
      }
    }
    // Runs after the gate's scope has closed, and only when both an expression and a provider are
    // present.
    if (embedExpr_ && options_.embed) {
      for (size_t i = 0; i < rows.size(); ++i) {
        if (!written[i].empty()) embed(rows[i].n, written[i]);
      }
    }
    report();
  }

  // Needs the key column in the written row, since the vector is stored under the key's text. The
  // provider's deadline is the earlier of now plus embedWait and the run's deadline. Only the
  // first vector is stored, and failures are noted without counting the row as failed.
  void embed(int64_t n, const Row& row) {
    const Value* key = pkColumn_.empty() ? nullptr : row.get(pkColumn_);
    if (key == nullptr) return;
    const Value text = embedExpr_->eval(SourceColumns(row));
    if (text.isNull()) return;
    TimePoint deadline = std::chrono::system_clock::now() +
                         std::chrono::duration_cast<std::chrono::system_clock::duration>(options_.embedWait);
    if (options_.deadline) deadline = std::min(deadline, *options_.deadline);
    Result<EmbeddingResult> result = options_.embed(exprToString(text), deadline);
    if (!result) return note(fmt::format("row {} embed: {}", n, result.error().message()));
    if (result->vectors.empty()) return;
    Status stored = db_.embeddings().StoreEmbedding(profile_.targetTable, exprToString(*key), result->model,
                                                    result->vectors.front());
    if (!stored) return note(fmt::format("row {} store embedding: {}", n, stored.error().message()));
    ++progress_.embedded;
  }

  Database& db_;
  const ImportProfile& profile_;
  const ImportRunOptions& options_;
  ImportProgress& progress_;
  std::string policy_;
  std::string pkColumn_;
  ExprPtr embedExpr_;
  std::vector<PendingRow> pending_;
  std::unordered_set<std::string> pendingKeys_;
};

}  // namespace

// The four counters are always written; the other fields only when non-zero, non-empty or true.
void ImportProgress::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("total");
  w.int64(total);
  w.key("inserted");
  w.int64(inserted);
  w.key("skipped");
  w.int64(skipped);
  w.key("failed");
  w.int64(failed);
  if (embedded != 0) {
    w.key("embedded");
    w.int64(embedded);
  }
  if (!errors.empty()) {
    w.key("errors");
    w.beginArray();
    for (const std::string& e : errors) w.string(e);
    w.endArray();
  }
  if (dryRun) {
    w.key("dry_run");
    w.boolean(true);
  }
  if (!startedAt.empty()) {
    w.key("started_at");
    w.string(startedAt);
  }
  if (!finishedAt.empty()) {
    w.key("finished_at");
    w.string(finishedAt);
  }
  w.endObject();
}

Status runImport(Database& db, const ParsedFile& file, const ImportProfile& profile, const ImportRunOptions& options,
                 ImportProgress& progress) {
  // The temporary ImportRun holds references to the profile, options and progress, which all
  // outlive this call.
  return ImportRun(db, profile, options, progress).run(file);
}

}  // namespace korvex
