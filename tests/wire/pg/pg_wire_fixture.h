// A PostgreSQL connection in its query phase, driven over a socket pair: the test writes a
// client's messages, the message loop answers them, and the test reads the answers back as bytes
// or as a list of messages.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "service/services.h"
#include "support/server_fixture.h"
#include "wire/pg/pg_conn.h"
#include "wire/pg/pg_statement_run.h"

namespace korvex::testing {

// Client messages, built as bytes.
inline std::string pgInt16(int16_t v) {
  std::string out;
  pgwire::putInt16(out, v);
  return out;
}
inline std::string pgInt32(int32_t v) {
  std::string out;
  pgwire::putInt32(out, v);
  return out;
}
inline std::string pgCString(std::string_view s) { return std::string(s) + '\0'; }
inline std::string pgMessage(char type, std::string_view body) {
  std::string out(1, type);
  pgwire::putInt32(out, static_cast<int32_t>(body.size() + 4));
  out.append(body);
  return out;
}
inline std::string pgQuery(std::string_view sql) { return pgMessage('Q', pgCString(sql)); }
inline std::string pgParse(std::string_view name, std::string_view sql, const std::vector<int32_t>& types = {}) {
  std::string body = pgCString(name) + pgCString(sql) + pgInt16(static_cast<int16_t>(types.size()));
  for (int32_t t : types) body += pgInt32(t);
  return pgMessage('P', body);
}
// Text parameters (nullptr-free): every value a text, every result column in `resultFormat`.
inline std::string pgBind(std::string_view portal, std::string_view stmt, const std::vector<std::string>& params,
                          std::vector<int16_t> paramFormats = {}, std::vector<int16_t> resultFormats = {}) {
  std::string body = pgCString(portal) + pgCString(stmt) + pgInt16(static_cast<int16_t>(paramFormats.size()));
  for (int16_t f : paramFormats) body += pgInt16(f);
  body += pgInt16(static_cast<int16_t>(params.size()));
  for (const std::string& p : params) body += pgInt32(static_cast<int32_t>(p.size())) + p;
  body += pgInt16(static_cast<int16_t>(resultFormats.size()));
  for (int16_t f : resultFormats) body += pgInt16(f);
  return pgMessage('B', body);
}
inline std::string pgDescribe(char kind, std::string_view name) { return pgMessage('D', std::string(1, kind) + pgCString(name)); }
inline std::string pgExecute(std::string_view portal, int32_t maxRows = 0) {
  return pgMessage('E', pgCString(portal) + pgInt32(maxRows));
}
inline std::string pgSync() { return pgMessage('S', ""); }

struct PgServerMessage {
  char type;
  std::string body;
};

// The answers' messages in order; a field of an ErrorResponse or the first text of the body is
// what most tests compare.
inline std::vector<PgServerMessage> pgSplitMessages(std::string_view bytes) {
  std::vector<PgServerMessage> out;
  while (bytes.size() >= 5) {
    const auto length = static_cast<size_t>(pgwire::getInt32(bytes.data() + 1));
    out.push_back({bytes[0], std::string(bytes.substr(5, length - 4))});
    bytes.remove_prefix(1 + length);
  }
  return out;
}

// The message types in order, as one text ("TDCZ").
inline std::string pgTypes(const std::vector<PgServerMessage>& messages) {
  std::string out;
  for (const auto& m : messages) out.push_back(m.type);
  return out;
}

// The field of an ErrorResponse ('C' code, 'M' message).
inline std::string pgErrorField(const PgServerMessage& m, char field) {
  std::string_view body = m.body;
  while (!body.empty() && body[0] != '\0') {
    const size_t end = body.find('\0');
    if (body[0] == field) return std::string(body.substr(1, end - 1));
    body.remove_prefix(end + 1);
  }
  return {};
}

// The values of a DataRow as texts ("NULL" for a null).
inline std::vector<std::string> pgRowValues(const PgServerMessage& m) {
  std::vector<std::string> out;
  std::string_view body = std::string_view(m.body).substr(2);
  while (body.size() >= 4) {
    const int32_t length = pgwire::getInt32(body.data());
    body.remove_prefix(4);
    if (length < 0) {
      out.emplace_back("NULL");
      continue;
    }
    out.emplace_back(body.substr(0, static_cast<size_t>(length)));
    body.remove_prefix(static_cast<size_t>(length));
  }
  return out;
}

class PgWireTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    ASSERT_EQ(::pipe(stop_), 0);
    stream_ = std::make_unique<tcp::WireStream>(fds_[1], stop_[0]);
    conn_ = std::make_unique<pgwire::PgConn>(*stream_, s->services(), s->access(), "127.0.0.1");
    auto db = s->services().pool.open("wiretest", false);
    ASSERT_TRUE(db.has_value());
    conn_->db = DatabaseHandle{*db, "wiretest.kvx"};
    conn_->user = "alice";
    conn_->session = pgwire::pgNewSession({});
  }
  void TearDown() override {
    if (conn_ && conn_->session && conn_->session->inTransaction()) {
      (void)exchange(pgQuery("ROLLBACK"));
    }
    conn_.reset();
    stream_.reset();
    for (int fd : {fds_[0], fds_[1], stop_[0], stop_[1]}) ::close(fd);
    ServerTest::TearDown();
  }

  // Sends the client's bytes, lets the message loop answer them all, and returns what it sent.
  std::string exchange(std::string_view input) {
    std::string all(input);
    all += pgMessage('X', "");
    EXPECT_EQ(::write(fds_[0], all.data(), all.size()), static_cast<ssize_t>(all.size()));
    pgwire::pgMessageLoop(*conn_);
    conn_->flush();
    std::string out;
    char buf[65536];
    for (;;) {
      // Everything the loop wrote is already in the socket: read without waiting.
      const ssize_t n = ::recv(fds_[0], buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  std::vector<PgServerMessage> converse(std::string_view input) { return pgSplitMessages(exchange(input)); }

  int fds_[2] = {-1, -1};
  int stop_[2] = {-1, -1};
  std::unique_ptr<tcp::WireStream> stream_;
  std::unique_ptr<pgwire::PgConn> conn_;
};

}  // namespace korvex::testing
