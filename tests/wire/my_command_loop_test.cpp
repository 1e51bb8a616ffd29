// The MySQL command loop over a socket pair: command answers and their sequence ids, local
// answers as result sets, prepared-statement bookkeeping, database switches and transactions.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "service/wire_db.h"
#include "support/server_fixture.h"
#include "wire/mysql/my_conn.h"
#include "wire/mysql/my_packets.h"

namespace korvex::mywire {
namespace {

// A packet as received: the sequence id from the header and the payload of that single packet, not
// joined with any following packets.
struct Packet {
  uint8_t seq = 0;
  std::string payload;
};

// The command loop runs on its own thread and serves serverFd_, while the test plays the client on
// clientFd_. The connection starts already logged in to "shop" with protocol-41 flags, so OK
// packets carry status fields.
class MyCommandLoopTest : public testing::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    serverFd_ = pair[0];
    clientFd_ = pair[1];
    ASSERT_EQ(pipe(stop_), 0);
    stream_ = std::make_unique<tcp::WireStream>(serverFd_, stop_[0]);
    conn_ = std::make_unique<MyConn>(*stream_, s->services(), s->access(), "127.0.0.1");
    conn_->clientFlags = kClientProtocol41;
    Result<DatabaseHandle> db = resolveWireDB(s->services(), "shop", true);
    ASSERT_TRUE(db);
    conn_->db = *db;
    loop_ = std::thread([this] { myCommandLoop(*conn_); });
  }

  // The loop ends on the one-byte command sent here, so the thread has to be joined before the
  // descriptors it reads from are closed.
  void TearDown() override {
    if (loop_.joinable()) {
      send("\x01");
      loop_.join();
    }
    for (int fd : {serverFd_, clientFd_, stop_[0], stop_[1]}) close(fd);
    conn_.reset();
    ServerTest::TearDown();
  }

  // Each packet has a 3-byte little-endian length and a sequence id counting from 0. The loop
  // stops only after a chunk shorter than kMyMaxPacketChunk, so a payload of an exact multiple
  // ends with an empty packet.
  void send(std::string_view payload) {
    std::string out;
    size_t rest = payload.size();
    uint8_t seq = 0;
    // The protocol's framing: full-size packets and a shorter last one.
    for (;;) {
      const size_t chunk = std::min(rest, kMyMaxPacketChunk);
      out.push_back(static_cast<char>(chunk & 0xff));
      out.push_back(static_cast<char>((chunk >> 8) & 0xff));
      out.push_back(static_cast<char>((chunk >> 16) & 0xff));
      out.push_back(static_cast<char>(seq++));
      out.append(payload.substr(payload.size() - rest, chunk));
      rest -= chunk;
      if (chunk < kMyMaxPacketChunk) break;
    }
    size_t done = 0;
    // write() may take only part of the buffer, so it is repeated until everything is sent.
    while (done < out.size()) {
      const ssize_t n = write(clientFd_, out.data() + done, out.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<size_t>(n);
    }
  }

  void readExact(char* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
      const ssize_t got = read(clientFd_, buf + done, n - done);
      ASSERT_GT(got, 0) << "connection closed";
      done += static_cast<size_t>(got);
    }
  }

  // The length is the 3 header bytes read little-endian. A zero length skips the read so it does
  // not wait for bytes that never come.
  Packet receive() {
    unsigned char head[4];
    readExact(reinterpret_cast<char*>(head), 4);
    Packet p;
    p.seq = head[3];
    p.payload.resize(size_t(head[0]) | (size_t(head[1]) << 8) | (size_t(head[2]) << 16));
    if (!p.payload.empty()) readExact(p.payload.data(), p.payload.size());
    return p;
  }

  // The error code of an ERR packet; -1 when the packet is not one.
  static int errCode(const Packet& p) {
    if (p.payload.empty() || uint8_t(p.payload[0]) != 0xFF) return -1;
    ByteReaderLE r(p.payload);
    r.byte();
    return r.u16();
  }

