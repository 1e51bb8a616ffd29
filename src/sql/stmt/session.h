// SQL sessions: explicit transactions with an isolation level for one client connection (a
// PostgreSQL or MySQL wire connection, or one HTTP transaction), on top of the engine's single
// write transaction and its read snapshots.
//
// The session answers the transaction statements itself (BEGIN and its variants, COMMIT, ROLLBACK,
// SET [SESSION] TRANSACTION ISOLATION LEVEL) and hands every other statement to the executor of
// the caller's SQL flavour: a read with the read view its isolation level calls for, a write after
// taking the database's write slot (inside a transaction, held until COMMIT or ROLLBACK) or the
// write gate (outside one, held for that statement only). The session knows no flavour: callers
// pass their flavour's two executors, with the statement's arguments bound into them.
//
// Isolation levels: 0 read committed (the default), 1 read uncommitted, 2 snapshot (REPEATABLE
// READ, SNAPSHOT and SERIALIZABLE). A transaction sees its own uncommitted writes at levels 0 and
// 2, everyone's at level 1, and at level 2 the data as of its BEGIN; a level-2 transaction may
// write only while nobody else has committed since its BEGIN. A write outside any transaction
// counts as a commit here: a level-2 transaction neither sees it nor may write after it.
//
// A session runs one statement at a time: any number of threads may call it (an HTTP
// transaction's requests and its idle reaper), and its lock is held while the executor runs. Its
// owner ends an open transaction with a ROLLBACK statement before dropping the session, so that
// the write slot and the snapshot are never left behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/mvcc.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;

enum class IsoLevel : uint8_t { ReadCommitted = 0, ReadUncommitted = 1, Snapshot = 2 };

// How long a write waits for the database's write slot or gate.
inline constexpr std::chrono::seconds kSessionWriteWait{10};

// The level named in upper-cased text, the first phrase found winning: READ UNCOMMITTED, READ
// COMMITTED, then REPEATABLE READ, SNAPSHOT or SERIALIZABLE, each anywhere in the text.
std::optional<IsoLevel> parseIsoLevel(std::string_view upperText);

// The error COMMIT and ROLLBACK answer outside a transaction, "no transaction in progress". It is
// one value, recognised by identity (the wire servers answer such a statement as a success):
// every copy, and every error wrapping one, satisfies isNoTransaction; an error that merely has
// the same text does not.
const Error& errNoTransaction();
bool isNoTransaction(const Error& err);

// The flavour's executors. Both receive the statement exactly as the caller gave it (not trimmed,
// semicolons kept); their result or error is returned unchanged. A view of nullptr means committed
// data only.
using SessionExec = std::function<Result<StatementResult>(Database& db, std::string_view sql)>;
using SessionExecView =
    std::function<Result<StatementResult>(Database& db, std::string_view sql, const ReadView* view)>;

// A check every statement passes first (the server's demo mode refuses writes); its error is
// returned and nothing else happens. Empty: no check. It receives the trimmed statement without
// its trailing semicolons.
using StatementGuard = std::function<Status(std::string_view sql)>;

// The statement as the caller's flavour reads it, for the tests that decide what a statement is
// (a transaction statement, a write): comments made blanks and literals made opaque, so that what
// a literal or a comment holds never decides. Empty: the standard reading, which removes "--" and
// "/* */" comments outside standard quotes.
using StatementReading = std::function<std::string(std::string_view sql)>;

class SQLSession {
 public:
  SQLSession(const SQLSession&) = delete;
  SQLSession& operator=(const SQLSession&) = delete;

  // Runs one statement of this session against `db`.
  Result<StatementResult> execDialect(Database& db, std::string_view sql, const SessionExec& exec,
                                      const SessionExecView& execWithView);

  // Whether a BEGIN is open (no COMMIT or ROLLBACK yet): what a wire server reports as the
  // connection's transaction status.
  bool inTransaction();

  // The 16 hexadecimal characters under which this session holds a database's write slot.
  const std::string& owner() const { return owner_; }

 private:
  friend std::unique_ptr<SQLSession> NewSQLSession(StatementGuard guard, StatementReading reading);
  SQLSession(std::string owner, StatementGuard guard, StatementReading reading)
      : owner_(std::move(owner)), guard_(std::move(guard)), reading_(std::move(reading)) {}

  Result<StatementResult> beginStatement(Database& db, std::string_view upper);
  Result<StatementResult> commitStatement(Database& db);
  Result<StatementResult> rollbackStatement(Database& db);
  Result<StatementResult> setStatement(std::string_view shown, std::string_view upper);
  Result<StatementResult> ordinaryStatement(Database& db, std::string_view sql, std::string_view decided,
                                            const SessionExec& exec, const SessionExecView& execWithView);
  // The view a read of this session passes on: nullptr for committed data only.
  std::optional<ReadView> readView() const;
  // Takes the write slot under owner_ and begins the engine transaction (once per transaction).
  Status beginEngineTx(Database& db);
  // Leaves the transaction: closes the snapshot, frees the slot, back to the default level.
  void endTx(Database& db);

  const std::string owner_;
  const StatementGuard guard_;
  const StatementReading reading_;

  std::mutex mu_;  // held for the whole of one statement; guards everything below
  bool inTx_ = false;   // BEGIN seen, no COMMIT or ROLLBACK yet
  bool began_ = false;  // the engine transaction is open and the slot held under owner_
  IsoLevel defaultIso_ = IsoLevel::ReadCommitted;
  IsoLevel iso_ = IsoLevel::ReadCommitted;
  uint64_t snapID_ = 0;  // the level-2 transaction's engine snapshot; 0 when none
  std::optional<ReadView> snapView_;
};

// A new session with a fresh owner text, outside any transaction, at level 0.
std::unique_ptr<SQLSession> NewSQLSession(StatementGuard guard = {}, StatementReading reading = {});

}  // namespace korvex
