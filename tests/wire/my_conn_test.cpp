// A MySQL connection record over a socket pair: packet framing at the 16 MiB boundary, the size
// cap, the rollback of a transaction left open, and COM_CHANGE_USER.
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "service/services.h"
#include "support/server_fixture.h"
#include "wire/mysql/my_conn.h"
#include "wire/mysql/my_handshake.h"
#include "wire/mysql/my_handshake_packet.h"
#include "wire/my_test_client.h"

namespace korvex::mywire {
namespace {

using testing::MyTestClient;

// The password set here is the one ChangeUserAuthenticatesAgain proves with the native answer.
class MyConnTest : public testing::ServerTest {
 protected:
  void configureServer(Config& cfg) override { cfg.Password = "s3cret"; }
  void SetUp() override {
    ServerTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // The eventfd serves as the stream's stop descriptor. The test never signals it.
    stopFd = ::eventfd(0, EFD_CLOEXEC);
    stream = std::make_unique<tcp::WireStream>(fds[0], stopFd);
    conn = std::make_unique<MyConn>(*stream, s->services(), s->access(), "127.0.0.1");
  }
  // conn holds a reference to stream, so it is destroyed first, and both go before their
  // descriptors are closed.
  void TearDown() override {
    conn.reset();
    stream.reset();
    ::close(fds[0]);
    ::close(fds[1]);
    ::close(stopFd);
    ServerTest::TearDown();
  }

  // The peer's side: raw bytes in and out.
  void peerWrite(const std::string& bytes) {
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t n = ::write(fds[1], rest.data(), rest.size());
      ASSERT_GT(n, 0);
      rest.remove_prefix(size_t(n));
    }
  }
  // Returns fewer than n bytes when the socket reports end or an error, so tests can check a size
  // instead of hanging.
  std::string peerRead(size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
      const ssize_t r = ::read(fds[1], out.data() + got, n - got);
      if (r <= 0) break;
      got += size_t(r);
    }
    out.resize(got);
    return out;
  }
  static std::string header(size_t len, uint8_t seq) {
    return {static_cast<char>(len & 0xFF), static_cast<char>((len >> 8) & 0xFF), static_cast<char>((len >> 16) & 0xFF),
            static_cast<char>(seq)};
  }

  int fds[2] = {-1, -1};
  int stopFd = -1;
  std::unique_ptr<tcp::WireStream> stream;
  std::unique_ptr<MyConn> conn;
};

TEST_F(MyConnTest, PayloadsOfTheMaximumChunkAreSplitAndJoined) {
  // For each size a write is checked, then a read. flush blocks until this thread drains the
  // socket, so it runs on a thread of its own. The writer starts from sequence id 7, so its two
  // packets carry 7 and 8 and it leaves 9. The reader receives ids 3 and 4 and expects 5 next. For
  // exactly one chunk, the second packet is empty.
  for (size_t size : {kMyMaxPacketChunk, kMyMaxPacketChunk + 5}) {
    const std::string payload(size, 'p');
    conn->seq = 7;
    conn->writePacket(payload);
    std::thread sender([&] { ASSERT_TRUE(conn->flush()); });
    // A full chunk says "more follows": the last packet is shorter, empty for an exact multiple.
    EXPECT_EQ(peerRead(4), header(kMyMaxPacketChunk, 7));
    EXPECT_EQ(peerRead(kMyMaxPacketChunk), std::string(kMyMaxPacketChunk, 'p'));
    EXPECT_EQ(peerRead(4), header(size - kMyMaxPacketChunk, 8));
    EXPECT_EQ(peerRead(size - kMyMaxPacketChunk), std::string(size - kMyMaxPacketChunk, 'p'));
    sender.join();
    EXPECT_EQ(conn->seq, 9);

    std::thread writer([&] {
      peerWrite(header(kMyMaxPacketChunk, 3) + std::string(kMyMaxPacketChunk, 'p') +
                header(size - kMyMaxPacketChunk, 4) + std::string(size - kMyMaxPacketChunk, 'p'));
    });
    Result<std::string> read = conn->readPacket();
    writer.join();
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(read->size(), size);
    EXPECT_EQ(conn->seq, 5);
  }
}

