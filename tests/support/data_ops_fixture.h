// A server over a temporary data folder for the data-tool routes: JSON requests, a role gate that
// refuses chosen roles, and a current database to work on.
#pragma once

#include <set>
#include <string>

#include "engine/database.h"
#include "support/recording_response.h"
#include "support/server_fixture.h"

namespace korvex::testing {

class DataOpsTest : public ServerTest {
 protected:
  http::Request jsonRequest(std::string method, std::string target, std::string body) {
    http::Request r = makeRequest(std::move(method), std::move(target));
    r.header.set("Content-Type", "application/json");
    r.contentLength = static_cast<int64_t>(body.size());
    r.body = std::make_unique<http::StringBody>(std::move(body));
    return r;
  }
  RecordingResponse send(std::string method, std::string target, std::string body = "") {
    return serve(jsonRequest(std::move(method), std::move(target), std::move(body)));
  }

  std::shared_ptr<Database> openDB(std::string_view name, bool current = true) {
    auto db = s->services().pool.open(name, current);
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message());
    return db ? *db : nullptr;
  }

  // The role gate refuses every role in `refused` with 403, as the accounts' gate does.
  void refuseRoles(std::set<std::string> refused) {
    s->access().roleGate = [refused](http::Response& w, http::Request&, std::string_view role) {
      if (!refused.contains(std::string(role))) return true;
      w.header().set("Content-Type", "application/json");
      w.writeHeader(403);
      (void)w.write("{\"error\":\"forbidden\"}\n");
      return false;
    };
  }
};

}  // namespace korvex::testing
