// Who an RPC connection is and what it may do: the same three access modes, accounts, roles and
// database lists as HTTP clients, through the wire-authentication functions.
//
// - Without a password and without accounts, a connection from this machine (127.0.0.1, ::1) is
//   let in without logging in, and keeps that only while the server stays in that mode: once a
//   password or the first account exists, it must authenticate like everyone else.
// - Otherwise the client sends "auth" with "password" and, for an account, "username". Each
//   attempt first passes the per-address login limiter; failures and lock-outs are audited.
// - Every command then passes the database gate of the database it touches and the role gate of
//   what it does, checked per request so that a changed, disabled or deleted account takes effect
//   at once. Refusals are audited.
#pragma once

#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "auth/wire_auth.h"
#include "base/error.h"

namespace korvex {

class Access;

// The identity of one connection.
struct RpcPeer {
  std::string clientIP;         // the peer's address, "127.0.0.1"
  bool authenticated = false;
  bool withoutCredentials = false;  // let in by the local rule of password-less mode
  WireAccount account;              // null: no account (every gate passes)
};

// Texts the client reads.
inline constexpr std::string_view kRpcInvalidPassword = "invalid password";
inline constexpr std::string_view kRpcNotAuthenticated = "not authenticated";
inline constexpr std::string_view kRpcRateLimited = "rate limit exceeded \u2014 too many login attempts";

// Neither a shared password nor user accounts: the mode in which local clients need no login.
bool rpcPasswordless(const Access& access);
// 127.0.0.1, ::1 (and the IPv4-mapped 127.0.0.1).
bool rpcLoopbackAddress(std::string_view ip);

// The peer of a new connection: authenticated at once only by the local rule above.
RpcPeer rpcNewPeer(const Access& access, std::string clientIP);
// False once a connection let in without credentials has lost that right (a password or an
// account appeared since); the connection is then treated as not authenticated.
bool rpcStillAuthenticated(const Access& access, RpcPeer& peer);

// Handles "auth" on a connection that is not authenticated: on success the peer is authenticated
// with its account; otherwise the error text for the reply.
Status rpcAuthenticate(Access& access, RpcPeer& peer, const boost::json::object& params);

// What a command needs of the account.
enum class RpcRole { Read, Write, Ddl };

// The database gate for a pool key ("shop.kvx"); refusals are audited with the method.
Status rpcRequireDB(Access& access, const RpcPeer& peer, std::string_view method, std::string_view dbKey);
// The role gate of a command; refusals are audited with the method.
Status rpcRequireRole(Access& access, const RpcPeer& peer, std::string_view method, RpcRole role);
// The role gate of one SQL statement.
Status rpcRequireStatement(Access& access, const RpcPeer& peer, std::string_view method, std::string_view sql);

// Audits an event of an authenticated RPC client ("db_created" and the like), with the account
// as actor and the database or table as target.
void rpcAudit(Access& access, const RpcPeer& peer, std::string event, std::string_view target);

}  // namespace korvex