TEST_F(MyConnTest, EmptyAndOversizedPackets) {
  peerWrite(header(0, 0));
  Result<std::string> empty = conn->readPacket();
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
  EXPECT_EQ(conn->seq, 1);

  // A stated length of 101 exceeds the cap of 100 passed to readPacket, so it fails before the
  // payload is read.
  peerWrite(header(101, 0));
  Result<std::string> big = conn->readPacket(100);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().message(), "packet too large");

  ::shutdown(fds[1], SHUT_WR);
  MyConn other(*stream, s->services(), s->access(), "127.0.0.1");
  Result<std::string> end = other.readPacket();
  ASSERT_FALSE(end.has_value());
}

// The stub executors return empty results, so only the session's own transaction bookkeeping is
// exercised. A zero timeout turns AcquireTxWrite into a probe of whether the write slot is free.
TEST_F(MyConnTest, OpenTransactionIsRolledBackAndTheSlotFreed) {
  Result<std::shared_ptr<Database>> db = s->services().pool.open("shop", false);
  ASSERT_TRUE(db.has_value());
  conn->db = DatabaseHandle{*db, "shop.kvx"};
  conn->session = NewSQLSession();
  const SessionExec exec = [](Database&, std::string_view) -> Result<StatementResult> { return StatementResult{}; };
  const SessionExecView view = [](Database&, std::string_view, const ReadView*) -> Result<StatementResult> {
    return StatementResult{};
  };
  ASSERT_TRUE(conn->session->execDialect(**db, "BEGIN", exec, view).has_value());
  // A write inside the transaction takes the database's write slot until COMMIT or ROLLBACK.
  ASSERT_TRUE(conn->session->execDialect(**db, "INSERT INTO t VALUES (1)", exec, view).has_value());
  ASSERT_FALSE((*db)->txWrite().AcquireTxWrite("someone else", std::chrono::nanoseconds(0)).has_value());

  conn->rollbackOpenTransaction();
  EXPECT_FALSE(conn->session->inTransaction());
  ASSERT_TRUE((*db)->txWrite().AcquireTxWrite("someone else", std::chrono::nanoseconds(0)).has_value());
  (*db)->txWrite().ReleaseTxWrite("someone else");
  conn->rollbackOpenTransaction();  // nothing open: nothing happens
}

// The user name ends with NUL and the auth data has a one-byte length, so it must stay under 256
// bytes. Then come the database with NUL, a 2-byte character set and the plugin name with NUL.
std::string changeUserPacket(std::string_view user, std::string_view auth, std::string_view db) {
  std::string p(1, '\x11');
  p.append(user);
  p.push_back('\0');
  p.push_back(static_cast<char>(auth.size()));
  p.append(auth);
  p.append(db);
  p.push_back('\0');
  putU16(p, 33);
  p.append(kNativePasswordPlugin);
  p.push_back('\0');
  return p;
}

TEST_F(MyConnTest, ChangeUserAuthenticatesAgain) {
  Result<MyLoginSettings> settings = makeLoginSettings(s->access(), nullptr);
  ASSERT_TRUE(settings.has_value());
  ASSERT_TRUE(s->services().pool.open("shop", false).has_value());
  conn->login = &*settings;
  conn->scramble = "ABCDEFGHIJKLMNOPQRST";
  conn->clientFlags = kServerCapabilities;
  conn->user = "first";

  // The command counts as packet 0, so the answer must continue from 1. The header's first byte
  // gives the length, which is enough for these short answers.
  conn->seq = 1;
  // A wrong 20-byte answer is refused and the connection keeps its earlier user.
  ASSERT_TRUE(myChangeUser(*conn, changeUserPacket("second", "wrong-answer-of-20-b", "shop")));
  std::string answer = peerRead(4);
  ASSERT_EQ(answer.size(), 4u);
  answer = peerRead(static_cast<unsigned char>(answer[0]));
  EXPECT_EQ(testing::errCode(answer), 1045);
  EXPECT_EQ(conn->user, "first");

  conn->seq = 1;
  // The proof is built from the server's password and this connection's scramble. On success the
  // user, the authenticated user and the database all change.
  const std::string proof = MyTestClient::nativeAnswer("s3cret", conn->scramble);
  ASSERT_TRUE(myChangeUser(*conn, changeUserPacket("second", proof, "shop")));
  answer = peerRead(4);
  ASSERT_EQ(answer.size(), 4u);
  EXPECT_EQ(answer[3], 1);  // the answer continues the command's numbering
  answer = peerRead(static_cast<unsigned char>(answer[0]));
  EXPECT_TRUE(testing::isOk(answer));
  EXPECT_EQ(conn->user, "second");
  ASSERT_NE(conn->authUser, nullptr);
  EXPECT_EQ(conn->db.name, "shop.kvx");
}

}  // namespace
}  // namespace korvex::mywire
