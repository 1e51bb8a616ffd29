/*
 * Keeps links to databases on peer servers and talks to those peers for them. Each local name maps
 * to a shared connection holding a session token and whether the remote database is opened there.
 * ensureLoggedIn reuses that connection only while it was obtained for the same address, remote
 * name and password; otherwise it logs in and opens again under the connection's mutex. info and
 * activate fetch the peer's statistics through the connection. proxyToRemote relays a whole client
 * request, logging in afresh and sending once more when the peer refuses the token.
 */
#include "api/remote_databases.h"

#include <algorithm>
#include <filesystem>

#include <boost/json.hpp>

#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "base/text/ascii.h"
#include "base/text/quote.h"
#include "net/http/replies.h"

namespace korvex {
namespace {

// The base address without its trailing "/" characters.
std::string remoteBase(const RemoteDB& db) {
  std::string base = db.BaseURL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// One component of a URL-encoded query or form.
std::string remoteFormEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    if (isAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      const auto b = static_cast<unsigned char>(c);
      // Every other byte, non-ASCII ones included, becomes %XX in upper-case hex: '&' (0x26) gives
      // "%26", so "a b&c" encodes as "a+b%26c".
      out += {'%', kHex[b >> 4], kHex[b & 15]};
    }
  }
  return out;
}

// A JSON value as our writer writes it: object keys in byte order, numbers as floating point.
void remoteWriteDecoded(JsonWriter& jw, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::object: {
      // The members are sorted through pointers, and the stable sort keeps duplicate keys in the
      // order the peer sent them.
      std::vector<const boost::json::key_value_pair*> members;
      for (const auto& m : v.get_object()) members.push_back(&m);
      std::stable_sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
        return std::string_view(a->key().data(), a->key().size()) < std::string_view(b->key().data(), b->key().size());
      });
      jw.beginObject();
      for (const auto* m : members) {
        jw.key(std::string_view(m->key().data(), m->key().size()));
        remoteWriteDecoded(jw, m->value());
      }
      jw.endObject();
      return;
    }
    case boost::json::kind::array:
      jw.beginArray();
      for (const auto& e : v.get_array()) remoteWriteDecoded(jw, e);
      jw.endArray();
      return;
    case boost::json::kind::string:
      jw.string(std::string_view(v.get_string().data(), v.get_string().size()));
      return;
    case boost::json::kind::bool_:
      jw.boolean(v.get_bool());
      return;
    case boost::json::kind::null:
      jw.null();
      return;
    // Every number kind, signed, unsigned and floating, lands here and goes through jsonNumber.
    default:
      jw.float64(*jsonNumber(v));
  }
}

// The peer's envelope {"success", "data", "error"}: keys matched without regard to case.
struct PeerEnvelope {
  bool success = false;
  std::string error;
  // Points into doc of the same envelope, and stays null when the reply has no data key.
  const boost::json::value* data = nullptr;
  boost::json::value doc;
};

Result<PeerEnvelope> remoteReadEnvelope(std::string_view body) {
  PeerEnvelope env;
  KVX_ASSIGN(env.doc, parseJson(body));
  // A document that is JSON null gives an envelope with success false and no error, so callers
  // fall back to their own messages.
  if (env.doc.is_null()) return env;
  if (!env.doc.is_object()) return fail(errorf("json: cannot unmarshal {} into the reply", jsonKindName(env.doc)));
  for (const auto& m : env.doc.get_object()) {
    std::string_view key(m.key().data(), m.key().size());
    const boost::json::value& v = m.value();
    // Keys are matched in document order, so a later key that matches the same name without regard
    // to case overrides an earlier one. A null success or error keeps the default.
    if (equalFoldAscii(key, "success")) {
      if (!v.is_bool() && !v.is_null()) return fail(errorf("json: cannot unmarshal {} into field success", jsonKindName(v)));
      env.success = v.is_bool() && v.get_bool();
    } else if (equalFoldAscii(key, "error")) {
      if (!v.is_string() && !v.is_null()) return fail(errorf("json: cannot unmarshal {} into field error", jsonKindName(v)));
      if (v.is_string()) env.error = std::string(v.get_string().data(), v.get_string().size());
    } else if (equalFoldAscii(key, "data")) {
      env.data = &v;
    }
  }
  return env;
}

}  // namespace

