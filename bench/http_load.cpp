// A keep-alive HTTP load client for the point-read benchmarks: one thread per connection, each
// posting {"sql": "<prefix><random 1..rows>"} to a path and reading the reply by its
// Content-Length (or its chunks, for a large reply), as pgbench's C client does for PostgreSQL.
// A reply that is not 200 with "success":true counts as failed. wrk runs a Lua function per
// request and per reply, which costs the client several times what the request costs the
// server's kernel, and on a machine whose cores the server and its clients share that cost comes
// out of the server's throughput.
//
// usage: http_load <host> <port> <path> <clients> <seconds> <rows> <sql prefix>
// prints "Requests/sec: R", "failed replies: N" and "mean latency us: L".
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string host, port, path, prefix;
  int clients = 1;
  int seconds = 5;
  long rows = 1;
};

struct Tally {
  long done = 0;
  long failed = 0;
  double latencyUs = 0;
  bool broken = false;
};

int connectTo(const Options& o) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(o.host.c_str(), o.port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd >= 0) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

// Reads from the connection until `buf` holds at least `size` bytes; false when it broke.
bool readUntil(int fd, std::string& buf, size_t size) {
  while (buf.size() < size) {
    char chunk[4096];
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, size_t(n));
  }
  return true;
}

// The body of a chunked reply that starts at `at` of `buf`, read whole; sets `end` to where the
// reply ends. False when the connection broke or a chunk size does not parse.
bool readChunked(int fd, std::string& buf, size_t at, std::string& body, size_t& end) {
  body.clear();
  for (;;) {
    size_t lineEnd;
    while ((lineEnd = buf.find("\r\n", at)) == std::string::npos) {
      if (!readUntil(fd, buf, buf.size() + 1)) return false;
    }
    size_t size = 0;
    auto parsed = std::from_chars(buf.data() + at, buf.data() + lineEnd, size, 16);
    if (parsed.ec != std::errc()) return false;
    const size_t data = lineEnd + 2;
    if (!readUntil(fd, buf, data + size + 2)) return false;
    if (size == 0) {
      end = data + 2;  // no trailers are expected
      return true;
    }
    body.append(buf, data, size);
    at = data + size + 2;
  }
}

// Reads one reply into `buf` (which may hold the start of it already); returns false when the
// connection broke, else sets ok to whether it was a 200 with "success":true. The body comes by
// its Content-Length or in chunks. Bytes past the reply stay in buf for the next one.
bool readReply(int fd, std::string& buf, bool& ok) {
  size_t headEnd;
  while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos) {
    if (!readUntil(fd, buf, buf.size() + 1)) return false;
  }
  const std::string head = buf.substr(0, headEnd);
  static constexpr std::string_view kLength = "\r\nContent-Length: ";
  std::string chunkedBody;
  std::string_view body;
  size_t total = 0;
  if (size_t at = head.find(kLength); at != std::string::npos) {
    size_t length = 0;
    std::from_chars(head.data() + at + kLength.size(), head.data() + head.size(), length);
    total = headEnd + 4 + length;
    if (!readUntil(fd, buf, total)) return false;
    body = std::string_view(buf.data() + headEnd + 4, length);
  } else if (head.find("\r\nTransfer-Encoding: chunked") != std::string::npos) {
    if (!readChunked(fd, buf, headEnd + 4, chunkedBody, total)) return false;
    body = chunkedBody;
  } else {
    return false;
  }
  ok = head.starts_with("HTTP/1.1 200 ") && body.find("\"success\":true") != std::string_view::npos;
  buf.erase(0, total);
  return true;
}

void run(const Options& o, unsigned seed, Clock::time_point start, Clock::time_point end, Tally& t) {
  int fd = connectTo(o);
  if (fd < 0) {
    t.broken = true;
    return;
  }
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<long> pick(1, o.rows);
  std::string request, body, buf;
  std::this_thread::sleep_until(start);
  while (Clock::now() < end) {
    body = "{\"sql\":\"" + o.prefix + std::to_string(pick(rng)) + "\"}";
    request = "POST " + o.path + " HTTP/1.1\r\nHost: " + o.host +
              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\n\r\n" + body;
    Clock::time_point sent = Clock::now();
    bool ok = false;
    if (!sendAll(fd, request) || !readReply(fd, buf, ok)) {
      t.broken = true;
      break;
    }
    t.latencyUs += std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
    ++t.done;
    if (!ok) ++t.failed;
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: http_load <host> <port> <path> <clients> <seconds> <rows> <sql prefix>\n");
    return 2;
  }
  Options o{argv[1], argv[2], argv[3], argv[7], std::atoi(argv[4]), std::atoi(argv[5]), std::atol(argv[6])};
  if (o.clients < 1 || o.seconds < 1 || o.rows < 1 ||
      o.prefix.find_first_of("\"\\") != std::string::npos) {
    std::fprintf(stderr, "http_load: clients, seconds and rows must be positive; the prefix holds no \" or \\\n");
    return 2;
  }
  // Every connection is open before the clock starts.
  Clock::time_point start = Clock::now() + std::chrono::milliseconds(200);
  Clock::time_point end = start + std::chrono::seconds(o.seconds);
  std::vector<Tally> tallies(size_t(o.clients));
  std::vector<std::thread> threads;
  for (int i = 0; i < o.clients; ++i)
    threads.emplace_back(run, std::cref(o), 1234567u + unsigned(i), start, end, std::ref(tallies[size_t(i)]));
  for (std::thread& th : threads) th.join();
  Tally sum;
  for (const Tally& t : tallies) {
    sum.done += t.done;
    sum.failed += t.failed;
    sum.latencyUs += t.latencyUs;
    sum.broken = sum.broken || t.broken;
  }
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("Requests/sec: %.2f\nfailed replies: %ld\nmean latency us: %f\n", double(sum.done) / elapsed,
              sum.failed, sum.done > 0 ? sum.latencyUs / double(sum.done) : 0.0);
  if (sum.broken) std::fprintf(stderr, "http_load: a connection broke\n");
  return sum.broken ? 1 : 0;
}