  // The OK marker is followed by two length-encoded counters, skipped here, and then the 2-byte
  // status flags.
  static uint16_t okStatus(const Packet& p) {
    ByteReaderLE r(p.payload);
    EXPECT_EQ(r.byte(), 0x00);
    r.lenenc();
    r.lenenc();
    return r.u16();
  }

  int serverFd_ = -1, clientFd_ = -1;
  int stop_[2] = {-1, -1};
  std::unique_ptr<tcp::WireStream> stream_;
  std::unique_ptr<MyConn> conn_;
  std::thread loop_;
};

// Each command goes out with sequence id 0, so every single answer must carry 1.
TEST_F(MyCommandLoopTest, SimpleCommandsAnswerWithSequenceOne) {
  struct Case {
    std::string command;
    std::string want;  // the first payload byte, or the whole payload for the statistics text
  };
  const Case cases[] = {
      {"\x0E", std::string(1, '\x00')},
      {"\x04t", std::string(1, '\xFE')},
      {"\x1Fx", std::string(1, '\xFF')},
      {"\x09", "Uptime: 0  Korvex MySQL-compatible endpoint"},
  };
  for (const Case& c : cases) {
    send(c.command);
    const Packet p = receive();
    EXPECT_EQ(p.seq, 1) << int(c.command[0]);
    EXPECT_EQ(p.payload.substr(0, c.want.size()), c.want) << int(c.command[0]);
  }
  send("\x1Fx");
  EXPECT_EQ(errCode(receive()), 1047);
}

// The answer is a column count of 1, one column definition, EOF, one row and a final EOF, numbered
// 1 to 5. The row's length prefix 0x20 is 32, the length of the text that follows.
TEST_F(MyCommandLoopTest, LocalAnswerIsATextResultSet) {
  send("\x03select @@version_comment limit 1");
  std::vector<Packet> packets;
  for (int i = 0; i < 5; ++i) packets.push_back(receive());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(packets[i].seq, i + 1);
  EXPECT_EQ(packets[0].payload, std::string(1, '\x01'));
  EXPECT_EQ(packets[1].payload, columnDefPayload("@@version_comment", kTypeVarString));
  EXPECT_EQ(uint8_t(packets[2].payload[0]), 0xFE);
  EXPECT_EQ(packets[3].payload, "\x20Korvex MySQL-compatible endpoint");
  EXPECT_EQ(uint8_t(packets[4].payload[0]), 0xFE);
}

// The quoted '?' is not counted, so the prepare OK reports id 1, 0 columns and 2 parameters in 12
// bytes. It is followed by two parameter definitions and an EOF with sequence id 4.
TEST_F(MyCommandLoopTest, PreparedStatementsGetIdsAndParameterDefinitions) {
  send("\x16select ?, ? from t where a = '?'");
  Packet ok = receive();
  ByteReaderLE r(ok.payload);
  EXPECT_EQ(r.byte(), 0x00);
  EXPECT_EQ(r.u32(), 1u);
  EXPECT_EQ(r.u16(), 0u);
  EXPECT_EQ(r.u16(), 2u);
  EXPECT_EQ(ok.payload.size(), 12u);
  EXPECT_EQ(receive().payload, columnDefPayload("?", kTypeVarString));
  EXPECT_EQ(receive().payload, columnDefPayload("?", kTypeVarString));
  const Packet eof = receive();
  EXPECT_EQ(eof.seq, 4);
  EXPECT_EQ(uint8_t(eof.payload[0]), 0xFE);

  // A reading statement announces its result columns, so that drivers know rows will come.
  send("\x16select 1 AS one");
  // The second prepared statement gets id 2, reports one column and no parameters, and its column
  // definition follows.
  Packet second = receive();
  ByteReaderLE r2(second.payload);
  r2.byte();
  EXPECT_EQ(r2.u32(), 2u);
  EXPECT_EQ(r2.u16(), 1u);
  EXPECT_EQ(r2.u16(), 0u);
  EXPECT_EQ(receive().payload, columnDefPayload("one", kTypeVarString));
  EXPECT_EQ(uint8_t(receive().payload[0]), 0xFE);

  // Closing is never answered: the next answer is the ping's.
  send(std::string("\x19\x01\x00\x00\x00", 5));
  send(std::string("\x18\x02\x00\x00\x00\x00\x00" "data", 11));
  send("\x0E");
  EXPECT_EQ(receive().payload, okPayload(kClientProtocol41, kStatusAutocommit, 0, 0, ""));

  // Statement 1 was closed above, so executing it is refused. An id cut short to one byte fails
  // differently.
  send(std::string("\x17\x01\x00\x00\x00\x00\x01\x00\x00\x00", 10));
  const Packet unknown = receive();
  EXPECT_EQ(errCode(unknown), 1243);
  EXPECT_NE(unknown.payload.find("unknown prepared statement"), std::string::npos);
  send("\x17\x01");
  const Packet bad = receive();
  EXPECT_EQ(errCode(bad), 1243);
  EXPECT_NE(bad.payload.find("bad prepared statement id"), std::string::npos);
  send(std::string("\x1A\x02\x00\x00\x00", 5));
  EXPECT_EQ(receive().payload[0], '\x00');
}

