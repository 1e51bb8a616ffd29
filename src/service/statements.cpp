#include "service/statements.h"

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>

#include "base/log.h"
#include "base/text/ascii.h"
#include "engine/database.h"
#include "engine/value.h"
#include "mysql/mysql_entry.h"
#include "pg/pg_catalog_query.h"
#include "pg/pg_entry.h"
#include "pg/pg_lexer.h"
#include "service/metrics.h"
#include "service/pool.h"
#include "service/query_registry.h"
#include "sql/query/explain.h"
#include "sql/query/view_refs.h"
#include "sql/stmt/write_class.h"

namespace korvex {
namespace {

// How often a waiting client is looked at to see whether it is still there.
constexpr auto kQueryClientCheck = std::chrono::milliseconds(50);

// What the statement task hands back; the client may have stopped waiting for it long ago.
struct QueryOutcome {
  std::atomic<bool> ready{false};
  Result<StatementResult> result;
  // For a waiter that is no longer woken by the (cancelled) query context.
  std::mutex mu;
  std::condition_variable done;

  void finish() {
    {
      std::lock_guard lock(mu);
      ready.store(true, std::memory_order_release);
    }
    done.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu);
    done.wait(lock, [this] { return ready.load(std::memory_order_acquire); });
  }
};

// The statement and what runs it. A statement handed to a task of its own owns a copy: it must not
// touch the caller's objects, which may be gone when it finishes.
struct QueryTask {
  std::string tx;
  std::string sql;
  std::shared_ptr<Database> db;
  std::string user;
  WriteClass textClass = WriteClass::Read;  // classifyWrite of the text without its leading comments
};
struct QueryRunners {
  const StatementRunner& runner;
  std::string_view noRunnerText;  // a literal
  const StatementService::TxRunner& execInTx;
};

Result<StatementResult> runTask(const QueryTask& t, const QueryRunners& how) {
  if (!t.tx.empty()) {
    if (!how.execInTx) return fail(Error("unknown or expired transaction"));
    return how.execInTx(t.tx, t.user, t.sql);
  }
  if (t.db->closed()) return fail(engineError(Code::DatabaseClosed));
  if (!how.runner) return fail(Error(std::string(how.noRunnerText)));
  return execGated(*t.db, stripLeadingSQLComments(t.sql), [&] { return how.runner(*t.db, t.sql); }, t.textClass);
}

Result<StatementResult> runTaskGuarded(const QueryTask& t, const QueryRunners& how) {
  // An exception escaping a detached task would end the process.
  try {
    return runTask(t, how);
  } catch (const std::exception& e) {
    return fail(Error(std::string("internal error: ") + e.what()));
  } catch (...) {
    return fail(Error("internal error"));
  }
}

// Words that give a SELECT work beyond its scan: grouping, joining, combining.
constexpr std::string_view kLongReadWords[] = {"GROUP", "HAVING", "DISTINCT", "JOIN",   "UNION",
                                               "INTERSECT", "EXCEPT", "WITH", "WINDOW", "OVER"};

// Unregisters the statement on every way out (which also cancels its context).
struct QueryRegistration {
  QueryRegistry& reg;
  std::string token;
  ~QueryRegistration() { reg.unregister(token); }
};

}  // namespace

// ---- text rules ----

bool isScanOnlyRead(std::string_view sql) {
  enum class Expect { Select, From, Table, Where, Rest } expect = Expect::Select;
  bool shape = true;
  bool ordered = false;
  bool limited = false;
  pgForEachToken(sql, [&](const PgToken& token) {
    if (!shape || pgIsBlankToken(token.kind)) return;
    const bool word = token.kind == PgTokenKind::Word;
    switch (expect) {
      case Expect::Select:
        shape = word && equalFoldAscii(token.text, "SELECT");
        expect = Expect::From;
        return;
      case Expect::From:
        if (word && equalFoldAscii(token.text, "FROM")) {
          expect = Expect::Table;
          return;
        }
        break;
      case Expect::Table:
        shape = word;
        expect = Expect::Where;
        return;
      case Expect::Where:
        shape = word && equalFoldAscii(token.text, "WHERE");
        expect = Expect::Rest;
        return;
      case Expect::Rest:
        if (word && equalFoldAscii(token.text, "FROM")) shape = false;
        break;
    }
    if (token.kind == PgTokenKind::Symbol && (token.text == "(" || token.text == ";")) shape = false;
    if (word) {
      for (std::string_view longWord : kLongReadWords) {
        if (equalFoldAscii(token.text, longWord)) shape = false;
      }
      if (equalFoldAscii(token.text, "ORDER")) ordered = true;
      if (equalFoldAscii(token.text, "LIMIT")) limited = true;
    }
    if (!token.closed) shape = false;
  });
  return shape && expect == Expect::Rest && (!ordered || limited);
}

