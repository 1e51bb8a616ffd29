// The HTTP server. Boost.Beast's parser reads the requests; everything else (sockets, threads,
// replies) is ours, because the engine below the handlers blocks and Beast's synchronous streams
// offer no deadlines. This is the only file that includes Beast.
#include "net/http/http_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <functional>
#include <set>
#include <unordered_map>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include "base/task_runner.h"
#include "base/text/ascii.h"
#include "net/http/http_transport.h"

namespace korvex::http {
namespace {

namespace beast = boost::beast;

// Replies up to this size whose handler returns without flushing get a Content-Length.
constexpr size_t kHsBufferBeforeChunking = 4096;
// A request body the handler left unread is drained up to this much to keep the connection.
constexpr size_t kHsMaxPostHandlerRead = 256 * 1024;
constexpr size_t kHsReadChunk = 64 * 1024;
// How long a connection keeps its thread after a reply, waiting for the next request, before it
// is parked.
constexpr auto kHsParkGrace = std::chrono::milliseconds(2);

std::string hsErrnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && !(s.size() > 1 && isAsciiUpper(s[1]))) s[0] = asciiLower(s[0]);
  return s;
}

std::string hsFormatPeer(const sockaddr_storage& ss) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(a->sin_port));
  }
  if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
      in_addr v4;
      std::memcpy(&v4, &a->sin6_addr.s6_addr[12], 4);
      ::inet_ntop(AF_INET, &v4, buf, sizeof buf);
      return std::string(buf) + ":" + std::to_string(ntohs(a->sin6_port));
    }
    ::inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    return "[" + std::string(buf) + "]:" + std::to_string(ntohs(a->sin6_port));
  }
  return "";
}

// "Mon, 02 Jan 2006 15:04:05 GMT"; every reply carries one, and it changes once a second.
const std::string& hsHttpDate() {
  thread_local std::time_t formattedAt = -1;
  thread_local std::string formatted;
  std::time_t now = std::time(nullptr);
  if (now == formattedAt) return formatted;
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  formatted = buf;
  formattedAt = now;
  return formatted;
}

// ---- request parsing ----

class HsParser : public beast::http::basic_parser<true> {
 public:
  std::string method;
  std::string target;
  int version = 11;
  Headers headers;
  int64_t contentLength = 0;
  std::string body;  // parsed body bytes not yet handed to the reader
  size_t bodyPos = 0;

 private:
  void on_request_impl(beast::http::verb, beast::string_view m, beast::string_view t, int v,
                       beast::error_code&) override {
    method.assign(m.data(), m.size());
    target.assign(t.data(), t.size());
    version = v;
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override {
    ec = beast::http::error::bad_version;
  }
  void on_field_impl(beast::http::field, beast::string_view name, beast::string_view value,
                     beast::error_code&) override {
    headers.add(std::string_view(name.data(), name.size()), std::string_view(value.data(), value.size()));
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, beast::error_code&) override {
    contentLength = length ? static_cast<int64_t>(*length) : -1;
  }
  std::size_t on_body_impl(beast::string_view b, beast::error_code&) override {
    body.append(b.data(), b.size());
    return b.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view b, beast::error_code&) override {
    body.append(b.data(), b.size());
    return b.size();
  }
  void on_finish_impl(beast::error_code&) override {}
};

}  // namespace

// ---- the connection watcher ----

// Watches every open connection for the peer's close (EPOLLRDHUP) and cancels the token of the
// request running on it, so a handler learns that nobody waits for its answer any more.
// A connection registers once; a request only swaps the token under the slot's lock, so the
// request path costs no system call and never wakes this thread.
class HsWatchSlot {
 public:
  // Sets the token of the request now running; cancels it at once when the peer already left.
  void begin(std::shared_ptr<CancelToken> token) {
    std::lock_guard lock(mu_);
    if (peerClosed_) token->cancel();
    token_ = std::move(token);
  }
  void end() {
    std::lock_guard lock(mu_);
    token_.reset();
  }
  void peerClosed() {
    std::shared_ptr<CancelToken> token;
    {
      std::lock_guard lock(mu_);
      peerClosed_ = true;
      token = token_;
    }
    if (token) token->cancel();
  }

 private:
  std::mutex mu_;
  std::shared_ptr<CancelToken> token_;
  bool peerClosed_ = false;
};

namespace {
class HsConnection;
}  // namespace

