// A blocking RPC client over a loopback socket for the tests: sends frames, reads reply frames,
// and tells whether the server has closed the connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvex::testing {

class RpcTestClient {
 public:
  explicit RpcTestClient(std::string_view hostPort) {
    const size_t colon = hostPort.rfind(':');
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(std::stoi(std::string(hostPort.substr(colon + 1)))));
    ::inet_pton(AF_INET, std::string(hostPort.substr(0, colon)).c_str(), &addr.sin_addr);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RpcTestClient() { close(); }
  RpcTestClient(const RpcTestClient&) = delete;
  RpcTestClient& operator=(const RpcTestClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool sendRaw(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  static std::string header(uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
  }
  bool sendFrame(std::string_view json) { return sendRaw(header(static_cast<uint32_t>(json.size())) + std::string(json)); }

  // Exactly n bytes, or nothing when the connection ends first.
  std::optional<std::string> readExact(size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
      const ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
      if (r <= 0) return std::nullopt;
      got += static_cast<size_t>(r);
    }
    return out;
  }
  // The JSON of the next reply frame, or nothing when the connection ends first.
  std::optional<std::string> readFrame() {
    std::optional<std::string> h = readExact(4);
    if (!h) return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(h->data());
    return readExact((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]));
  }
  std::optional<std::string> call(std::string_view json) {
    if (!sendFrame(json)) return std::nullopt;
    return readFrame();
  }
  // Everything until the server closes the connection (blocks until it does).
  std::string readToEnd() {
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
      if (r <= 0) return out;
      out.append(buf, static_cast<size_t>(r));
    }
  }

 private:
  int fd_ = -1;
};

}  // namespace korvex::testing