std::string remoteForwardQuery(std::string_view rawQuery, std::string_view param, std::string_view value) {
  std::vector<std::pair<std::string, std::string>> pairs = http::parseQuery(rawQuery);
  // The replacement happens only when the first value of param is non-empty: all its pairs are
  // dropped and one is appended. Example: "db=x&b=1&db=y" with param db and value r gives
  // "b=1&db=r", while "db=&b=1" gives "b=1&db=".
  if (!param.empty()) {
    auto first = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == param; });
    if (first != pairs.end() && !first->second.empty()) {
      std::erase_if(pairs, [&](const auto& p) { return p.first == param; });
      pairs.emplace_back(std::string(param), std::string(value));
    }
  }
  // The sort compares keys only, so repeated keys keep their values' order.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += remoteFormEscape(k) + "=" + remoteFormEscape(v);
  }
  return out;
}

RemoteDatabaseLinks::RemoteDatabaseLinks(Api& api, const std::string& dataDir)
    : api_(api),
      store_((std::filesystem::path(dataDir) / "remote_dbs.json").string(),
             (std::filesystem::path(dataDir) / "secrets.key").string()) {}

std::optional<RemoteDB> RemoteDatabaseLinks::Get(std::string_view name) const { return store_.Get(name); }

std::vector<RemoteDB> RemoteDatabaseLinks::All() const {
  // Listings have no use for the passwords; leaving them out keeps them out of every answer.
  std::vector<RemoteDB> links = store_.All();
  for (RemoteDB& link : links) link.Password.clear();
  return links;
}

Status RemoteDatabaseLinks::set(const RemoteDB& db) { return store_.Set(db); }

// The connection and the pool's activation are dropped even when the registry delete fails, and
// the pool is told only after connMu_ is released. The delete's status is what gets returned.
Status RemoteDatabaseLinks::remove(std::string_view name) {
  Status removed = store_.Delete(name);
  {
    std::lock_guard lock(connMu_);
    conns_.erase(std::string(name));
  }
  api_.services.pool.deactivateRemote(std::string(name));
  return removed;
}

std::shared_ptr<RemoteDatabaseLinks::Conn> RemoteDatabaseLinks::connFor(const std::string& name) {
  std::lock_guard lock(connMu_);
  // operator[] inserts an empty slot on first use, which is filled here. Callers share the Conn,
  // so one erased by remove stays alive for requests that already hold it.
  std::shared_ptr<Conn>& conn = conns_[name];
  if (!conn) conn = std::make_shared<Conn>();
  return conn;
}

// The caller holds conn.mu. Success needs both success true and a non-empty string at data.token.
// Otherwise the peer's error text, or a default, is returned, and the flags stay as the caller
// reset them.
Status RemoteDatabaseLinks::loginLocked(Conn& conn, const RemoteDB& db) {
  // The password leaves this server only over https, or to this very machine.
  KVX_TRY(checkPeerAddress(db.BaseURL));
  std::string body;
  JsonWriter jw(body);
  jw.beginObject();
  jw.key("password");
  jw.string(db.Password);
  jw.endObject();
  Result<PeerAnswer> answer = conn.client.exchange(
      PeerRequest{"POST", remoteBase(db) + "/api/auth/login", {{"Content-Type", "application/json"}}, std::move(body)});
  if (!answer) return fail(wrap("сервер недоступен", answer.error()));
  Result<PeerEnvelope> env = remoteReadEnvelope(answer->body);
  if (!env) return fail(wrap("некорректный ответ сервера", env.error()));
  std::string token;
  if (env->data != nullptr && env->data->is_object()) {
    if (const boost::json::value* t = env->data->get_object().if_contains("token"); t != nullptr && t->is_string()) {
      token = std::string(t->get_string().data(), t->get_string().size());
    }
  }
  if (env->success && !token.empty()) {
    conn.token = std::move(token);
    conn.loggedIn = true;
    conn.boundTo = db;
    return {};
  }
  if (!env->error.empty()) return fail(Error(env->error));
  return fail(Error("не удалось войти (проверьте пароль)"));
}