// The same thread keeps the idle keep-alive connections: between two requests a connection
// gives its thread back and is parked here until its next bytes arrive (it is then handed to
// `resume`), its idle timeout passes or the server shuts down (it is then closed). A thousand
// idle browsers so cost a thousand sockets, not a thousand threads.
class HsWatcher {
 public:
  using Resume = std::function<void(std::shared_ptr<HsConnection>)>;

  HsWatcher() {
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kStopId;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, stopFd_, &ev);
    ev.data.u64 = kWakeId;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev);
  }
  ~HsWatcher() {
    stop();
    closeParked();
    ::close(wakeFd_);
    ::close(stopFd_);
    ::close(epollFd_);
  }

  // Starts the thread; `resume` runs on it for a parked connection that has bytes to read.
  void start(Resume resume) {
    resume_ = std::move(resume);
    thread_ = std::thread([this] { loop(); });
  }

  // Ends the thread; parked connections stay until closeParked().
  void stop() {
    if (!thread_.joinable()) return;
    uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    thread_.join();
  }

  // Back in use after a park: report the peer's close only, as while a request runs.
  void watchClose(uint64_t id, int fd) {
    epoll_event ev{};
    ev.events = EPOLLRDHUP | EPOLLET;
    ev.data.u64 = id;
    ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &ev);
  }

  // Registers a connection's socket; the id is passed to remove() before the socket closes.
  uint64_t add(int fd, const std::shared_ptr<HsWatchSlot>& slot) {
    uint64_t id;
    {
      std::lock_guard lock(mu_);
      id = ++nextId_;
      slots_.emplace(id, slot);
    }
    epoll_event ev{};
    ev.events = EPOLLRDHUP | EPOLLET;
    ev.data.u64 = id;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev);
    return id;
  }

  void remove(uint64_t id, int fd) {
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    std::lock_guard lock(mu_);
    slots_.erase(id);
  }

  // Keeps an idle connection until its next bytes, its deadline or closeParked(). False (and the
  // connection is left to the caller to close) once closeParked() has run.
  bool park(uint64_t id, int fd, std::shared_ptr<HsConnection> conn, Clock::time_point deadline) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return false;
      parked_.emplace(id, Parked{std::move(conn), deadline});
      deadlines_.emplace(deadline, id);
    }
    // One report for readable bytes or a close, then silence until the connection is back in use.
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = id;
    ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &ev);
    uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);  // the nearest deadline may have changed
    return true;
  }

  // Closes every parked connection and parks none from now on.
  void closeParked() {
    std::unordered_map<uint64_t, Parked> doomed;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      doomed.swap(parked_);
      deadlines_.clear();
    }
    // destroyed here, outside the lock: a connection unregisters itself as it closes
  }

  size_t parkedCount() const {
    std::lock_guard lock(mu_);
    return parked_.size();
  }

 private:
  struct Parked {
    std::shared_ptr<HsConnection> conn;
    Clock::time_point deadline;
  };
  static constexpr uint64_t kStopId = 0;
  static constexpr uint64_t kWakeId = UINT64_MAX;

  int waitMs() const {
    std::lock_guard lock(mu_);
    if (deadlines_.empty()) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadlines_.begin()->first - Clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count() + 1, 1'000'000'000));
  }

  void loop() {
    epoll_event events[64];
    for (;;) {
      int n = ::epoll_wait(epollFd_, events, 64, waitMs());
      std::vector<std::shared_ptr<HsConnection>> ready;
      std::vector<std::shared_ptr<HsConnection>> expired;
      std::vector<std::shared_ptr<HsWatchSlot>> closedPeers;
      {
        std::lock_guard lock(mu_);
        for (int i = 0; i < n; ++i) {
          const uint64_t id = events[i].data.u64;
          if (id == kStopId) return;
          if (id == kWakeId) {
            uint64_t drained;
            (void)!::read(wakeFd_, &drained, sizeof drained);
            continue;
          }
          if (auto it = parked_.find(id); it != parked_.end()) {
            deadlines_.erase({it->second.deadline, id});
            ready.push_back(std::move(it->second.conn));
            parked_.erase(it);
            continue;
          }
          if (!(events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))) continue;
          auto it = slots_.find(id);
          if (it == slots_.end()) continue;
          if (auto slot = it->second.lock()) closedPeers.push_back(std::move(slot));
        }
        const auto now = Clock::now();
        while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
          auto it = parked_.find(deadlines_.begin()->second);
          expired.push_back(std::move(it->second.conn));
          parked_.erase(it);
          deadlines_.erase(deadlines_.begin());
        }
      }
      for (auto& slot : closedPeers) slot->peerClosed();
      for (auto& conn : ready) resume_(std::move(conn));
      // `expired` closes its connections here, outside the lock
    }
  }

  mutable std::mutex mu_;
  std::unordered_map<uint64_t, std::weak_ptr<HsWatchSlot>> slots_;
  std::unordered_map<uint64_t, Parked> parked_;
  std::set<std::pair<Clock::time_point, uint64_t>> deadlines_;
  bool closed_ = false;
  uint64_t nextId_ = 0;
  int epollFd_ = -1;
  int stopFd_ = -1;
  int wakeFd_ = -1;
  Resume resume_;
  std::thread thread_;
};

