// The gates a request for a remote database passes before it is forwarded: those its local
// handler would apply to a local database — the route's role, for the query endpoint also the role
// its statement needs, and the database gate on the link's local name. A refusal is answered by
// the gate and nothing reaches the peer.
#pragma once

#include <string_view>

#include "api/api.h"

namespace korvex {

// The role the route's local handler requires for this request ("" for none). A route not known
// here needs "admin": a forgotten entry refuses rather than lets a write through.
std::string_view remoteRouteRole(const http::Request& r);

// Applies the gates; the request's body stays readable for the forwarding.
bool passesRemoteGates(Api& api, http::Response& w, http::Request& r, const RemoteDB& db);

}  // namespace korvex