Status RemoteDatabaseLinks::openRemoteDBLocked(Conn& conn, const RemoteDB& db) {
  // Relies on the token that loginLocked has just stored, so the two must run in that order.
  Result<PeerAnswer> answer = conn.client.exchange(PeerRequest{
      "POST",
      remoteBase(db) + "/api/opendb",
      {{"Content-Type", "application/x-www-form-urlencoded"}, {"Authorization", "Bearer " + conn.token}},
      "name=" + remoteFormEscape(db.RemoteName)});
  if (!answer) return fail(wrap("не удалось открыть базу на удалённом сервере", answer.error()));
  Result<PeerEnvelope> env = remoteReadEnvelope(answer->body);
  if (env && env->success) {
    conn.dbOpened = true;
    return {};
  }
  // A reply that cannot be read loses its parse error here and gets the default message.
  if (env && !env->error.empty()) return fail(Error(env->error));
  return fail(Error("не удалось открыть базу " + formatQ(db.RemoteName) + " на удалённом сервере"));
}

Result<std::string> RemoteDatabaseLinks::ensureLoggedIn(Conn& conn, const RemoteDB& db) {
  std::lock_guard lock(conn.mu);
  // Example: a link set again with a new password makes sameLink false, so the old token is
  // dropped and a fresh login runs.
  const bool sameLink = conn.boundTo.BaseURL == db.BaseURL && conn.boundTo.RemoteName == db.RemoteName &&
                        conn.boundTo.Password == db.Password;
  if (conn.loggedIn && conn.dbOpened && sameLink) return conn.token;
  // The flags are cleared before logging in, so a failed login or open leaves the connection not
  // ready and the next call tries again.
  conn.loggedIn = false;
  conn.dbOpened = false;
  KVX_TRY(loginLocked(conn, db));
  KVX_TRY(openRemoteDBLocked(conn, db));
  return conn.token;
}

// Unlike ensureLoggedIn, this logs in whatever the current state; proxyToRemote calls it after the
// peer refuses the token.
Result<std::string> RemoteDatabaseLinks::relogin(Conn& conn, const RemoteDB& db) {
  std::lock_guard lock(conn.mu);
  conn.loggedIn = false;
  conn.dbOpened = false;
  KVX_TRY(loginLocked(conn, db));
  KVX_TRY(openRemoteDBLocked(conn, db));
  return conn.token;
}

Result<std::string> RemoteDatabaseLinks::info(const RemoteDB& db) {
  std::shared_ptr<Conn> conn = connFor(db.Name);
  // Only the login holds conn.mu; the GET itself runs without it.
  KVX_ASSIGN(std::string token, ensureLoggedIn(*conn, db));
  Result<PeerAnswer> answer =
      conn->client.exchange(PeerRequest{"GET", remoteBase(db) + "/api/dbinfo", {{"Authorization", "Bearer " + token}}, ""});
  if (!answer) return fail(wrap("сервер недоступен", answer.error()));
  Result<PeerEnvelope> env = remoteReadEnvelope(answer->body);
  if (!env) return fail(wrap("некорректный ответ сервера", env.error()));
  if (env->success) {
    std::string out;
    JsonWriter jw(out);
    // The data is re-encoded with sorted keys, and a reply without data yields "null".
    if (env->data != nullptr) {
      remoteWriteDecoded(jw, *env->data);
    } else {
      jw.null();
    }
    KVX_TRY(jw.status());
    return out;
  }
  if (!env->error.empty()) return fail(Error(env->error));
  return fail(Error("не удалось получить информацию о базе"));
}