struct HttpServer::Impl {
  Handler handler;
  ServerOptions options;
  int listenFd = -1;
  int shutdownFd = -1;
  std::string boundAddr;
  std::atomic<bool> shuttingDown{false};
  std::mutex mu;
  std::condition_variable idle;
  size_t active = 0;                // connections being served on a thread (guarded by mu)
  std::atomic<size_t> open{0};      // connections open, served or parked
  HsWatcher watcher;
  // The threads connections are served on: a short-lived connection reuses a finished one.
  TaskRunner connectionTasks;

  Impl(Handler h, ServerOptions o) : handler(std::move(h)), options(o) {
    shutdownFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~Impl() {
    if (listenFd >= 0) ::close(listenFd);
    ::close(shutdownFd);
  }
};

namespace {

class HsConnection;

class HsBodyReader : public BodyReader {
 public:
  explicit HsBodyReader(HsConnection& c) : c_(c) {}
  Result<size_t> read(std::span<char> buf) override;

 private:
  HsConnection& c_;
};

class HsResponse : public Response {
 public:
  HsResponse(HsConnection& c, bool head, int version, bool keepAlive)
      : c_(c), head_(head), version_(version), keepAlive_(keepAlive) {}

  // Once the header is written, the handler sees a copy of the fields as they were then: what it
  // changes afterwards is not sent. The copy is made only for a handler that asks for it.
  Headers& header() override {
    if (!wroteHeader_) return header_;
    keepHandlerView();
    return *handlerView_;
  }
  void writeHeader(int status) override;
  Status write(std::string_view data) override;
  Status flush() override;
  void closeAfterReply() override { closeAfter_ = true; }

  bool headerSent() const { return headerSent_; }
  bool closing() const { return closing_ || failed_; }
  // Completes the reply after the handler returned; false when the connection must close.
  bool finish(bool bodyDrained);

 private:
  bool bodyAllowedForStatus() const {
    return !((status_ >= 100 && status_ < 200) || status_ == 204 || status_ == 304);
  }
  void sendHeader(bool handlerDone);
  void frameBuffered();
  bool sendOut();

  HsConnection& c_;
  bool head_;
  int version_;
  bool keepAlive_;
  // Before the fields to be sent change while the handler may still look at them.
  void keepHandlerView() {
    if (!handlerView_) handlerView_ = header_;
  }

  Headers header_;  // the handler's fields; from writeHeader on, the fields to send
  std::optional<Headers> handlerView_;
  bool wroteHeader_ = false;
  bool headerSent_ = false;
  int status_ = 200;
  int64_t declaredLength_ = -1;
  int64_t written_ = 0;
  bool chunked_ = false;
  bool closeAfter_ = false;
  bool closing_ = false;
  bool failed_ = false;
  std::string buf_;  // body bytes not framed yet
  std::string out_;  // bytes ready for the wire
};

class HsConnection {
 public:
  // Takes the socket; counts itself among the server's open connections while it lives.
  HsConnection(HttpServer::Impl& srv, int fd, std::string peer)
      : srv_(srv), t_(fd, srv.shutdownFd, srv.options.tls), peer_(std::move(peer)), accepted_(Clock::now()) {
    srv_.open.fetch_add(1);
    watchId_ = srv_.watcher.add(t_.fd(), watch_);
  }
  ~HsConnection() {
    srv_.watcher.remove(watchId_, t_.fd());
    srv_.open.fetch_sub(1);
  }

