/*
 * Implements the RPC access rules: a new peer may be admitted by the local password-less rule,
 * each frame re-checks that admission, "auth" runs the login limiter and wire authentication, and
 * the database and role gates hand off to the wire access checks. Every refusal, login outcome and
 * lock-out goes through rpcEmit into the access object's audit log, with the peer's address and,
 * where known, its account name as actor. Detail values are stored as JSON string text.
 */
#include "rpc/rpc_access.h"

#include <chrono>
#include <map>

#include "auth/access.h"
#include "auth/audit_log.h"
#include "base/json_writer.h"
#include "base/timefmt.h"
#include "rpc/rpc_params.h"

namespace korvex {
namespace {

// How long a lock-out lasts, for the audit line that announces one.
constexpr auto kRpcLockoutAudited = std::chrono::minutes(15);

// Detail values of an audit event are kept as JSON text, so each plain string is encoded here
// before it goes into the map.
std::string rpcJsonText(std::string_view s) {
  std::string out;
  appendJsonString(out, s);
  return out;
}

// Moves its arguments into one AuditEvent; only the client address is copied from the peer, which
// outlives the event.
void rpcEmit(Access& access, std::string event, std::string actor, const RpcPeer& peer, std::string target,
             std::map<std::string, std::string> details = {}) {
  AuditEvent e;
  e.Event = std::move(event);
  e.Actor = std::move(actor);
  e.ClientIP = peer.clientIP;
  e.Target = std::move(target);
  e.Details = std::move(details);
  access.audit.emit(std::move(e));
}

// A peer without an account is audited with an empty actor.
std::string rpcActor(const RpcPeer& peer) { return peer.account ? peer.account->Username : std::string(); }

// Passes the gate's status back unchanged and audits only a refusal, with the method and the
// refusal's message as details, so a granted check leaves no trace in the log.
Status rpcRefused(Access& access, const RpcPeer& peer, std::string_view method, Status refusal) {
  if (!refusal) {
    rpcEmit(access, "rbac_violation", rpcActor(peer), peer, "",
            {{"method", rpcJsonText(method)}, {"reason", rpcJsonText(refusal.error().message())}});
  }
  return refusal;
}

// The role a command needs, asked as the statement that needs it: one function decides the role
// of every statement and every command alike, and sees an account disabled since it logged in.
std::string_view rpcRoleStatement(RpcRole role) {
  // Ddl, and any value outside the enum, falls through to "CREATE", so every path returns a
  // keyword.
  switch (role) {
    case RpcRole::Read: return "SELECT";
    case RpcRole::Write: return "INSERT";
    case RpcRole::Ddl: break;
  }
  return "CREATE";
}

}  // namespace

bool rpcPasswordless(const Access& access) { return access.passwordHash().empty() && !access.multiUser(); }

bool rpcLoopbackAddress(std::string_view ip) {
  return ip == "127.0.0.1" || ip == "::1" || ip == "::ffff:127.0.0.1";
}

RpcPeer rpcNewPeer(const Access& access, std::string clientIP) {
  RpcPeer peer;
  peer.clientIP = std::move(clientIP);
  // The local rule needs both the mode and a loopback address; such a peer counts as authenticated
  // from its first frame.
  peer.withoutCredentials = rpcPasswordless(access) && rpcLoopbackAddress(peer.clientIP);
  peer.authenticated = peer.withoutCredentials;
  return peer;
}

bool rpcStillAuthenticated(const Access& access, RpcPeer& peer) {
  // Only a peer admitted by the local rule is re-checked here, and once demoted it stays demoted
  // even if the mode returns, because withoutCredentials is cleared.
  if (peer.withoutCredentials && !rpcPasswordless(access)) {
    peer.withoutCredentials = false;
    peer.authenticated = false;
  }
  return peer.authenticated;
}

Status rpcAuthenticate(Access& access, RpcPeer& peer, const boost::json::object& params) {
  const std::string username = rpcTextParam(params, "username");
  const std::string password = rpcTextParam(params, "password");
  // The limiter comes first, so a limited attempt is neither checked nor audited.
  if (!wireLoginAllowed(access, peer.clientIP)) return fail(Error(std::string(kRpcRateLimited)));

  // Without a password and accounts there is nothing to check against: only the local rule lets
  // a client in, and a client it did not let in can never authenticate.
  WireAuthResult result;
  // Read before the attempt, so a lock-out is audited only by the failure that causes it, not by
  // every later failure while it lasts.
  const bool lockedBefore = access.multiUser() && wireUserLocked(access, username);
  if (!rpcPasswordless(access)) result = wireAuthenticate(access, username, password);
  if (result.ok) {
    peer.authenticated = true;
    peer.account = std::move(result.account);
    rpcEmit(access, "login_success", username, peer, "");
    return {};
  }
  rpcEmit(access, "login_failure", username, peer, "");
  if (access.multiUser() && !lockedBefore && wireUserLocked(access, username)) {
    // The end time is now plus the fixed length above, worked out here rather than read from the
    // limiter.
    const std::string until = formatRfc3339(std::chrono::system_clock::now() + kRpcLockoutAudited, TimeZone::Utc);
    rpcEmit(access, "login_lockout", username, peer, "", {{"lockout_until", rpcJsonText(until)}});
  }
  return fail(Error(std::string(kRpcInvalidPassword)));
}

Status rpcRequireDB(Access& access, const RpcPeer& peer, std::string_view method, std::string_view dbKey) {
  return rpcRefused(access, peer, method, wireCheckDBAccess(access, peer.account, dbKey));
}

// A command is checked as the statement keyword its role maps to, through the same permission
// check that rpcRequireStatement applies to real SQL.
Status rpcRequireRole(Access& access, const RpcPeer& peer, std::string_view method, RpcRole role) {
  return rpcRefused(access, peer, method, wireCheckPermission(access, peer.account, rpcRoleStatement(role)));
}

Status rpcRequireStatement(Access& access, const RpcPeer& peer, std::string_view method, std::string_view sql) {
  return rpcRefused(access, peer, method, wireCheckPermission(access, peer.account, sql));
}

void rpcAudit(Access& access, const RpcPeer& peer, std::string event, std::string_view target) {
  rpcEmit(access, std::move(event), rpcActor(peer), peer, std::string(target));
}

}  // namespace korvex
