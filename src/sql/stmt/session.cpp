#include "sql/stmt/session.h"

#include <array>
#include <utility>

#include "base/random_id.h"
#include "base/text/ascii.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "sql/text/sql_scan.h"
#include "base/unicode_case.h"
#include "engine/database.h"
#include "engine/value.h"
#include "sql/stmt/write_class.h"

namespace korvex {

namespace {

// Transaction statements are short: their longest prefix has 39 characters, and even spelt with
// two-byte letters that upper-case to ASCII it stays within this many bytes. Longer statements
// are upper-cased only this far, so a megabyte of INSERT is never copied to be classified.
constexpr size_t kSessionHeadBytes = 128;

enum class SessionStmt : uint8_t { Begin, Commit, Rollback, SetIso, Other };

constexpr std::array<std::string_view, 7> kBeginExact = {
    "BEGIN",           "BEGIN TRANSACTION",           "BEGIN WORK",
    "BEGIN IMMEDIATE", "BEGIN EXCLUSIVE",             "BEGIN IMMEDIATE TRANSACTION",
    "BEGIN EXCLUSIVE TRANSACTION",
};
constexpr std::array<std::string_view, 3> kBeginPrefix = {
    "START TRANSACTION", "BEGIN ISOLATION LEVEL", "BEGIN TRANSACTION ISOLATION LEVEL"};
constexpr std::array<std::string_view, 6> kCommitExact = {"COMMIT", "COMMIT TRANSACTION", "COMMIT WORK",
                                                          "END",    "END TRANSACTION",    "END WORK"};
constexpr std::array<std::string_view, 3> kRollbackExact = {"ROLLBACK", "ROLLBACK TRANSACTION", "ROLLBACK WORK"};
constexpr std::array<std::string_view, 2> kSetPrefix = {"SET TRANSACTION ISOLATION LEVEL",
                                                        "SET SESSION TRANSACTION ISOLATION LEVEL"};

template <size_t N>
bool sessionIsOneOf(std::string_view upper, const std::array<std::string_view, N>& words) {
  for (std::string_view w : words) {
    if (upper == w) return true;
  }
  return false;
}

template <size_t N>
bool sessionStartsWithOneOf(std::string_view upper, const std::array<std::string_view, N>& words) {
  for (std::string_view w : words) {
    if (upper.starts_with(w)) return true;
  }
  return false;
}

// `upper` is the whole statement upper-cased when `whole`, else only its start.
SessionStmt classifySessionStmt(std::string_view upper, bool whole) {
  if (whole && sessionIsOneOf(upper, kBeginExact)) return SessionStmt::Begin;
  if (sessionStartsWithOneOf(upper, kBeginPrefix)) return SessionStmt::Begin;
  if (whole && sessionIsOneOf(upper, kCommitExact)) return SessionStmt::Commit;
  if (whole && sessionIsOneOf(upper, kRollbackExact)) return SessionStmt::Rollback;
  if (sessionStartsWithOneOf(upper, kSetPrefix)) return SessionStmt::SetIso;
  return SessionStmt::Other;
}


StatementResult sessionNotice(std::string_view notice) {
  StatementResult result = StatementResult::exec(0);
  result.set("notice", Value(notice));
  return result;
}

// The one error value; its cause is the identity that isNoTransaction looks for, shared by every
// copy of the value and kept through any wrapping.
const Error& noTransactionValue() {
  static const Error value = Error("no transaction in progress").wrappedAs("no transaction in progress");
  return value;
}

// The statement without surrounding blanks and trailing semicolons.
std::string_view sessionTrim(std::string_view sql) {
  std::string_view trimmed = trimWhiteSpace(sql);
  while (trimmed.ends_with(';')) {
    trimmed.remove_suffix(1);
    trimmed = trimRightBytes(trimmed, kBlankOrNewline);
  }
  return trimmed;
}

}  // namespace

std::optional<IsoLevel> parseIsoLevel(std::string_view upperText) {
  auto has = [&](std::string_view phrase) { return upperText.find(phrase) != std::string_view::npos; };
  if (has("READ UNCOMMITTED")) return IsoLevel::ReadUncommitted;
  if (has("READ COMMITTED")) return IsoLevel::ReadCommitted;
  if (has("REPEATABLE READ") || has("SNAPSHOT") || has("SERIALIZABLE")) return IsoLevel::Snapshot;
  return std::nullopt;
}

const Error& errNoTransaction() { return noTransactionValue(); }

bool isNoTransaction(const Error& err) {
  const Error* identity = noTransactionValue().cause();
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->cause() == identity) return true;
  }
  return false;
}