int64_t parseMaxQueryRows(std::string_view envValue) {
  int64_t n = 0;
  auto [ptr, ec] = std::from_chars(envValue.data(), envValue.data() + envValue.size(), n);
  if (envValue.empty() || ec != std::errc() || ptr != envValue.data() + envValue.size() || n <= 0) {
    return kQueryDefaultRowCap;
  }
  return n;
}

std::string_view stripLeadingSQLComments(std::string_view sql) {
  for (;;) {
    sql = trimWhiteSpace(sql);
    if (sql.starts_with("--") || sql.starts_with("#")) {
      size_t eol = sql.find('\n');
      sql = eol == std::string_view::npos ? std::string_view() : sql.substr(eol + 1);
    } else if (sql.starts_with("/*")) {
      size_t end = sql.find("*/", 2);
      sql = end == std::string_view::npos ? std::string_view() : sql.substr(end + 2);
    } else {
      return sql;
    }
  }
}

bool pgReadsAsWritten(std::string_view sql) {
  return !containsAnyByte(sql, "'\"$") && sql.find("--") == std::string_view::npos &&
         sql.find("/*") == std::string_view::npos;
}

std::string pgStatementReading(std::string_view sql) {
  // Most statements: nothing to rewrite, and no reason to lex them token by token.
  if (pgReadsAsWritten(sql)) return std::string(sql);
  std::string out;
  out.reserve(sql.size());
  pgForEachToken(sql, [&out](const PgToken& token) {
    switch (token.kind) {
      case PgTokenKind::LineComment:
      case PgTokenKind::BlockComment:
        out.push_back(' ');
        return;
      case PgTokenKind::String:
      case PgTokenKind::EscapeString:
      case PgTokenKind::DollarString:
        out += "''";
        return;
      case PgTokenKind::QuotedName: {
        std::string_view body = token.text.substr(1, token.text.size() - (token.closed ? 2 : 1));
        for (size_t i = 0; i < body.size(); ++i) {
          out.push_back(body[i]);
          if (body[i] == '"' && i + 1 < body.size() && body[i + 1] == '"') ++i;
        }
        return;
      }
      default:
        out.append(token.text);
        return;
    }
  });
  return out;
}

std::string_view keywordGateRole(std::string_view sqlWithoutComments) {
  struct Rule {
    std::string_view prefix;
    std::string_view role;
  };
  // Plain prefix tests in this order: a longer word that begins with a keyword counts as it.
  static constexpr Rule kRules[] = {
      {"SELECT", ""},        {"SHOW", ""},          {"DESCRIBE", ""},   {"DESC ", ""},
      {"EXPLAIN", ""},       {"WITH", ""},          {"INSERT", "write"}, {"UPDATE", "write"},
      {"DELETE", "write"},   {"REPLACE", "write"},  {"MERGE", "write"},  {"TRUNCATE", "write"},
      {"CREATE", "admin"},   {"DROP", "admin"},     {"ALTER", "admin"},  {"RENAME", "admin"},
      {"GRANT", "admin"},    {"REVOKE", "admin"},
  };
  const std::string head = writeClassHead(sqlWithoutComments);
  for (const Rule& rule : kRules) {
    if (head.starts_with(rule.prefix)) return rule.role;
  }
  return "write";
}

