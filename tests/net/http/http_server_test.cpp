// The HTTP server over real sockets on the loopback interface, with a raw client so that framing,
// flushing and connection handling are seen exactly as they go over the wire.
#include "net/http/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace korvex {
namespace {

using http::HttpServer;

// A blocking client socket. Reads give up after a generous time so that a broken server fails the
// test instead of hanging it.
class RawClient {
 public:
  explicit RawClient(const std::string& addr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    size_t colon = addr.rfind(':');
    sa.sin_port = htons(static_cast<uint16_t>(std::stoi(addr.substr(colon + 1))));
    ::inet_pton(AF_INET, addr.substr(0, colon).c_str(), &sa.sin_addr);
    timeval tv{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~RawClient() { close(); }
  bool connected() const { return connected_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(size_t(n));
    }
  }
  // Reads until `marker` has arrived (returns everything read so far) or the peer closes.
  std::string readUntil(std::string_view marker) {
    while (buf_.find(marker) == std::string::npos) {
      if (!more()) break;
    }
    return buf_;
  }
  // One complete response (header plus its Content-Length or chunked body); consumed from the
  // buffer. Empty when the connection ended first.
  std::string readResponse(bool headOnly = false) {
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!more()) return {};
    }
    std::string head = buf_.substr(0, end + 4);
    size_t total = end + 4;
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!headOnly) {
      if (size_t cl = lower.find("content-length: "); cl != std::string::npos) {
        total += std::stoul(lower.substr(cl + 16));
        while (buf_.size() < total) {
          if (!more()) return {};
        }
      } else if (lower.find("transfer-encoding: chunked") != std::string::npos) {
        while (buf_.find("\r\n0\r\n\r\n", end) == std::string::npos) {
          if (!more()) return {};
        }
        total = buf_.find("\r\n0\r\n\r\n", end) + 7;
      }
    }
    std::string resp = buf_.substr(0, total);
    buf_.erase(0, total);
    return resp;
  }
  // True when the server has closed the connection (after anything still buffered).
  bool closedByPeer() {
    char c;
    ssize_t n = ::recv(fd_, &c, 1, 0);
    return n == 0;
  }

 private:
  bool more() {
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, size_t(n));
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
};

class HttpServerTest : public ::testing::Test {
 protected:
  void start(http::Handler h, http::ServerOptions opts = {}) {
    server = std::make_unique<HttpServer>(std::move(h), opts);
    ASSERT_TRUE(server->listen("127.0.0.1:0").has_value());
    addr = server->localAddress();
    serveThread = std::thread([this] { serveResult = server->serve(); });
  }
  void TearDown() override {
    if (server) {
      (void)server->shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(10));
      serveThread.join();
    }
  }
  std::unique_ptr<HttpServer> server;
  std::string addr;
  std::thread serveThread;
  Status serveResult;
};

http::Handler helloHandler() {
  return [](http::Request& r, http::Response& w) { (void)w.write("hello " + r.path); };
}