  // Serves requests until the connection ends (false) or waits idle for its next request with
  // nothing buffered (true: park it, and call resume() once bytes arrive).
  bool run();
  void resume() { resumed_ = true; }
  uint64_t watchId() const { return watchId_; }
  int fd() const { return t_.fd(); }
  Result<size_t> readBody(std::span<char> buf);
  bool write(std::string_view data) { return t_.writeAll(data); }
  bool shuttingDown() const { return srv_.shuttingDown.load(); }

 private:
  IoStatus fill(Clock::time_point deadline, bool stopOnShutdown);
  bool bodyDone() const { return parser_ && parser_->is_done() && parser_->bodyPos >= parser_->body.size(); }
  bool drainBody(size_t limit);
  void replyPlain(int status, std::string_view text);
  bool serveOne();

  HttpServer::Impl& srv_;
  Transport t_;
  std::string peer_;
  Clock::time_point accepted_;
  bool handshaken_ = false;
  bool first_ = true;    // no request read yet: the header deadline counts from the accept
  bool resumed_ = false; // back from the idle park: bytes are waiting
  std::string in_;
  size_t inPos_ = 0;
  std::optional<HsParser> parser_;
  bool expect100_ = false;
  bool sent100_ = false;
  std::optional<Error> bodyError_;
  std::shared_ptr<HsWatchSlot> watch_ = std::make_shared<HsWatchSlot>();
  uint64_t watchId_ = 0;
};

Result<size_t> HsBodyReader::read(std::span<char> buf) { return c_.readBody(buf); }

void HsResponse::writeHeader(int status) {
  if (wroteHeader_ || status < 100 || status > 999) return;
  wroteHeader_ = true;
  status_ = status;
  if (std::string_view cl = header_.get("Content-Length"); !cl.empty()) {
    int64_t v = 0;
    bool ok = cl.size() <= 18;
    for (char ch : cl) {
      if (ch < '0' || ch > '9') ok = false;
      else v = v * 10 + (ch - '0');
    }
    if (ok) {
      declaredLength_ = v;
    } else {
      keepHandlerView();
      header_.del("Content-Length");
    }
  }
}

void HsResponse::sendHeader(bool handlerDone) {
  if (headerSent_) return;
  headerSent_ = true;
  // A handler that has returned looks no more: the fields change in place.
  if (!handlerDone) keepHandlerView();
  Headers& sent = header_;
  const bool bodyAllowed = bodyAllowedForStatus();
  if (!bodyAllowed) {
    sent.del("Transfer-Encoding");
  } else if (declaredLength_ < 0) {
    sent.del("Transfer-Encoding");
    if (handlerDone && !(head_ && written_ == 0)) {
      sent.set("Content-Length", std::to_string(head_ ? written_ : int64_t(buf_.size())));
    } else if (head_) {
      // no body follows a HEAD reply; its length stays unknown
    } else if (version_ >= 11) {
      chunked_ = true;
      sent.set("Transfer-Encoding", "chunked");
    } else {
      closeAfter_ = true;  // an HTTP/1.0 body without a length ends with the connection
    }
  }
  if (bodyAllowed && !sent.has("Content-Type") && !buf_.empty()) {
    sent.set("Content-Type", sniffContentType(buf_));
  }
  if (!sent.has("Date")) sent.set("Date", hsHttpDate());
  if (closeAfter_ || !keepAlive_ || c_.shuttingDown()) {
    closing_ = true;
    sent.set("Connection", "close");
  } else if (version_ < 11) {
    sent.set("Connection", "keep-alive");
  }
  std::string_view reason = statusText(status_);
  out_ += version_ >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  out_ += std::to_string(status_);
  out_.push_back(' ');
  if (reason.empty()) out_ += "status code " + std::to_string(status_);
  else out_ += reason;
  out_ += "\r\n";
  for (const auto& e : sent.entries()) {
    for (const std::string& v : e.values) {
      out_ += e.name;
      out_ += ": ";
      // A line break inside a value would end the field early; it goes out as a space.
      // (Two vectorised searches tell the common value without one; find_first_of with a set
      // would call memchr once per byte.)
      const size_t valueAt = out_.size();
      out_ += v;
      if (containsAnyByte(v, "\r\n")) {
        for (size_t i = valueAt; i < out_.size(); ++i) {
          if (out_[i] == '\r' || out_[i] == '\n') out_[i] = ' ';
        }
      }
      out_ += "\r\n";
    }
  }
  out_ += "\r\n";
}

void HsResponse::frameBuffered() {
  if (buf_.empty()) return;
  if (head_ || !bodyAllowedForStatus()) {
    buf_.clear();
    return;
  }
  if (chunked_) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "%zx\r\n", buf_.size());
    out_ += hex;
    out_ += buf_;
    out_ += "\r\n";
  } else {
    out_ += buf_;
  }
  buf_.clear();
}

