// A byte-level PostgreSQL client for the tests: builds start-up packets and reads the server's
// typed messages over a loopback socket, with the client side of SCRAM-SHA-256.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/password_hash.h"
#include "base/text/base64.h"
#include "rpc/rpc_test_client.h"

namespace korvex::testing {

inline std::string be32(uint32_t n) { return RpcTestClient::header(n); }

inline uint32_t readBe32(std::string_view b) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Length, code, body.
inline std::string startupPacket(uint32_t code, std::string_view body = {}) {
  return be32(static_cast<uint32_t>(8 + body.size())) + be32(code) + std::string(body);
}

// A protocol-3.0 StartupMessage with the given parameters.
inline std::string startupMessage(const std::vector<std::pair<std::string, std::string>>& params) {
  std::string body;
  for (const auto& [name, value] : params) body += name + '\0' + value + '\0';
  body += '\0';
  return startupPacket(196608, body);
}

inline std::string typed(char type, std::string_view body) {
  return std::string(1, type) + be32(static_cast<uint32_t>(body.size() + 4)) + std::string(body);
}

struct PgReply {
  char type = 0;
  std::string body;
};

class PgTestClient : public RpcTestClient {
 public:
  using RpcTestClient::RpcTestClient;

  // The next typed message, or nothing when the server closed the connection.
  std::optional<PgReply> next() {
    std::optional<std::string> head = readExact(5);
    if (!head) return std::nullopt;
    std::optional<std::string> body = readExact(readBe32(std::string_view(*head).substr(1)) - 4);
    if (!body) return std::nullopt;
    return PgReply{(*head)[0], std::move(*body)};
  }

  // Answers AuthenticationSASL with a SCRAM exchange for `password` (salt and count as the
  // server announces them); the server's next message is returned: 'R' 12 on success.
  std::optional<PgReply> scram(std::string_view password) {
    const std::string clientFirstBare = "n=,r=clientnonce0123456789";
    const std::string clientFirst = "n,," + clientFirstBare;
    std::string initial = "SCRAM-SHA-256";
    initial += '\0';
    initial += be32(static_cast<uint32_t>(clientFirst.size())) + clientFirst;
    if (!sendRaw(typed('p', initial))) return std::nullopt;
    std::optional<PgReply> cont = next();
    if (!cont || cont->type != 'R' || readBe32(cont->body) != 11) return cont;
    const std::string serverFirst = cont->body.substr(4);
    const size_t s = serverFirst.find(",s="), i = serverFirst.find(",i=");
    const std::string nonce = serverFirst.substr(2, s - 2);
    const std::string salt = base64Decode(serverFirst.substr(s + 3, i - s - 3)).value_or("");
    const int iterations = std::stoi(serverFirst.substr(i + 3));
    const std::string salted = pbkdf2HMACSHA256(password, salt, iterations, 32);
    const std::string clientKey = hmac(salted, "Client Key");
    std::string storedKey(32, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(clientKey.data()), 32, reinterpret_cast<unsigned char*>(storedKey.data()));
    const std::string withoutProof = "c=biws,r=" + nonce;
    const std::string signature = hmac(storedKey, clientFirstBare + "," + serverFirst + "," + withoutProof);
    std::string proof(32, '\0');
    for (size_t k = 0; k < 32; ++k) proof[k] = static_cast<char>(clientKey[k] ^ signature[k]);
    if (!sendRaw(typed('p', withoutProof + ",p=" + base64Encode(proof)))) return std::nullopt;
    return next();
  }

 private:
  static std::string hmac(std::string_view key, std::string_view data) {
    std::string out(32, '\0');
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), reinterpret_cast<unsigned char*>(out.data()), &len);
    return out;
  }
};

}  // namespace korvex::testing
