// The PostgreSQL listener: the shared TCP server with one PostgreSQL conversation per connection.
#include "wire/pg/pg_server.h"

#include "auth/access.h"
#include "base/log.h"
#include "net/tcp/tcp_server.h"
#include "pg/pg_entry.h"
#include "service/services.h"
#include "wire/pg/pg_conn.h"
#include "wire/pg/pg_startup.h"
#include "wire/pg/pg_statement_run.h"

namespace korvex {
namespace {

using pgwire::PgConn;

// What a client past the connection cap reads before the server closes it.
std::string pgTooManyClients() {
  // ErrorResponse fields are a type byte followed by NUL-terminated text: S for severity, C for
  // the SQLSTATE, M for the message. One more NUL ends the list.
  std::string body;
  body.append("SERROR").push_back('\0');
  body.append("C53300").push_back('\0');
  body.append("Msorry, too many clients already").push_back('\0');
  body.push_back('\0');
  // The Int32 length counts itself and the body, but not the 'E' type byte.
  std::string msg(1, 'E');
  pgwire::putInt32(msg, static_cast<int32_t>(body.size() + 4));
  return msg + body;
}

// A connection that ends inside a transaction gives its write slot and snapshot back.
void pgRollbackOpenTransaction(PgConn& conn) {
  // Nothing is rolled back when start-up never opened a database, when there is no session, or
  // when no transaction is open.
  if (!conn.db.db || !conn.session || !conn.session->inTransaction()) return;
  // Both callbacks capture the shared_ptr, which keeps the dispatcher alive while the ROLLBACK
  // runs.
  std::shared_ptr<const StatementDispatcher> dispatcher = conn.services.statements.dispatcher();
  SessionExec exec = [dispatcher](Database& db, std::string_view sql) {
    return ExecSQLWithArgs(*dispatcher, db, sql, {});
  };
  SessionExecView execView = [dispatcher](Database& db, std::string_view sql, const ReadView* view) {
    return ExecSQLWithArgsView(*dispatcher, db, sql, {}, view);
  };
  (void)conn.session->execDialect(*conn.db.db, "ROLLBACK", exec, execView);
}

// Held by a shared_ptr that the serve lambda copies, so it lives as long as the TCP server can
// still call that lambda.
struct PgShared {
  Services& services;
  Access& access;
  StatementGuard guard;
  pgwire::PgStartupSettings startup;
};

// The guard and a new session are set before start-up. The message loop runs only after a
// successful start-up. The rollback runs however the conversation ends.
void servePgConnection(const PgShared& shared, tcp::Connection& c) {
  tcp::WireStream stream(c.fd, c.stopFd);
  PgConn conn(stream, shared.services, shared.access, c.peerIP);
  conn.guard = shared.guard;
  conn.session = pgwire::pgNewSession(shared.guard);
  if (Status started = pgwire::pgStartup(conn, shared.startup); !started) {
    // A client that leaves, or a cancel request, ends with EndOfFile and is not logged.
    if (!started.error().is(Code::EndOfFile)) {
      logging::debug("pgwire startup ended", {{"err", started.error().message()}});
    }
  } else {
    pgwire::pgMessageLoop(conn);
  }
  pgRollbackOpenTransaction(conn);
}

class PgWireServerImpl final : public PgWireServer {
 public:
  explicit PgWireServerImpl(std::unique_ptr<tcp::Server> tcp) : tcp_(std::move(tcp)) {}
  std::string localAddress() const override { return tcp_->localAddress(); }
  void stop() override { tcp_->stop(); }

 private:
  std::unique_ptr<tcp::Server> tcp_;
};

}  // namespace

Result<std::unique_ptr<PgWireServer>> startPgWireServer(Services& services, Access& access, PgWireOptions options) {
  Result<tcp::ListenAddress> where = tcp::parseListenAddress(options.addr, "0.0.0.0");
  if (!where) return fail(Error("listen " + options.addr + ": " + where.error().message()));
  // options.guard is moved in here; after this line only the options' other fields are read.
  auto shared = std::make_shared<PgShared>(PgShared{services, access, std::move(options.guard), {}});
  shared->startup.tls = options.tls;
  shared->startup.timeout = options.startupTimeout;
  // The shared password's SCRAM secret comes from its hash, made once when the server started;
  // the password itself is never kept here.
  if (!access.passwordHash().empty()) shared->startup.sharedSecret = pgwire::scramSecretFromHash(access.passwordHash());

  tcp::ServerOptions tcpOptions;
  tcpOptions.where = *where;
  tcpOptions.maxConnections = options.maxConnections;
  tcpOptions.name = "pgwire";
  auto serve = [shared](tcp::Connection& c) { servePgConnection(*shared, c); };
  // The error message is built once. The refuse callback writes it to each socket accepted past
  // maxConnections.
  auto refuse = [line = pgTooManyClients()](int fd) { tcp::refuseWithLine(fd, line); };
  Result<std::unique_ptr<tcp::Server>> started = tcp::startServer(std::move(tcpOptions), serve, refuse);
  if (!started) return fail(Error("listen " + options.addr + ": " + started.error().message()));
  return std::unique_ptr<PgWireServer>(std::make_unique<PgWireServerImpl>(std::move(*started)));
}

}  // namespace korvex