// The status carries the in-transaction flag from BEGIN until ROLLBACK. While the transaction is
// open, both ways of switching database are refused.
TEST_F(MyCommandLoopTest, TransactionsHoldTheDatabaseAndShowInTheStatus) {
  send("\x03" "COMMIT");  // outside a transaction: still a success
  EXPECT_EQ(okStatus(receive()), kStatusAutocommit);
  send("\x03" "BEGIN");
  EXPECT_EQ(okStatus(receive()), kStatusAutocommit | kStatusInTrans);
  send("\x02other");
  EXPECT_EQ(errCode(receive()), 1568);
  send("\x03USE other");
  EXPECT_EQ(errCode(receive()), 1568);
  send("\x03ROLLBACK");
  EXPECT_EQ(okStatus(receive()), kStatusAutocommit);
  // USE without a name is a syntax error. A backquoted name is accepted and stored with its file
  // name.
  send("\x03USE");
  EXPECT_EQ(errCode(receive()), 1064);
  send("\x03USE `shop`");
  EXPECT_EQ(okStatus(receive()), kStatusAutocommit);
  EXPECT_EQ(conn_->db.name, "shop.kvx");
}

// The query goes out as two packets with ids 0 and 1, so the answer's count packet carries 2. The
// row is longer than one chunk, so it arrives as a full chunk and a shorter rest, and the two are
// joined here before the length-encoded value is read.
TEST_F(MyCommandLoopTest, PayloadsOverOnePacketAreSplitAndJoined) {
  // A query of more than one full-size packet arrives whole, and its answer row, as large, leaves
  // as a full-size packet and the rest: the answer continues the last packet's sequence id.
  const std::string text(kMyMaxPacketChunk + 10, 'x');
  std::thread writer([&] { send("\x03SELECT '" + text + "' AS v"); });
  const Packet count = receive();
  writer.join();
  EXPECT_EQ(count.seq, 2);
  EXPECT_EQ(count.payload, std::string(1, '\x01'));
  receive();  // the column
  receive();  // EOF
  Packet row = receive();
  ASSERT_EQ(row.payload.size(), kMyMaxPacketChunk);
  const Packet rest = receive();
  EXPECT_EQ(rest.seq, row.seq + 1);
  row.payload += rest.payload;
  ByteReaderLE r(row.payload);
  EXPECT_EQ(r.bytes(r.lenenc()), text);
  EXPECT_TRUE(r.atEnd());
  EXPECT_EQ(uint8_t(receive().payload[0]), 0xFE);
}

}  // namespace
}  // namespace korvex::mywire