Result<StatementResult> execGated(Database& db, std::string_view gateText,
                                  const std::function<Result<StatementResult>()>& run,
                                  std::optional<WriteClass> textClass) {
  const WriteClass cls = textClass ? classifyWrite(db, gateText, *textClass) : classifyWrite(db, gateText);
  if (cls == WriteClass::Read) return run();
  KVX_ASSIGN(WriteGate gate, db.txWrite().GateWrite(kQueryWriteGateWait));
  Result<StatementResult> out = run();
  gate.release();
  return out;
}

bool capQueryRows(StatementResult& result, int64_t cap) {
  RowList* rows = result.rows();
  if (rows == nullptr || cap < 0 || static_cast<int64_t>(rows->rows.size()) <= cap) return false;
  const auto total = static_cast<int64_t>(rows->rows.size());
  rows->rows.erase(rows->rows.begin() + cap, rows->rows.end());
  result.set("count", Value(cap));
  result.set("truncated", Value(true));
  result.set("total_rows", Value(total));
  result.set("notice", Value(fmt::format(
                           "result truncated to {} of {} rows \u2014 add LIMIT, or use ?stream=true for the full set",
                           cap, total)));
  return true;
}

// ---- running a statement for a client ----

StatementService::StatementService(Metrics& metrics, DatabasePool& pool, QueryRegistry& registry)
    : metrics_(metrics), pool_(pool), registry_(registry) {
  const StatementCounters counters{&metrics.Selects, &metrics.Inserts, &metrics.Updates, &metrics.Deletes};
  dispatcher_ = std::make_shared<const StatementDispatcher>(builtinStatementExecutors(), counters);
  // SELECTs over pg_catalog and information_schema are answered from the live schema, on every
  // front end that reaches the SELECT pipeline.
  installCatalogQueries();
  // The dispatcher is shared with the closure, so a statement still running at shutdown keeps it.
  execPostgres = [dispatcher = dispatcher_](Database& db, std::string_view sql) {
    return ExecSQLWithArgsView(*dispatcher, db, sql, {}, nullptr);
  };
  // Callers without a connection share the database's last insert id.
  execMySQL = [dispatcher = dispatcher_](Database& db, std::string_view sql) {
    return ExecSQLWithMySQL(*dispatcher, db, sql, {});
  };
  planStreamedSelect = [](Database& db, std::string_view sql) -> std::optional<StreamedSelect> {
    // Only a SELECT: the PostgreSQL entry runs some statements (INSERT, CREATE TABLE) itself.
    if (!writeClassHead(stripLeadingSQLComments(sql)).starts_with("SELECT")) return std::nullopt;
    // A dispatcher whose only executor records the text the SELECT executor would receive.
    std::optional<std::string> selectText;
    StatementExecutors capture;
    capture.set(StatementRoute::Select, [&selectText](const StatementCall& call) -> Result<StatementResult> {
      selectText = std::string(call.sql);
      return StatementResult::exec(0);
    });
    const StatementDispatcher translate(std::move(capture));
    if (!ExecSQLWithArgsView(translate, db, sql, {}, nullptr) || !selectText) return std::nullopt;
    return StreamedSelect::plan(db, *selectText);
  };
  explainSelect = [](Database& db, std::string_view sql) -> Result<JsonEncoder> {
    KVX_ASSIGN(PlanResult plan, korvex::explainSelect(db, sql));
    return JsonEncoder([plan = std::move(plan)](JsonWriter& w) { writePlanJson(w, plan); });
  };
}

