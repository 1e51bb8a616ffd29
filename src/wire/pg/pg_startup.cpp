#include "wire/pg/pg_startup.h"

#include "auth/access.h"
#include "auth/user_store.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "net/tcp/listen_address.h"
#include "service/wire_db.h"
#include "wire/pg/pg_conn.h"
#include "wire/pg/pg_login.h"
#include "wire/pg/pg_startup_packet.h"

namespace korvex::pgwire {
namespace {

Error ended(std::string why) { return Error(std::move(why), Code::EndOfFile); }

Error startupReadFailure(tcp::IoStatus st) {
  return st == tcp::IoStatus::Eof ? ended("EOF") : Error(st == tcp::IoStatus::Timeout ? "start-up timed out" : "read failed");
}

Result<StartupPacket> readStartupPacket(PgConn& conn, tcp::Clock::time_point deadline) {
  std::string head;
  if (tcp::IoStatus st = conn.stream.readExact(head, 4, deadline); st != tcp::IoStatus::Ok) return fail(startupReadFailure(st));
  const int32_t length = getInt32(head.data());
  if (length < kMinStartupPacket || length > kMaxStartupPacket) return fail(errorf("bad startup length {}", length));
  std::string packet;
  if (tcp::IoStatus st = conn.stream.readExact(packet, static_cast<size_t>(length) - 4, deadline);
      st != tcp::IoStatus::Ok) {
    return fail(startupReadFailure(st));
  }
  return parseStartupPacket(packet);
}

Error refuseStartup(PgConn& conn, std::string_view code, const std::string& message) {
  conn.sendError(code, message);
  conn.flush();
  return Error(message);
}

// Encryption requests come before the start-up message, each answered with one byte.
Result<StartupPacket> negotiate(PgConn& conn, const PgStartupSettings& settings, tcp::Clock::time_point deadline) {
  for (;;) {
    KVX_ASSIGN(StartupPacket packet, readStartupPacket(conn, deadline));
    switch (packet.request) {
      case StartupRequest::Startup:
        return packet;
      case StartupRequest::SslRequest:
        // A second request inside TLS is a confused client: nothing sensible answers it.
        if (conn.stream.isTls()) return fail(Error("SSLRequest inside TLS"));
        if (settings.tls) {
          conn.stream.write("S");
          if (conn.stream.startTls(settings.tls, deadline) != tcp::IoStatus::Ok) return fail(Error("TLS handshake failed"));
          continue;
        }
        [[fallthrough]];
      case StartupRequest::GssEncRequest:
        conn.stream.write("N");
        if (!conn.flush()) return fail(Error("write failed"));
        continue;
      case StartupRequest::Cancel:
        return fail(ended("cancel request"));
      case StartupRequest::Unsupported:
        conn.sendError("08P01", "unsupported frontend protocol");
        conn.flush();
        return fail(errorf("unsupported protocol {}", packet.code));
    }
  }
}

std::string param(const StartupPacket& packet, const std::string& name) {
  auto it = packet.params.find(name);
  return it == packet.params.end() ? std::string() : it->second;
}

}  // namespace

Status checkDatabaseAccess(Access& access, const WireAccount& account, std::string_view name) {
  if (!account || !access.multiUser() || !access.tenants.Enabled() || isSystemDatabaseName(name)) {
    return wireCheckDBAccess(access, account, name);
  }
  std::shared_ptr<const User> current = access.users.snapshot(account);
  if (current && access.tenants.CanAccessDBTenanted(*current, name)) return {};
  return fail(Error("permission denied for database " + formatQ(name)));
}

namespace {

void sendGreeting(PgConn& conn) {
  conn.sendParameterStatus("server_version", "15.0 (Korvex)");
  conn.sendParameterStatus("server_encoding", "UTF8");
  conn.sendParameterStatus("client_encoding", "UTF8");
  conn.sendParameterStatus("DateStyle", "ISO, MDY");
  conn.sendParameterStatus("standard_conforming_strings", "on");
  conn.sendParameterStatus("integer_datetimes", "on");
  conn.sendParameterStatus("application_name", conn.applicationName);
  std::string key;
  putInt32(key, kBackendProcessId);
  putInt32(key, kBackendSecretKey);
  conn.writeMsg('K', key);
  conn.writeMsg('Z', "I");
}

}  // namespace

Status pgStartup(PgConn& conn, const PgStartupSettings& settings) {
  const tcp::Clock::time_point deadline = tcp::Clock::now() + settings.timeout;
  KVX_ASSIGN(StartupPacket packet, negotiate(conn, settings, deadline));
  conn.user = param(packet, "user");
  conn.applicationName = param(packet, "application_name");
  std::string database = param(packet, "database");
  if (database.empty()) database = conn.user;

  Access& access = conn.access;
  // Without a password and accounts nobody is asked for anything, so only this machine may
  // connect, as over HTTP; and only then may a connection create the database it names.
  const bool passwordless = !access.multiUser() && access.passwordHash().empty();
  if (passwordless) {
    if (!tcp::isLoopbackAddress(conn.peerIP)) {
      return fail(refuseStartup(conn, "28000", "no password is set: only connections from this machine are accepted"));
    }
  } else {
    KVX_ASSIGN(conn.authUser, pgAuthenticate(conn, settings.sharedSecret, deadline));
  }
  std::string ok;
  putInt32(ok, 0);
  conn.writeMsg('R', ok);

  // The database the name leads to is the one checked: a system name reaches the current
  // database, which an account must be allowed as much as any other; account lists hold keys.
  const std::string key = wireDatabaseKey(conn.services, database);
  if (Status allowed = checkDatabaseAccess(access, conn.authUser, key); !allowed) {
    const std::string shown = isSystemDatabaseName(database) ? key : std::string(trimWhiteSpace(database));
    return fail(refuseStartup(conn, "42501", "permission denied for database " + formatQ(shown)));
  }
  // A system name ("postgres", none) means the server's own database, which it may create: the
  // client chose no name of its own.
  Result<DatabaseHandle> db = resolveWireDB(conn.services, database, passwordless || isSystemDatabaseName(database));
  if (!db) return fail(refuseStartup(conn, "3D000", db.error().message()));
  conn.db = std::move(*db);

  sendGreeting(conn);
  if (!conn.flush()) return fail(Error("write failed"));
  return {};
}

}  // namespace korvex::pgwire
