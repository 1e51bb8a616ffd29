/*
 * Serves exact-length reads from an input buffer that is refilled from the transport only once it
 * is fully consumed. Outgoing bytes collect in a separate buffer until flush() sends them with one
 * writeAll.
 */
#include "net/tcp/wire_stream.h"

#include <algorithm>

namespace korvex::tcp {
namespace {

constexpr size_t kReadChunk = 16 << 10;

}  // namespace

WireStream::WireStream(int fd, int stopFd) : transport_(fd, stopFd, nullptr, /*ownsFd=*/false) {}

IoStatus WireStream::readExact(std::string& out, size_t n, Clock::time_point deadline) {
  while (n > 0) {
    if (inPos_ == in_.size()) {
      // With read-ahead off, the request is capped at n, so a 5-byte read takes at most 5 bytes
      // off the socket.
      in_.resize(readAhead_ ? kReadChunk : n);
      inPos_ = 0;
      size_t got = 0;
      const IoStatus st = transport_.readSome(in_.data(), in_.size(), got, deadline, /*stopOnShutdown=*/true);
      // On failure the buffer is emptied, so inPos_ equals its size and no stale bytes count as
      // buffered.
      in_.resize(st == IoStatus::Ok ? got : 0);
      if (st != IoStatus::Ok) return st;
    }
    const size_t take = std::min(n, in_.size() - inPos_);
    out.append(in_, inPos_, take);
    inPos_ += take;
    n -= take;
  }
  return IoStatus::Ok;
}

bool WireStream::hasBufferedInput() const { return inPos_ < in_.size() || transport_.hasBufferedInput(); }

bool WireStream::flush() {
  if (out_.empty()) return true;
  const bool ok = transport_.writeAll(out_);
  out_.clear();
  return ok;
}

IoStatus WireStream::startTls(SSL_CTX* tls, Clock::time_point deadline) {
  if (!flush()) return IoStatus::Error;
  if (hasBufferedInput()) return IoStatus::Error;
  return transport_.startTls(tls, deadline);
}

}  // namespace korvex::tcp