TEST_F(HttpServerTest, KeepAliveAndContentLength) {
  start(helloHandler());
  RawClient c(addr);
  ASSERT_TRUE(c.connected());
  c.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string r1 = c.readResponse();
  EXPECT_EQ(r1.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r1;
  EXPECT_NE(r1.find("Content-Length: 8\r\n"), std::string::npos);
  EXPECT_NE(r1.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(r1.find("Date: "), std::string::npos);
  EXPECT_TRUE(r1.ends_with("\r\n\r\nhello /a"));
  // Two pipelined requests on the same connection, the second asking to close.
  c.send("GET /b HTTP/1.1\r\nHost: x\r\n\r\nGET /c%20d HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(c.readResponse().ends_with("hello /b"));
  std::string r3 = c.readResponse();
  EXPECT_TRUE(r3.ends_with("hello /c d")) << r3;
  EXPECT_NE(r3.find("Connection: close\r\n"), std::string::npos);
  EXPECT_TRUE(c.closedByPeer());
}

// The fields are sent as they stood at writeHeader: what a handler changes afterwards is not sent,
// while it still reads what it had set, whether the reply is sent after the handler returns or
// flushed while it runs.
TEST_F(HttpServerTest, FieldsAreSentAsTheyStoodAtWriteHeader) {
  start([](http::Request& r, http::Response& w) {
    w.header().set("X-Before", "kept");
    // Line breaks in a value would start a field of their own.
    w.header().set("X-Broken", "a\r\nInjected: 1\nb\r");
    w.header().set("Content-Length", r.path == "/bad-length" ? "ten" : "2");
    w.writeHeader(200);
    w.header().set("X-After", "dropped");
    w.header().set("X-Before", "changed");
    // The handler reads back what it set, the refused length included.
    const bool readsBack = w.header().get("X-After") == "dropped" &&
                           !w.header().get("Content-Length").empty();
    (void)w.write(readsBack ? "ok" : "no");
    if (r.path == "/flushed") (void)w.flush();
  });
  for (std::string path : {"/finished", "/flushed", "/bad-length"}) {
    RawClient c(addr);
    c.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string got = c.readResponse();
    EXPECT_NE(got.find("X-Before: kept\r\n"), std::string::npos) << path << ": " << got;
    EXPECT_NE(got.find("X-Broken: a  Injected: 1 b \r\n"), std::string::npos) << path << ": " << got;
    EXPECT_EQ(got.find("\nInjected"), std::string::npos) << path << ": " << got;
    EXPECT_EQ(got.find("X-After"), std::string::npos) << path << ": " << got;
    EXPECT_EQ(got.find("changed"), std::string::npos) << path << ": " << got;
    EXPECT_NE(got.find("Content-Length: 2\r\n"), std::string::npos) << path << ": " << got;
    EXPECT_TRUE(got.ends_with("\r\n\r\nok")) << path << ": " << got;
  }
}

TEST_F(HttpServerTest, ProtocolErrors) {
  start(helloHandler());
  struct {
    const char* request;
    const char* status;
  } cases[] = {
      {"NOT HTTP AT ALL\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /a HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},  // no Host
      {"GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& cs : cases) {
    RawClient c(addr);
    c.send(cs.request);
    std::string got = c.readUntil("\r\n\r\n");
    EXPECT_EQ(got.rfind(cs.status, 0), 0u) << cs.request << " -> " << got;
    EXPECT_TRUE(c.closedByPeer() || got.find("Connection: close") != std::string::npos);
  }
  RawClient big(addr);
  big.send("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1100000, 'a') + "\r\n\r\n");
  EXPECT_EQ(big.readUntil("\r\n").rfind("HTTP/1.1 431 ", 0), 0u);
}

TEST_F(HttpServerTest, LargeRepliesAreChunkedAndHeadHasNoBody) {
  start([](http::Request&, http::Response& w) { (void)w.write(std::string(10000, 'z')); });
  RawClient c(addr);
  c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string r = c.readResponse();
  EXPECT_NE(r.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << r.substr(0, 300);
  EXPECT_EQ(r.find("Content-Length"), std::string::npos);
  c.send("HEAD / HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string h = c.readResponse(true);
  EXPECT_NE(h.find("Content-Length: 10000\r\n"), std::string::npos) << h;
  // Nothing follows the header of a HEAD reply: the next request is answered right after it.
  c.send("HEAD / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(c.readResponse(true).rfind("HTTP/1.1 200 OK", 0), 0u);
}

TEST_F(HttpServerTest, FlushSendsChunksAsTheyAreWritten) {
  std::promise<void> firstSeen;
  auto seen = firstSeen.get_future().share();
  start([seen](http::Request&, http::Response& w) {
    w.header().set("Content-Type", "text/event-stream");
    (void)w.write("data: one\n\n");
    (void)w.flush();
    // The client confirms it received the first event before the handler goes on.
    seen.wait();
    (void)w.write("data: two\n\n");
    (void)w.flush();
  });
  RawClient c(addr);
  c.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string first = c.readUntil("data: one\n\n\r\n");
  EXPECT_NE(first.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << first;
  EXPECT_NE(first.find("\r\n\r\nb\r\ndata: one\n\n\r\n"), std::string::npos) << first;
  EXPECT_EQ(first.find("two"), std::string::npos);
  firstSeen.set_value();
  std::string all = c.readUntil("\r\n0\r\n\r\n");
  EXPECT_NE(all.find("b\r\ndata: two\n\n\r\n0\r\n\r\n"), std::string::npos) << all;
}

TEST_F(HttpServerTest, HandlerNoticesClientThatWentAway) {
  std::promise<bool> noticed;
  auto result = noticed.get_future();
  std::promise<void> started;
  auto running = started.get_future();
  start([&](http::Request& r, http::Response& w) {
    started.set_value();
    // Long work that polls the token; bounded so a broken watcher fails rather than hangs.
    bool gone = r.done->waitFor(std::chrono::seconds(20));
    noticed.set_value(gone);
    (void)w.write("late");
  });
  RawClient c(addr);
  c.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  running.wait();
  c.close();
  EXPECT_TRUE(result.get());
}

TEST_F(HttpServerTest, RequestBodies) {
  start([](http::Request& r, http::Response& w) {
    auto body = r.readAll();
    (void)w.write(body ? "got " + std::to_string(body->size()) + ":" + body->substr(0, 5) : body.error().message());
  });
  RawClient c(addr);
  c.send("POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
  EXPECT_TRUE(c.readResponse().ends_with("got 11:hello"));
  // A client that waits for "100 Continue" before sending its body.
  c.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(c.readUntil("\r\n\r\n").rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u);
  c.readResponse(true);  // the interim reply
  c.send("abc");
  EXPECT_TRUE(c.readResponse().ends_with("got 3:abc"));
}

TEST_F(HttpServerTest, UnreadBodyIsDrainedOrTheConnectionClosed) {
  start(helloHandler());
  RawClient c(addr);
  c.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcdeGET /next HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(c.readResponse().ends_with("hello /x"));
  EXPECT_TRUE(c.readResponse().ends_with("hello /next"));

  RawClient big(addr);
  big.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n\r\n" + std::string(300000, 'q'));
  std::string r = big.readResponse();
  EXPECT_NE(r.find("Connection: close\r\n"), std::string::npos) << r;
}

TEST_F(HttpServerTest, IdleAndSlowConnectionsAreClosed) {
  http::ServerOptions opts;
  opts.readHeaderTimeout = std::chrono::milliseconds(200);
  opts.idleTimeout = std::chrono::milliseconds(200);
  start(helloHandler(), opts);
  RawClient silent(addr);
  EXPECT_TRUE(silent.closedByPeer());
  RawClient partial(addr);
  partial.send("GET / HTTP/1.1\r\nHost:");
  EXPECT_TRUE(partial.closedByPeer());
  RawClient idle(addr);
  idle.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_FALSE(idle.readResponse().empty());
  EXPECT_TRUE(idle.closedByPeer());
}

TEST_F(HttpServerTest, ShutdownClosesIdleAndWaitsForRunningRequests) {
  std::promise<void> entered;
  auto inHandler = entered.get_future();
  std::promise<void> release;
  auto go = release.get_future().share();
  start([&, go](http::Request& r, http::Response& w) {
    if (r.path == "/slow") {
      entered.set_value();
      go.wait();
    }
    (void)w.write("done");
  });
  RawClient idle(addr);
  idle.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_FALSE(idle.readResponse().empty());
  RawClient busy(addr);
  busy.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  inHandler.wait();

  auto down = std::async(std::launch::async, [&] {
    return server->shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(20));
  });
  EXPECT_TRUE(idle.closedByPeer());
  release.set_value();
  std::string r = busy.readResponse();
  EXPECT_TRUE(r.ends_with("done")) << r;
  EXPECT_NE(r.find("Connection: close\r\n"), std::string::npos);
  EXPECT_TRUE(down.get().has_value());
  serveThread.join();
  EXPECT_EQ(serveResult.error().message(), http::kServerClosed);
  EXPECT_TRUE(serveResult.error().is(Code::ServerClosed));
  server.reset();
  // The listener is gone.
  RawClient late(addr);
  EXPECT_FALSE(late.connected());
}

TEST_F(HttpServerTest, ShutdownGivesUpAtTheDeadline) {
  std::promise<void> entered;
  auto inHandler = entered.get_future();
  std::promise<void> release;
  auto go = release.get_future().share();
  start([&, go](http::Request&, http::Response& w) {
    entered.set_value();
    go.wait();
    (void)w.write("x");
  });
  RawClient busy(addr);
  busy.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  inHandler.wait();
  Status st = server->shutdown(std::chrono::steady_clock::now());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "context deadline exceeded");
  release.set_value();
  EXPECT_FALSE(busy.readResponse().empty());
}

// An idle keep-alive connection gives its thread back and is served again when its next
// request comes; its idle timeout still closes it.
TEST_F(HttpServerTest, IdleConnectionsAreServedAgainAndTimeOut) {
  http::ServerOptions opts;
  opts.idleTimeout = std::chrono::milliseconds(300);
  start(helloHandler(), opts);
  RawClient a(addr);
  RawClient b(addr);
  for (int round = 0; round < 3; ++round) {
    for (RawClient* c : {&a, &b}) {
      c->send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n");
      std::string r = c->readResponse();
      EXPECT_TRUE(r.ends_with("hello /again")) << r;
    }
  }
  // Left idle, both are closed by the idle timeout.
  EXPECT_TRUE(a.closedByPeer());
  EXPECT_TRUE(b.closedByPeer());
  EXPECT_EQ(server->idleConnections(), 0u);
}

TEST_F(HttpServerTest, ParkedConnectionsAreCounted) {
  start(helloHandler());
  RawClient a(addr);
  a.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_FALSE(a.readResponse().empty());
  // The reply is sent before the connection parks: wait for the park itself.
  while (server->idleConnections() != 1) std::this_thread::yield();
  EXPECT_EQ(server->openConnections(), 1u);
  a.send("GET /b HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(a.readResponse().ends_with("hello /b"));
}

// Past the cap a client is told so at once; a slot frees when a connection closes.
TEST_F(HttpServerTest, ConnectionCapAnswers503) {
  http::ServerOptions opts;
  opts.maxConnections = 2;
  start(helloHandler(), opts);
  RawClient a(addr);
  RawClient b(addr);
  for (RawClient* c : {&a, &b}) {
    c->send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_FALSE(c->readResponse().empty());
  }
  RawClient third(addr);
  third.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string refused = third.readUntil("connections\n");
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << refused;
  EXPECT_TRUE(refused.ends_with("\r\n\r\n503 server busy: too many connections\n")) << refused;
  EXPECT_TRUE(third.closedByPeer());

  a.close();
  while (server->openConnections() > 1) std::this_thread::yield();
  RawClient fourth(addr);
  fourth.send("GET /in HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(fourth.readResponse().ends_with("hello /in"));
}

// A body that stops arriving ends the request rather than hold its thread for ever.
TEST_F(HttpServerTest, StalledBodyTimesOut) {
  http::ServerOptions opts;
  opts.bodyReadTimeout = std::chrono::milliseconds(200);
  std::promise<std::string> bodyError;
  start([&](http::Request& r, http::Response& w) {
    auto body = r.readAll();
    bodyError.set_value(body ? "" : body.error().message());
    (void)w.write("x");
  }, opts);
  RawClient c(addr);
  c.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n12345");
  EXPECT_EQ(bodyError.get_future().get(), "http: request body read timed out");
  EXPECT_FALSE(c.readResponse().empty());
  EXPECT_TRUE(c.closedByPeer());
}

TEST(HttpServerListenTest, RefusesPortsBeyondRange) {
  for (const char* addr : {"127.0.0.1:65536", "127.0.0.1:99999", ":4294967377"}) {
    HttpServer a(helloHandler(), {});
    Status st = a.listen(addr);
    ASSERT_FALSE(st.has_value()) << addr << " listened on " << a.localAddress();
    EXPECT_TRUE(st.error().message().ends_with(": invalid port")) << st.error().message();
  }
}

TEST(HttpServerListenTest, ReportsBusyPort) {
  HttpServer a(helloHandler(), {});
  ASSERT_TRUE(a.listen("127.0.0.1:0").has_value());
  std::string taken = a.localAddress();
  HttpServer b(helloHandler(), {});
  Status st = b.listen(taken);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "listen tcp " + taken + ": bind: address already in use");
}

}  // namespace
}  // namespace korvex