std::unique_ptr<SQLSession> NewSQLSession(StatementGuard guard, StatementReading reading) {
  return std::unique_ptr<SQLSession>(new SQLSession(randomHex(8), std::move(guard), std::move(reading)));
}

bool SQLSession::inTransaction() {
  std::lock_guard lock(mu_);
  return inTx_;
}

Result<StatementResult> SQLSession::execDialect(Database& db, std::string_view sql, const SessionExec& exec,
                                                const SessionExecView& execWithView) {
  std::lock_guard lock(mu_);
  std::string_view trimmed = sessionTrim(sql);
  if (guard_) KVX_TRY(guard_(trimmed));
  // Comments never decide what a statement is: "-- note\nBEGIN" begins a transaction and
  // "/* x */ INSERT ..." must hold the write slot. Nor do literals, read by the flavour's rules:
  // "SELECT $$it's$$, nextval('s')" draws from a sequence. The executors still get the text as
  // written, and messages show it without its comments.
  const std::string reading = reading_ ? reading_(trimmed) : std::string();
  std::string commentFree;
  if (trimmed.find("--") != std::string_view::npos || trimmed.find("/*") != std::string_view::npos) {
    commentFree = stripSQLComments(trimmed).text;
    trimmed = sessionTrim(commentFree);
  }
  const std::string_view decided = reading_ ? sessionTrim(reading) : trimmed;

  bool whole = decided.size() <= kSessionHeadBytes;
  std::string upper = toUpperUnicode(whole ? decided : decided.substr(0, kSessionHeadBytes));
  switch (classifySessionStmt(upper, whole)) {
    case SessionStmt::Begin:
      return beginStatement(db, whole ? upper : toUpperUnicode(decided));
    case SessionStmt::Commit:
      return commitStatement(db);
    case SessionStmt::Rollback:
      return rollbackStatement(db);
    case SessionStmt::SetIso:
      return setStatement(trimmed, whole ? upper : toUpperUnicode(decided));
    case SessionStmt::Other:
      break;
  }
  return ordinaryStatement(db, sql, decided, exec, execWithView);
}

Result<StatementResult> SQLSession::beginStatement(Database& db, std::string_view upper) {
  if (inTx_) return fail(Error("transaction already in progress"));
  iso_ = defaultIso_;
  // START TRANSACTION WITH CONSISTENT SNAPSHOT names SNAPSHOT but no level: it keeps the default.
  if (std::optional<IsoLevel> level = parseIsoLevel(upper);
      level && upper.find("ISOLATION LEVEL") != std::string_view::npos) {
    iso_ = *level;
  }
  inTx_ = true;
  if (iso_ == IsoLevel::Snapshot) {
    auto [id, view] = db.OpenSnapshot();
    snapID_ = id;
    snapView_ = view;
  }
  if (upper.find("IMMEDIATE") != std::string_view::npos || upper.find("EXCLUSIVE") != std::string_view::npos) {
    if (Status began = beginEngineTx(db); !began) {
      endTx(db);
      return fail(began.error());
    }
  }
  return sessionNotice("transaction started");
}

Result<StatementResult> SQLSession::commitStatement(Database& db) {
  if (!inTx_) return fail(errNoTransaction());
  if (began_) {
    if (Status committed = db.CommitTx(); !committed) {
      Status rolledBack = db.RollbackTx();
      endTx(db);
      const Error& cause = committed.error();
      if (!rolledBack) {
        return fail(errorf("commit failed: {}; additionally, rollback errors: {}", cause.message(),
                           rolledBack.error().message()));
      }
      return fail(cause.wrappedAs(fmt::format("commit failed, transaction rolled back: {}", cause.message())));
    }
  }
  endTx(db);
  return sessionNotice("transaction committed");
}

