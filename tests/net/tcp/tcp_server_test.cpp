// The shared TCP listener: a connection past the cap is refused with its line, a handler that
// waits for a silent client is released by stop(), and the buffered stream reads exact lengths
// across several packets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>

#include "net/tcp/tcp_server.h"
#include "net/tcp/wire_stream.h"

namespace korvex::tcp {
namespace {

int connectTo(const std::string& bound) {
  const uint16_t port = static_cast<uint16_t>(std::stoi(bound.substr(bound.rfind(':') + 1)));
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  return fd;
}

std::string readAll(int fd) {
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, size_t(n));
  return got;
}

ServerOptions loopback(size_t cap) {
  ServerOptions o;
  o.where = *parseListenAddress("127.0.0.1:0", "");
  o.maxConnections = cap;
  o.name = "test";
  return o;
}

TEST(TcpServer, EchoesExactLengthsAndRefusesPastTheCap) {
  std::promise<void> firstServed;
  auto handler = [&firstServed](Connection& c) {
    WireStream s(c.fd, c.stopFd);
    std::string msg;
    if (s.readExact(msg, 10) != IoStatus::Ok) return;
    firstServed.set_value();
    s.write("got:" + msg);
    s.flush();
    std::string more;
    (void)s.readExact(more, 1);  // hold the connection until the client closes or the server stops
  };
  auto server = startServer(loopback(1), handler, [](int fd) { refuseWithLine(fd, "busy\n"); });
  ASSERT_TRUE(server.has_value()) << server.error().message();

  const int first = connectTo((*server)->localAddress());
  // Ten bytes in three sends: the stream joins them.
  for (std::string_view part : {"abc", "defg", "hij"}) ASSERT_EQ(::send(first, part.data(), part.size(), 0), ssize_t(part.size()));
  firstServed.get_future().wait();
  char reply[14];
  ASSERT_EQ(::recv(first, reply, sizeof reply, MSG_WAITALL), 14);
  EXPECT_EQ(std::string(reply, 14), "got:abcdefghij");

  const int second = connectTo((*server)->localAddress());
  EXPECT_EQ(readAll(second), "busy\n");
  ::close(second);

  // The first client stays silent: stop() must not wait for it.
  (*server)->stop();
  EXPECT_EQ((*server)->openConnections(), 0u);
  ::close(first);
}

TEST(ListenAddress, ParsesAndClassifies) {
  EXPECT_EQ(parseListenAddress(":5432", "0.0.0.0")->text(), "0.0.0.0:5432");
  EXPECT_EQ(parseListenAddress("[::1]:5432", "")->text(), "[::1]:5432");
  EXPECT_FALSE(parseListenAddress("db.example:5432", "").has_value());
  for (const char* ip : {"127.0.0.1", "127.9.9.9", "::1", "::ffff:127.0.0.1"}) EXPECT_TRUE(isLoopbackAddress(ip)) << ip;
  for (const char* ip : {"10.0.0.1", "::", "::ffff:10.0.0.1", "", "localhost"}) EXPECT_FALSE(isLoopbackAddress(ip)) << ip;
}

}  // namespace
}  // namespace korvex::tcp
