#include "wire/mysql/my_server.h"

#include "auth/access.h"
#include "base/error.h"
#include "base/log.h"
#include "net/tcp/tcp_server.h"
#include "net/tcp/wire_stream.h"
#include "wire/mysql/my_conn.h"
#include "wire/mysql/my_handshake.h"

namespace korvex {
namespace {

using namespace mywire;

// The ERR packet (1040, "Too many connections") a client past the connection cap reads in place of
// the server's greeting, so that it reports the reason instead of a dropped connection.
std::string tooManyConnectionsPacket() {
  const std::string_view message = "Too many connections";
  std::string payload;
  payload.push_back(static_cast<char>(0xFF));
  putU16(payload, 1040);
  payload.append(message);
  std::string packet;
  packet.push_back(static_cast<char>(payload.size() & 0xFF));
  packet.push_back(static_cast<char>((payload.size() >> 8) & 0xFF));
  packet.push_back(static_cast<char>((payload.size() >> 16) & 0xFF));
  packet.push_back('\0');
  return packet + payload;
}

struct ServerShared {
  Services& services;
  Access& access;
  MySQLWireOptions options;
  MyLoginSettings login;
};

void serveConnection(ServerShared& shared, tcp::Connection& tc) {
  tcp::WireStream stream(tc.fd, tc.stopFd);
  // A client may send its TLS handshake right behind its SSL request: nothing past the request
  // may be read in clear text before the switch.
  stream.setReadAhead(false);
  MyConn conn(stream, shared.services, shared.access, tc.peerIP);
  conn.guard = shared.options.guard;
  conn.session = NewSQLSession(shared.options.guard);
  conn.readDeadline = tcp::Clock::now() + shared.options.handshakeTimeout;
  if (Status login = myHandshake(conn, shared.login); login) {
    stream.setReadAhead(true);
    myCommandLoop(conn);
  } else if (!login.error().is(Code::EndOfFile)) {
    logging::debug("mysqlwire handshake ended", {{"err", login.error().message()}, {"peer", tc.peerIP}});
  }
  // However the connection ended, a transaction it left open must not keep the database's write
  // slot from every other writer.
  conn.rollbackOpenTransaction();
  (void)conn.flush();
}

class MySQLWireServerImpl final : public MySQLWireServer {
 public:
  MySQLWireServerImpl(std::unique_ptr<ServerShared> shared, std::unique_ptr<tcp::Server> tcp)
      : shared_(std::move(shared)), tcp_(std::move(tcp)) {}
  ~MySQLWireServerImpl() override { stop(); }

  std::string localAddress() const override { return tcp_->localAddress(); }
  void stop() override { tcp_->stop(); }

 private:
  // Declared first, destroyed last: the connection threads use it until tcp_ has stopped.
  std::unique_ptr<ServerShared> shared_;
  std::unique_ptr<tcp::Server> tcp_;
};

}  // namespace

Result<std::unique_ptr<MySQLWireServer>> startMySQLWireServer(Services& services, Access& access,
                                                              MySQLWireOptions options) {
  // ":3306" listens on every interface; without a password only loopback clients get past the
  // greeting (my_handshake.h).
  Result<tcp::ListenAddress> where = tcp::parseListenAddress(options.addr, "0.0.0.0");
  if (!where) return fail(Error("listen " + options.addr + ": " + where.error().message()));
  KVX_ASSIGN(MyLoginSettings login, makeLoginSettings(access, options.tls));
  auto shared = std::make_unique<ServerShared>(ServerShared{services, access, std::move(options), std::move(login)});
  tcp::ServerOptions tcpOptions;
  tcpOptions.where = *where;
  tcpOptions.maxConnections = shared->options.maxConnections;
  tcpOptions.name = "mysql";
  ServerShared* state = shared.get();
  auto serve = [state](tcp::Connection& conn) { serveConnection(*state, conn); };
  static const std::string refusal = tooManyConnectionsPacket();
  auto refuse = [](int fd) { tcp::refuseWithLine(fd, refusal); };
  Result<std::unique_ptr<tcp::Server>> started = tcp::startServer(std::move(tcpOptions), serve, refuse);
  if (!started) return fail(Error("listen " + state->options.addr + ": " + started.error().message()));
  return std::unique_ptr<MySQLWireServer>(
      std::make_unique<MySQLWireServerImpl>(std::move(shared), std::move(*started)));
}

}  // namespace korvex