Result<StatementResult> SQLSession::rollbackStatement(Database& db) {
  if (!inTx_) return fail(errNoTransaction());
  Status rolledBack;
  if (began_) rolledBack = db.RollbackTx();
  endTx(db);
  if (!rolledBack) return fail(wrap("rollback errors", rolledBack.error()));
  return sessionNotice("transaction rolled back");
}

Result<StatementResult> SQLSession::setStatement(std::string_view shown, std::string_view upper) {
  std::optional<IsoLevel> level = parseIsoLevel(upper);
  if (!level) {
    return fail(errorf(
        "unknown isolation level in {} (supported: READ UNCOMMITTED, READ COMMITTED, REPEATABLE READ, SNAPSHOT, "
        "SERIALIZABLE)",
        formatQ(shown)));
  }
  defaultIso_ = *level;
  // An open transaction keeps its level; the new one applies from the next BEGIN.
  if (!inTx_) iso_ = *level;
  return sessionNotice("isolation level set");
}

Result<StatementResult> SQLSession::ordinaryStatement(Database& db, std::string_view sql, std::string_view decided,
                                                      const SessionExec& exec,
                                                      const SessionExecView& execWithView) {
  WriteClass kind = classifyWrite(db, decided);
  // A statement that only calls a sequence writer is still a query: it reads with the session's
  // view once it holds the slot.
  auto run = [&]() -> Result<StatementResult> {
    if (kind == WriteClass::Write) return exec(db, sql);
    std::optional<ReadView> view = readView();
    return execWithView(db, sql, view ? &*view : nullptr);
  };
  if (kind == WriteClass::Read) return run();
  if (inTx_) {
    // A failure leaves the transaction open; the client ends it.
    KVX_TRY(beginEngineTx(db));
    return run();
  }
  KVX_ASSIGN(WriteGate gate, db.txWrite().GateWrite(kSessionWriteWait));
  Result<StatementResult> result = run();
  gate.release();
  return result;
}

std::optional<ReadView> SQLSession::readView() const {
  // Only the session that owns the open engine transaction may see its changes: another
  // session's reader with OwnTx set would read those uncommitted rows.
  ReadView view;
  if (!inTx_) {
    if (defaultIso_ != IsoLevel::ReadUncommitted) return std::nullopt;
    view.Raw = true;
    return view;
  }
  switch (iso_) {
    case IsoLevel::ReadUncommitted:
      view.Raw = true;
      return view;
    case IsoLevel::Snapshot:
      if (snapView_) {
        view = *snapView_;
        view.OwnTx = began_;
        return view;
      }
      break;
    case IsoLevel::ReadCommitted:
      break;
  }
  if (!began_) return std::nullopt;
  view.OwnTx = true;
  return view;
}

Status SQLSession::beginEngineTx(Database& db) {
  if (began_) return {};
  KVX_TRY(db.txWrite().AcquireTxWrite(owner_, kSessionWriteWait));
  if (iso_ == IsoLevel::Snapshot && snapView_ && db.CurrentCommitSeq() != snapView_->Seq) {
    db.txWrite().ReleaseTxWrite(owner_);
    return fail(Error(
        "snapshot expired: another transaction committed since this one began (isolation level "
        "SNAPSHOT/REPEATABLE READ) — retry the transaction"));
  }
  if (Status began = db.BeginTx(); !began) {
    db.txWrite().ReleaseTxWrite(owner_);
    return began;
  }
  began_ = true;
  return {};
}

void SQLSession::endTx(Database& db) {
  if (snapID_ != 0) {
    db.CloseSnapshot(snapID_);
    snapID_ = 0;
    snapView_.reset();
  }
  if (began_) {
    db.txWrite().ReleaseTxWrite(owner_);
    began_ = false;
  }
  inTx_ = false;
  iso_ = defaultIso_;
}

}  // namespace korvex