bool HsResponse::sendOut() {
  if (failed_) return false;
  if (!out_.empty() && !c_.write(out_)) failed_ = true;
  out_.clear();
  return !failed_;
}

Status HsResponse::write(std::string_view data) {
  if (!wroteHeader_) writeHeader(200);
  if (failed_) return fail(Error("http: connection has been closed"));
  if (!bodyAllowedForStatus()) {
    return fail(Error("http: request method or response status code does not allow body"));
  }
  if (declaredLength_ >= 0 && written_ + int64_t(data.size()) > declaredLength_) {
    return fail(Error("http: wrote more than the declared Content-Length"));
  }
  written_ += int64_t(data.size());
  if (head_) return {};
  buf_.append(data);
  if (buf_.size() > kHsBufferBeforeChunking) {
    sendHeader(false);
    frameBuffered();
    if (!sendOut()) return fail(Error("http: connection has been closed"));
  }
  return {};
}

Status HsResponse::flush() {
  if (!wroteHeader_) writeHeader(200);
  sendHeader(false);
  frameBuffered();
  if (!sendOut()) return fail(Error("http: connection has been closed"));
  return {};
}

bool HsResponse::finish(bool bodyDrained) {
  if (!wroteHeader_) writeHeader(200);
  if (!bodyDrained) closeAfter_ = true;
  sendHeader(true);
  frameBuffered();
  if (chunked_) out_ += "0\r\n\r\n";
  sendOut();
  if (declaredLength_ >= 0 && written_ != declaredLength_ && !head_ && bodyAllowedForStatus()) {
    return false;  // the client would wait for bytes that never come
  }
  return !closing_ && !failed_ && bodyDrained;
}

IoStatus HsConnection::fill(Clock::time_point deadline, bool stopOnShutdown) {
  if (inPos_ > 0) {
    in_.erase(0, inPos_);
    inPos_ = 0;
  }
  // The read goes straight into the buffer's spare room: growing it with resize() would first
  // zero a whole read chunk for every request.
  IoStatus st = IoStatus::Ok;
  const size_t old = in_.size();
  in_.resize_and_overwrite(old + kHsReadChunk, [&](char* data, size_t) {
    size_t got = 0;
    st = t_.readSome(data + old, kHsReadChunk, got, deadline, stopOnShutdown);
    return old + got;
  });
  return st;
}

Result<size_t> HsConnection::readBody(std::span<char> buf) {
  if (!parser_) return size_t(0);
  HsParser& p = *parser_;
  for (;;) {
    if (p.bodyPos < p.body.size()) {
      size_t n = std::min(buf.size(), p.body.size() - p.bodyPos);
      std::memcpy(buf.data(), p.body.data() + p.bodyPos, n);
      p.bodyPos += n;
      if (p.bodyPos == p.body.size()) {
        p.body.clear();
        p.bodyPos = 0;
      }
      return n;
    }
    if (p.is_done()) return size_t(0);
    if (bodyError_) return fail(*bodyError_);
    if (expect100_ && !sent100_) {
      sent100_ = true;
      if (!t_.writeAll("HTTP/1.1 100 Continue\r\n\r\n")) {
        bodyError_ = Error("http: connection has been closed");
        continue;
      }
    }
    if (inPos_ < in_.size()) {
      beast::error_code ec;
      size_t n = p.put(boost::asio::const_buffer(in_.data() + inPos_, in_.size() - inPos_), ec);
      inPos_ += n;
      if (ec && ec != beast::http::error::need_more) {
        bodyError_ = Error("malformed request body: " + ec.message());
        continue;
      }
      if (!ec && n > 0) continue;
    }
    IoStatus st = fill(Clock::now() + srv_.options.bodyReadTimeout, false);
    if (st == IoStatus::Eof) bodyError_ = Error("unexpected EOF");
    else if (st == IoStatus::Timeout) bodyError_ = Error("http: request body read timed out");
    else if (st != IoStatus::Ok) bodyError_ = Error("http: connection has been closed");
  }
}