Result<std::string> RemoteDatabaseLinks::activate(const RemoteDB& db) {
  // The link becomes current only after the peer has answered info, so a link that cannot log in
  // or answer is never activated.
  KVX_ASSIGN(std::string stats, info(db));
  api_.services.pool.activateRemote(db.Name);
  return stats;
}

void RemoteDatabaseLinks::proxyToRemote(http::Response& w, http::Request& r, std::string_view param,
                                        const RemoteDB& db) {
  std::shared_ptr<Conn> conn = connFor(db.Name);
  // A login failure is answered before the client's body is read.
  Result<std::string> token = ensureLoggedIn(*conn, db);
  if (!token) {
    api_.jsonErr(w, r, "не удалось подключиться к удалённой базе «" + db.Name + "»: " + token.error().message());
    return;
  }
  // The body is kept whole so that it can be sent a second time after a new login.
  Result<std::string> body = r.readAll();
  if (!body) {
    // A body over the limit is answered with 413, and any other read failure with 400.
    const bool tooLarge = body.error().is(Code::BodyTooLarge);
    w.header().set("Content-Type", "application/json");
    w.writeHeader(tooLarge ? 413 : 400);
    api_.jsonErr(w, r, tooLarge ? "request body too large" : "не удалось прочитать тело запроса: " + body.error().message());
    return;
  }
  PeerRequest request;
  request.method = r.method;
  // The path is escaped and appended to the base, and the values of param in the query are
  // rewritten to the remote name.
  request.url = remoteBase(db) + http::escapePath(r.path);
  if (std::string query = remoteForwardQuery(r.rawQuery, param, db.RemoteName); !query.empty()) {
    request.url += "?" + query;
  }
  // Only Content-Type is carried over from the client, and only when the client sent one.
  // Authorization goes last, so that the retry can replace it through back().
  if (std::string_view type = r.header.get("Content-Type"); r.header.has("Content-Type")) {
    request.headers.emplace_back("Content-Type", std::string(type));
  }
  request.headers.emplace_back("Authorization", "Bearer " + *token);
  request.body = std::move(*body);

  // Sends the request; the answer goes to the client unless `refusalRetries` and the peer refused
  // the token. Returns whether it was refused that way.
  auto send = [&](bool refusalRetries) -> Result<bool> {
    bool refused = false;
    bool relayed = false;
    Status sent = conn->client.stream(
        request,
        [&](const PeerAnswerHead& head) {
          // Returning before writeHeader keeps the refused status from reaching the client, which
          // leaves room for the retry.
          if (refusalRetries && (head.status == 401 || head.status == 403)) {
            refused = true;
            return false;
          }
          if (!head.contentType.empty()) w.header().set("Content-Type", head.contentType);
          if (!head.contentDisposition.empty()) w.header().set("Content-Disposition", head.contentDisposition);
          w.writeHeader(head.status);
          relayed = true;
          return true;
        },
        [&](std::string_view chunk) { return w.write(chunk).has_value(); });
    if (!sent) {
      // A failure before any head was relayed is returned, so the caller can answer with its own
      // message.
      if (!relayed) return fail(sent.error());
      // Cut off after the status went out: what was relayed stays with the client.
      logging::warn("forwarded answer cut off", {{"db", db.Name}, {"error", sent.error().message()}});
    }
    return refused;
  };

  Result<bool> refused = send(true);
  // On a refusal, this logs in again, swaps in the new token and sends once more without retries,
  // so a second 401 or 403 goes to the client as it is.
  if (refused && *refused) {
    Result<std::string> fresh = relogin(*conn, db);
    if (!fresh) {
      api_.jsonErr(w, r, "удалённый сервер «" + db.Name + "» отклонил авторизацию: " + fresh.error().message());
      return;
    }
    request.headers.back().second = "Bearer " + *fresh;
    refused = send(false);
  }
  // refused holds an error only when the transport failed before a head was relayed.
  if (!refused) api_.jsonErr(w, r, "удалённый сервер «" + db.Name + "» недоступен: " + refused.error().message());
}

}  // namespace korvex
