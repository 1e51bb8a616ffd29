// A bare MySQL client for tests: blocking packet reads and writes over loopback, the greeting's
// scramble and the mysql_native_password answer, so that a test can take a login apart step by step.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wire/mysql/my_bytes.h"
#include "wire/mysql/my_handshake_packet.h"

namespace korvex::testing {

class MyTestClient {
 public:
  // `addr` as "127.0.0.1:port".
  explicit MyTestClient(const std::string& addr) {
    const size_t colon = addr.rfind(':');
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::stoi(addr.substr(colon + 1))));
    ::inet_pton(AF_INET, addr.substr(0, colon).c_str(), &sa.sin_addr);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // A broken server fails the test instead of hanging it.
    timeval tv{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~MyTestClient() { ::close(fd_); }
  MyTestClient(const MyTestClient&) = delete;
  MyTestClient& operator=(const MyTestClient&) = delete;

  bool connected() const { return connected_; }
  uint8_t lastSeq() const { return lastSeq_; }

  // One packet's payload; none at the end of the stream (or on a read error).
  std::optional<std::string> read() {
    std::string head;
    if (!readExact(head, 4)) return std::nullopt;
    const auto* h = reinterpret_cast<const unsigned char*>(head.data());
    const size_t len = size_t(h[0]) | (size_t(h[1]) << 8) | (size_t(h[2]) << 16);
    lastSeq_ = h[3];
    std::string payload;
    if (len > 0 && !readExact(payload, len)) return std::nullopt;
    return payload;
  }

  bool write(std::string_view payload, uint8_t seq) {
    std::string out;
    out.push_back(static_cast<char>(payload.size() & 0xFF));
    out.push_back(static_cast<char>((payload.size() >> 8) & 0xFF));
    out.push_back(static_cast<char>((payload.size() >> 16) & 0xFF));
    out.push_back(static_cast<char>(seq));
    out.append(payload);
    return writeRaw(out);
  }

  bool writeRaw(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(size_t(n));
    }
    return true;
  }

  // Reads the greeting and keeps its scramble.
  bool readGreeting() {
    std::optional<std::string> g = read();
    if (!g || g->size() < 58 || (*g)[0] != 0x0A) return false;
    scramble = g->substr(19, 8) + g->substr(46, 12);
    greeting = *g;
    return true;
  }

  // mysql_native_password: SHA1(pw) XOR SHA1(scramble + SHA1(SHA1(pw))); empty for an empty password.
  static std::string nativeAnswer(std::string_view password, std::string_view scramble) {
    if (password.empty()) return "";
    unsigned char stage1[20], stage2[20], mask[20];
    SHA1(reinterpret_cast<const unsigned char*>(password.data()), password.size(), stage1);
    SHA1(stage1, 20, stage2);
    std::string mix(scramble);
    mix.append(reinterpret_cast<const char*>(stage2), 20);
    SHA1(reinterpret_cast<const unsigned char*>(mix.data()), mix.size(), mask);
    std::string out(20, '\0');
    for (int i = 0; i < 20; ++i) out[i] = static_cast<char>(stage1[i] ^ mask[i]);
    return out;
  }

  // A 4.1 handshake response with the given plugin and authentication data.
  static std::string response(std::string_view user, std::string_view auth, std::string_view db,
                              std::string_view plugin = mywire::kNativePasswordPlugin) {
    std::string out;
    mywire::putU32(out, mywire::kServerCapabilities);
    mywire::putU32(out, 16777216);
    out.push_back(33);
    out.append(23, '\0');
    out.append(user);
    out.push_back('\0');
    out.push_back(static_cast<char>(auth.size()));
    out.append(auth);
    out.append(db);
    out.push_back('\0');
    out.append(plugin);
    out.push_back('\0');
    return out;
  }

  // Greeting, native-password response; returns the server's answer (OK, ERR or a switch request).
  std::optional<std::string> login(std::string_view user, std::string_view password, std::string_view db) {
    if (!readGreeting()) return std::nullopt;
    if (!write(response(user, nativeAnswer(password, scramble), db), 1)) return std::nullopt;
    return read();
  }

  std::string scramble;
  std::string greeting;

 private:
  bool readExact(std::string& out, size_t n) {
    char buf[4096];
    while (n > 0) {
      const ssize_t got = ::recv(fd_, buf, std::min(n, sizeof buf), 0);
      if (got <= 0) return false;
      out.append(buf, size_t(got));
      n -= size_t(got);
    }
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  uint8_t lastSeq_ = 0;
};

// The code of an ERR packet, or 0 for anything else.
inline uint16_t errCode(const std::optional<std::string>& p) {
  if (!p || p->size() < 3 || static_cast<unsigned char>((*p)[0]) != 0xFF) return 0;
  return static_cast<uint16_t>(static_cast<unsigned char>((*p)[1]) | (static_cast<unsigned char>((*p)[2]) << 8));
}

inline bool isOk(const std::optional<std::string>& p) { return p && !p->empty() && (*p)[0] == 0x00; }

}  // namespace korvex::testing