bool HsConnection::drainBody(size_t limit) {
  char scratch[16384];
  size_t total = 0;
  while (!bodyDone()) {
    auto n = readBody(std::span<char>(scratch, sizeof scratch));
    if (!n) return false;
    if (*n == 0) break;
    total += *n;
    if (total > limit) return false;
  }
  return true;
}

void HsConnection::replyPlain(int status, std::string_view text) {
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + std::string(statusText(status)) +
                      "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" +
                      std::string(text);
  t_.writeAll(reply);
}

bool HsConnection::run() {
  const auto rht = srv_.options.readHeaderTimeout;
  if (!handshaken_) {
    handshaken_ = true;
    if (t_.isTls() && t_.handshake(accepted_ + rht) != IoStatus::Ok) return false;
  }
  for (;;) {
    if (inPos_ == in_.size()) {
      // Between requests the connection is idle: it waits without a thread, unless TLS holds
      // bytes already read off the socket. A client that sends its next request right away
      // (a page loading its parts, a benchmark) is served on, without the round trip through
      // the park.
      if (!first_ && !resumed_ && !t_.hasBufferedInput()) {
        // The read comes first: on a busy machine the client has often run and sent its next
        // request while this thread was writing the reply, and a wait first would cost a call.
        IoStatus st = fill(Clock::now() + kHsParkGrace, true);
        if (st == IoStatus::Timeout) return true;
        if (st != IoStatus::Ok) return false;
      } else {
        auto deadline = first_ ? accepted_ + rht : Clock::now() + rht;
        if (fill(deadline, true) != IoStatus::Ok) return false;
      }
    }
    resumed_ = false;
    const Clock::time_point headerDeadline = first_ ? accepted_ + rht : Clock::now() + rht;
    first_ = false;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(srv_.options.maxHeaderBytes));
    parser_->body_limit(boost::none);  // body limits are the handlers' business
    parser_->eager(false);
    expect100_ = false;
    sent100_ = false;
    bodyError_.reset();
    while (!parser_->is_header_done()) {
      if (inPos_ < in_.size()) {
        beast::error_code ec;
        size_t n = parser_->put(boost::asio::const_buffer(in_.data() + inPos_, in_.size() - inPos_), ec);
        inPos_ += n;
        if (ec == beast::http::error::header_limit) {
          replyPlain(431, "431 Request Header Fields Too Large");
          return false;
        }
        if (ec && ec != beast::http::error::need_more) {
          replyPlain(400, "400 Bad Request");
          return false;
        }
        if (parser_->is_header_done()) break;
        if (!ec && n > 0) continue;
      }
      if (fill(headerDeadline, false) != IoStatus::Ok) return false;
    }
    if (!serveOne()) return false;
  }
}

bool HsConnection::serveOne() {
  HsParser& p = *parser_;
  Request req;
  // The parser is made afresh for the next request: what the request keeps is moved out of it.
  req.method = std::move(p.method);
  req.target = std::move(p.target);
  req.version = p.version;
  req.header = std::move(p.headers);
  req.remoteAddr = peer_;
  req.tls = t_.isTls();
  req.contentLength = p.contentLength;

  std::string_view target = req.target;
  std::string_view rawPath;
  std::string absolutePath;
  if (target == "*") {
    rawPath = "*";
  } else if (!target.empty() && target[0] == '/') {
    rawPath = target;
  } else if (target.starts_with("http://") || target.starts_with("https://")) {
    // Absolute form (sent to proxies, legal for servers too): the authority names the host.
    std::string_view rest = target.substr(target.find("//") + 2);
    size_t end = rest.find_first_of("/?");
    req.host = std::string(rest.substr(0, end));
    absolutePath = end == std::string_view::npos ? "/" : std::string(rest.substr(end));
    if (absolutePath[0] == '?') absolutePath.insert(0, "/");
    rawPath = absolutePath;
  } else {
    replyPlain(400, "400 Bad Request");
    return false;
  }
  if (size_t q = rawPath.find('?'); q != std::string_view::npos) {
    req.rawQuery = std::string(rawPath.substr(q + 1));
    rawPath = rawPath.substr(0, q);
  }
  auto decoded = unescapePath(rawPath);
  if (!decoded) {
    replyPlain(400, "400 Bad Request");
    return false;
  }
  req.path = std::move(*decoded);

  const auto* hosts = req.header.values("Host");
  if (hosts != nullptr && hosts->size() > 1) {
    replyPlain(400, "400 Bad Request: too many Host headers");
    return false;
  }
  if (req.host.empty() && hosts != nullptr) req.host = hosts->front();
  if (req.version >= 11 && hosts == nullptr) {
    replyPlain(400, "400 Bad Request: missing required Host header");
    return false;
  }
  expect100_ = req.version >= 11 && equalFoldAscii(req.header.get("Expect"), "100-continue");

  req.body = std::make_unique<HsBodyReader>(*this);
  auto token = std::make_shared<CancelToken>();
  req.done = token;
  HsResponse resp(*this, req.method == "HEAD", req.version, p.keep_alive());

  watch_->begin(token);
  bool crashed = false;
  try {
    srv_.handler(req, resp);
  } catch (...) {
    crashed = true;  // a handler fault must not take the process down; drop the connection
  }
  watch_->end();
  token->cancel();
  if (crashed) return false;

  // A body the handler did not read is drained (when short) so the connection can carry on; a
  // client still waiting for "100 Continue" never sent it.
  bool drained = bodyDone();
  if (!drained && !resp.headerSent() && !resp.closing() && !(expect100_ && !sent100_)) {
    drained = drainBody(kHsMaxPostHandlerRead);
  }
  return resp.finish(drained) && !shuttingDown();
}

