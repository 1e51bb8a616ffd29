// The Server: the wiring of one process. It owns the services (service/services.h), the access
// checks (auth/access.h) and the HTTP API object with its route table, installs the route groups
// of the feature folders and is the HTTP entry (security headers, CORS, the demo-mode block and
// the access log around the router).
//
// It holds no application state of its own: the wire servers and RPC reach the same services and
// access checks through services() and access().
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "api/api.h"
#include "auth/access.h"
#include "base/error.h"
#include "net/http/http.h"
#include "net/http/router.h"
#include "service/config.h"
#include "service/services.h"

namespace korvex {

// A feature folder's routes, installed when the server is built.
using RouteGroup = std::function<void(Router&, Api&)>;

class Server {
 public:
  // Builds the server: directories, password hash, user-account mode, route table. Fails only when
  // the shared password cannot be hashed.
  static Result<std::unique_ptr<Server>> NewServer(Config config, std::vector<RouteGroup> groups = {});

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The HTTP entry: request counter, security headers, CORS, pre-flight answers, the demo block,
  // then the access log around the router.
  void ServeHTTP(http::Request& r, http::Response& w);

  Services& services() { return *services_; }
  Access& access() { return *access_; }
  Api& api() { return *api_; }
  Router& mux() { return mux_; }
  const Config& config() const { return services_->config(); }

  // Switches the start-up routine sets after construction.
  std::atomic<bool> tlsEnabled{false};
  std::atomic<bool> accessLogEnabled{false};

 private:
  Server() = default;
  void withAccessLog(http::Request& r, http::Response& w);

  // Declared in construction order: the access checks read the services' configuration, the API
  // object uses both.
  std::unique_ptr<Services> services_;
  std::unique_ptr<Access> access_;
  std::unique_ptr<Api> api_;
  Router mux_;
};

}  // namespace korvex
