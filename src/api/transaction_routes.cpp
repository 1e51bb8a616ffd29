// Transactions that span requests: /api/tx/begin answers a token, statements sent to the query
// endpoint with it run inside the transaction, /api/tx/commit and /api/tx/rollback end it.
//
// A token belongs to the account that began it (service/http_transactions.h), and every use of it
// passes the database gate on the transaction's own database: an account that has since lost that
// database cannot go on writing to it through a token it still holds.
#include "api/json_body.h"
#include "api/routes.h"
#include "net/http/replies.h"

namespace korvex {
namespace {

// The account a transaction belongs to: the logged-in user, "" without one.
std::string txOwner(const Api& api, const http::Request& r) {
  std::shared_ptr<const User> user = api.access.currentUser(r);
  return user ? user->Username : std::string();
}

void handleTxBegin(Api& api, http::Request& r, http::Response& w) {
  if (!api.access.passesRoleGate(w, r, "write")) return;
  RequestDatabase chosen = getDBForRequest(api, w, r);
  if (!chosen.db) {
    if (!chosen.answered) api.jsonErr(w, r, "база не открыта");
    return;
  }
  Result<std::string> token =
      api.services.transactions.begin(std::move(chosen.db), std::move(chosen.name), txOwner(api, r));
  if (!token) {
    api.jsonErr(w, r, token.error().message());
    return;
  }
  jsonResp(
      w, true,
      [&token](JsonWriter& jw) {
        jw.beginObject();
        jw.key("tx");
        jw.string(*token);
        jw.endObject();
      },
      "", "");
}

// Commit and rollback: the token from the query string, else from the body {"tx": token}.
void finishTx(Api& api, http::Request& r, http::Response& w, std::string_view statement) {
  if (!api.access.passesRoleGate(w, r, "write")) return;
  std::string token = r.queryValue("tx");
  if (token.empty()) token = jsonBodyText(r, "tx");
  const std::string owner = txOwner(api, r);
  std::optional<std::string> dbKey = api.services.transactions.lookup(token, owner);
  if (!dbKey) {
    api.jsonErr(w, r, "unknown or expired transaction");
    return;
  }
  if (!api.access.passesDBGate(w, r, *dbKey)) return;
  if (auto done = api.services.transactions.finish(token, owner, statement); !done) {
    api.jsonErr(w, r, done.error().message());
    return;
  }
  jsonResp(
      w, true,
      [statement](JsonWriter& jw) {
        jw.beginObject();
        jw.key("notice");
        jw.string(statement);
        jw.endObject();
      },
      "", "");
}

void handleTxCommit(Api& api, http::Request& r, http::Response& w) { finishTx(api, r, w, "COMMIT"); }
void handleTxRollback(Api& api, http::Request& r, http::Response& w) { finishTx(api, r, w, "ROLLBACK"); }

}  // namespace

void registerTransactionRoutes(Router& mux, Api& api) {
  mux.handle("/api/tx/begin", api.auth(api.remoteAwareParam("db", api.bind(handleTxBegin))));
  mux.handle("/api/tx/commit", api.auth(api.remoteAware(api.bind(handleTxCommit))));
  mux.handle("/api/tx/rollback", api.auth(api.remoteAware(api.bind(handleTxRollback))));
}

}  // namespace korvex