// The numeric port of a listen address, when it is one: getaddrinfo takes any number and keeps
// its low 16 bits, so "99999" would quietly become 34463.
bool hsPortInRange(const std::string& port) {
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return true;  // a service name
  return port.size() <= 5 && std::stoi(port) <= 65535;
}

int hsOpenListener(const std::string& addr, std::string& err) {
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) {
    err = "address " + addr + ": missing port in address";
    return -1;
  }
  std::string host = addr.substr(0, colon);
  std::string port = addr.substr(colon + 1);
  if (!hsPortInRange(port)) {
    err = "address " + port + ": invalid port";
    return -1;
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = host.empty() ? AF_INET6 : AF_UNSPEC;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.empty() ? "0" : port.c_str(),
                         &hints, &list);
  if (rc != 0 && host.empty()) {
    hints.ai_family = AF_INET;
    rc = ::getaddrinfo(nullptr, port.empty() ? "0" : port.c_str(), &hints, &list);
  }
  if (rc != 0) {
    err = ::gai_strerror(rc);
    return -1;
  }
  // Prefer an IPv4 address for a name such as "localhost".
  addrinfo* pick = list;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      pick = a;
      break;
    }
  }
  if (host.empty()) pick = list;
  int fd = ::socket(pick->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 && host.empty() && pick->ai_family == AF_INET6) {
    // No IPv6 on this machine: listen on every IPv4 interface instead.
    ::freeaddrinfo(list);
    hints.ai_family = AF_INET;
    if (::getaddrinfo(nullptr, port.empty() ? "0" : port.c_str(), &hints, &list) != 0) {
      err = "socket: address family not supported";
      return -1;
    }
    pick = list;
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  }
  if (fd < 0) {
    err = "socket: " + hsErrnoText(errno);
    ::freeaddrinfo(list);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (pick->ai_family == AF_INET6 && host.empty()) {
    int zero = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  }
  if (::bind(fd, pick->ai_addr, pick->ai_addrlen) != 0) {
    err = "bind: " + hsErrnoText(errno);
    ::close(fd);
    ::freeaddrinfo(list);
    return -1;
  }
  ::freeaddrinfo(list);
  if (::listen(fd, SOMAXCONN) != 0) {
    err = "listen: " + hsErrnoText(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// Serves a connection on the calling thread until it ends or goes idle; an idle one is parked in
// the watcher, which hands it back through hsResume when its next request arrives.
void hsServeConnection(const std::shared_ptr<HttpServer::Impl>& srv, std::shared_ptr<HsConnection> conn) {
  if (!conn->run()) return;
  const uint64_t id = conn->watchId();
  const int fd = conn->fd();
  (void)srv->watcher.park(id, fd, std::move(conn), Clock::now() + srv->options.idleTimeout);
}

// Runs a connection on a thread of the pool, counted as active until it ends or parks again.
void hsDispatch(const std::shared_ptr<HttpServer::Impl>& srv, std::shared_ptr<HsConnection> conn) {
  {
    std::lock_guard lock(srv->mu);
    ++srv->active;
  }
  auto finished = [srv] {
    std::lock_guard lock(srv->mu);
    --srv->active;
    srv->idle.notify_all();
  };
  // The task owns the connection; should no thread start, dropping the task closes it.
  Status started = srv->connectionTasks.run([srv, conn = std::move(conn), finished]() mutable {
    hsServeConnection(srv, std::move(conn));
    finished();
  });
  if (!started) finished();
}

// Past the connection cap a plain-HTTP client learns why it is turned away; the reply fits in the
// socket buffer of a fresh connection, so sending it never blocks the accepting thread.
void hsRefuseBusy(int fd, bool tls) {
  if (!tls) {
    static constexpr std::string_view kBusy =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Content-Length: 38\r\nRetry-After: 1\r\nConnection: close\r\n\r\n"
        "503 server busy: too many connections\n";
    (void)!::send(fd, kBusy.data(), kBusy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // Request bytes left unread at the close would reset the connection, and the reply with it.
    char scratch[4096];
    while (::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
    }
    ::shutdown(fd, SHUT_WR);
  }
  ::close(fd);
}


}  // namespace

HttpServer::HttpServer(Handler handler, ServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(handler), options)) {
  // The watcher thread never owns the server: it would end up joining itself.
  impl_->watcher.start([weak = std::weak_ptr<Impl>(impl_)](std::shared_ptr<HsConnection> conn) {
    std::shared_ptr<Impl> srv = weak.lock();
    if (!srv) return;
    srv->watcher.watchClose(conn->watchId(), conn->fd());
    conn->resume();
    hsDispatch(srv, std::move(conn));
  });
}

HttpServer::~HttpServer() {
  impl_->watcher.stop();
  impl_->watcher.closeParked();
}

Status HttpServer::listen(const std::string& addr) {
  std::string err;
  int fd = hsOpenListener(addr, err);
  if (fd < 0) return fail(Error("listen tcp " + addr + ": " + err));
  impl_->listenFd = fd;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) impl_->boundAddr = hsFormatPeer(ss);
  return {};
}

std::string HttpServer::localAddress() const { return impl_->boundAddr; }

Status HttpServer::serve() {
  std::shared_ptr<Impl> srv = impl_;
  if (srv->listenFd < 0) return fail(Error("http: no listener"));
  auto backoff = std::chrono::milliseconds(0);
  for (;;) {
    pollfd fds[2] = {{srv->listenFd, POLLIN, 0}, {srv->shutdownFd, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error("accept: " + hsErrnoText(errno)));
    }
    if (fds[1].revents & POLLIN) {
      ::close(srv->listenFd);
      srv->listenFd = -1;
      return fail(Error(std::string(kServerClosed), Code::ServerClosed));
    }
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int fd = ::accept4(srv->listenFd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED || err == EPROTO) continue;
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        // Out of descriptors or memory: wait a little for running requests to release some.
        backoff = backoff.count() == 0 ? std::chrono::milliseconds(5) : std::min(backoff * 2, std::chrono::milliseconds(1000));
        std::this_thread::sleep_for(backoff);
        continue;
      }
      return fail(Error("accept: " + hsErrnoText(err)));
    }
    backoff = std::chrono::milliseconds(0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Keep-alive probes find clients that vanished without closing.
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    int period = 15;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &period, sizeof period);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &period, sizeof period);
    if (srv->open.load() >= srv->options.maxConnections) {
      hsRefuseBusy(fd, srv->options.tls != nullptr);
      continue;
    }
    hsDispatch(srv, std::make_shared<HsConnection>(*srv, fd, hsFormatPeer(ss)));
  }
}

size_t HttpServer::openConnections() const { return impl_->open.load(); }
size_t HttpServer::idleConnections() const { return impl_->watcher.parkedCount(); }

Status HttpServer::shutdown(std::chrono::steady_clock::time_point deadline) {
  impl_->shuttingDown.store(true);
  uint64_t one = 1;
  (void)!::write(impl_->shutdownFd, &one, sizeof one);
  impl_->watcher.closeParked();
  std::unique_lock lock(impl_->mu);
  if (!impl_->idle.wait_until(lock, deadline, [&] { return impl_->active == 0; })) {
    return fail(Error("context deadline exceeded"));
  }
  return {};
}

}  // namespace korvex::http