QueryAnswer StatementService::runQuery(QueryRequest req,
                                       const std::function<void(const std::string& token)>& onRegistered) {
  QueryRegistry::Registration reg = registry_.registerQuery(req.clientGone, req.user, req.sql);
  QueryRegistration registered{registry_, reg.token};
  if (onRegistered) onRegistered(reg.token);

  const auto started = std::chrono::steady_clock::now();
  metrics_.Queries.fetch_add(1);

  QueryTask task;
  task.tx = std::move(req.tx);
  task.sql = std::move(req.sql);
  task.db = std::move(req.db);
  task.user = std::move(req.user);
  const StatementRunner& runner = req.mysql ? execMySQL : execPostgres;
  const std::string_view noRunnerText =
      req.mysql ? "MySQL-flavoured SQL is not supported yet" : "no SQL executor is installed";

  // A read whose client has gone stops at its next check; a write only gives up its waits, since
  // once it has begun it runs to its end (its writes stand, or none of them does).
  task.textClass = classifyWrite(stripLeadingSQLComments(task.sql));
  const bool write = task.textClass != WriteClass::Read;
  const auto stops = write ? CancelScope::Stops::WaitsOnly : CancelScope::Stops::WaitsAndWork;
  // A cancellation is answered as one even when the statement has just finished: the client asked.
  // A cancelled write tells whether it got past its waits, which decides whether its writes stand.
  const auto cancelledAnswer = [&](bool succeeded) {
    QueryAnswer cancelled{true, fail(Error("query cancelled"))};
    if (stops == CancelScope::Stops::WaitsOnly) cancelled.writesApplied = succeeded;
    return cancelled;
  };
  // Handing a statement to a thread and back costs two thread wake-ups, most of a point read's
  // time. A statement runs on the caller's thread instead when waiting elsewhere would change
  // nothing the client sees: a write is answered only once it has finished or given up anyway,
  // and a scan-only read stops at its next row when cancelled. Other reads (a sort, a join, a
  // view) keep their own task, so that a cancelled one is answered at once while it runs on.
  const bool onCallerThread =
      task.tx.empty() && (write || (!req.mysql && task.db && !task.db->closed() && isScanOnlyRead(task.sql) &&
                                    !mayReadViews(*task.db, task.sql)));
  Result<StatementResult> result = fail(Error());
  if (onCallerThread) {
    PoolTasks::Scope counted(*pool_.tasks());
    {
      CancelScope cancel([&ctx = reg.ctx] { return ctx->cancelled(); }, stops);
      // The service's runners serve as they are: the service outlives this call.
      result = runTaskGuarded(task, QueryRunners{runner, noRunnerText, execInTx});
    }
    if (reg.ctx->cancelled()) return cancelledAnswer(result.has_value());
  } else {
    auto outcome = std::make_shared<QueryOutcome>();
    // The task keeps copies of the statement and of the runners: the service may be shutting down
    // while it runs on.
    Status taskStarted = tasks_.run([task, runner, noRunnerText, execInTx = execInTx, outcome, ctx = reg.ctx, stops,
                                     guard = PoolTasks::enter(pool_.tasks())]() mutable {
      {
        CancelScope cancel([&ctx] { return ctx->cancelled(); }, stops);
        outcome->result = runTaskGuarded(task, QueryRunners{runner, noRunnerText, execInTx});
      }
      outcome->finish();
      ctx->notify();
      guard.reset();
    });
    if (!taskStarted) {
      outcome->result = fail(taskStarted.error());
      outcome->finish();
    }
    const auto ready = [&outcome] { return outcome->ready.load(std::memory_order_acquire); };
    while (!reg.ctx->waitFor(kQueryClientCheck, ready) && !reg.ctx->cancelled()) {
    }
    if (reg.ctx->cancelled()) {
      // The task sees the cancellation at its next wait.
      if (stops == CancelScope::Stops::WaitsOnly) outcome->wait();
      return cancelledAnswer(outcome->ready.load(std::memory_order_acquire) && outcome->result.has_value());
    }
    result = std::move(outcome->result);
  }

  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  metrics_.RecordQueryDuration(static_cast<double>(elapsed.count()) / 1000.0);

  QueryAnswer answer{false, std::move(result)};
  if (!answer.result) {
    metrics_.Errors.fetch_add(1);
    if (answer.result.error().is(Code::Corrupted)) {
      logging::error("korvex: database corruption detected", {{"path", req.origin},
                                                               {"db", task.db ? task.db->Path() : std::string()},
                                                               {"sql", task.sql},
                                                               {"error", answer.result.error().message()},
                                                               {"user", task.user}});
    }
  }
  return answer;
}

}  // namespace korvex
