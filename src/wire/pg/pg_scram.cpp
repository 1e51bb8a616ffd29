/*
 * Serves the server side of SCRAM-SHA-256 from a stored password hash, never from a password.
 * scramSecretFromHash turns the hash's key into StoredKey and ServerKey; scramDecoySecret builds a
 * secret for unknown names, with a salt that stays fixed per name and random keys. A ScramExchange
 * must run start() before finish(): start() records the gs2 header, the client-first-bare message
 * and the server-first message, and finish() joins them into the AuthMessage. finish() gets
 * ClientKey back from the proof and compares its hash with StoredKey in constant time.
 */
#include "wire/pg/pg_scram.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>

#include "auth/password_hash.h"
#include "base/text/base64.h"

namespace korvex::pgwire {
namespace {

// 32 bytes: the size of every digest and HMAC here, the length a proof must decode to, and the
// length a stored hash's key must have.
constexpr size_t kKeyBytes = SHA256_DIGEST_LENGTH;
// 18 random bytes base64-encode to exactly 24 characters with no padding.
constexpr size_t kNonceBytes = 18;
constexpr size_t kDecoySaltBytes = 16;

// The output length is not checked, since SHA-256 always fills all 32 bytes of `out`.
std::string hmacSha256(std::string_view key, std::string_view data) {
  std::string out(kKeyBytes, '\0');
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), reinterpret_cast<unsigned char*>(out.data()), &len);
  return out;
}

std::string sha256(std::string_view data) {
  std::string out(kKeyBytes, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

// Returns an empty string when OpenSSL's generator fails, so callers must test for empty.
std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) return {};
  return out;
}

// A process-wide key for the decoy salts: random, so salts of unknown names cannot be told from
// real ones by anyone who has not seen this process's memory.
const std::string& decoyKey() {
  // A function-local static is initialised once, even with concurrent callers, so every decoy salt
  // in the process comes from the same key.
  static const std::string key = [] {
    std::string k = randomBytes(kKeyBytes);
    return k.empty() ? std::string(kKeyBytes, '\x5c') : k;
  }();
  return key;
}

// "name=value" attributes separated by commas; the value of `name` when the next attribute has it.
bool takeAttribute(std::string_view& text, char name, std::string_view& value) {
  // The value runs to the next comma or to the end. Example: "n=,r=abc" with 'n' gives "" and
  // leaves "r=abc"; then 'r' finds no comma, gives "abc" and leaves the text empty.
  if (text.size() < 2 || text[0] != name || text[1] != '=') return false;
  const size_t comma = text.find(',');
  value = text.substr(2, comma == std::string_view::npos ? std::string_view::npos : comma - 2);
  text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
  return true;
}

Error malformed() { return Error("malformed SCRAM message"); }

}  // namespace

std::optional<ScramSecret> scramSecretFromHash(std::string_view storedHash) {
  std::optional<PasswordHashParts> parts = parsePasswordHash(storedHash);
  // The key stands in for SCRAM's salted password, so it must be exactly a SHA-256 output.
  if (!parts || parts->key.size() != kKeyBytes) return std::nullopt;
  ScramSecret secret;
  secret.iterations = parts->iterations;
  secret.salt = std::move(parts->salt);
  // Only the hash of ClientKey is kept, which is enough to check a proof but not to make one.
  secret.storedKey = sha256(hmacSha256(parts->key, "Client Key"));
  secret.serverKey = hmacSha256(parts->key, "Server Key");
  return secret;
}

ScramSecret scramDecoySecret(std::string_view username) {
  ScramSecret secret;
  secret.iterations = kHashIterations;
  // An HMAC of the name under the process key gives the same salt for the same name on every
  // attempt, and different salts for different names.
  secret.salt = hmacSha256(decoyKey(), username).substr(0, kDecoySaltBytes);
  // These are fresh random keys on each call, unrelated to any password.
  secret.storedKey = randomBytes(kKeyBytes);
  secret.serverKey = randomBytes(kKeyBytes);
  if (secret.storedKey.empty()) secret.storedKey = std::string(kKeyBytes, '\0');
  return secret;
}

ScramExchange::ScramExchange(ScramSecret secret, bool refuse, std::string serverNonce)
    : secret_(std::move(secret)), refuse_(refuse), serverNonce_(std::move(serverNonce)) {
  if (serverNonce_.empty()) serverNonce_ = base64Encode(randomBytes(kNonceBytes));
}

Result<std::string> ScramExchange::start(std::string_view clientFirst) {
  // gs2-header: "n" (no binding) or "y" (the client could bind but thinks we cannot), no authzid.
  if (!clientFirst.starts_with("n,,") && !clientFirst.starts_with("y,,")) {
    return fail(Error("SCRAM channel binding and authorization identities are not supported"));
  }
  // Kept so that finish() can require the c= attribute to be the base64 of this exact header.
  gs2Header_ = std::string(clientFirst.substr(0, 3));
  std::string_view bare = clientFirst.substr(3);
  clientFirstBare_ = std::string(bare);
  std::string_view user, clientNonce;
  // The name in the message is ignored: the start-up packet's "user" is the account, and libpq
  // sends an empty one here.
  if (!takeAttribute(bare, 'n', user) || !takeAttribute(bare, 'r', clientNonce) || clientNonce.empty()) {
    return fail(malformed());
  }
  // After n= and r=, an "m=" attribute is a mandatory extension, so the exchange ends.
  if (!bare.empty() && bare.starts_with("m=")) return fail(Error("SCRAM extensions are not supported"));
  // The client must echo this combined nonce exactly in its final message.
  nonce_ = std::string(clientNonce) + serverNonce_;
  // Stored verbatim because it forms the middle part of the AuthMessage.
  serverFirst_ = "r=" + nonce_ + ",s=" + base64Encode(secret_.salt) + ",i=" + std::to_string(secret_.iterations);
  return serverFirst_;
}

Result<bool> ScramExchange::finish(std::string_view clientFinal, std::string& serverFinal) {
  // Without a successful start() there is no nonce or AuthMessage to check against.
  if (serverFirst_.empty()) return fail(malformed());
  // rfind takes the proof as the last attribute; everything before it is the
  // client-final-without-proof that goes into the AuthMessage.
  const size_t proofAt = clientFinal.rfind(",p=");
  if (proofAt == std::string_view::npos) return fail(malformed());
  const std::string_view withoutProof = clientFinal.substr(0, proofAt);
  std::string_view rest = withoutProof;
  std::string_view binding, nonce;
  if (!takeAttribute(rest, 'c', binding) || !takeAttribute(rest, 'r', nonce)) return fail(malformed());
  // With a gs2 header of "n,," the client must send c=biws.
  if (binding != base64Encode(gs2Header_)) return fail(Error("SCRAM channel binding check failed"));
  if (nonce != nonce_) return fail(Error("SCRAM nonce mismatch"));
  Result<std::string> proof = base64Decode(clientFinal.substr(proofAt + 3));
  if (!proof || proof->size() != kKeyBytes) return fail(malformed());

  const std::string authMessage = clientFirstBare_ + "," + serverFirst_ + "," + std::string(withoutProof);
  const std::string clientSignature = hmacSha256(secret_.storedKey, authMessage);
  std::string clientKey(kKeyBytes, '\0');
  // ClientProof is ClientKey XOR ClientSignature, so XORing the signature back out recovers
  // ClientKey.
  for (size_t i = 0; i < kKeyBytes; ++i) clientKey[i] = static_cast<char>((*proof)[i] ^ clientSignature[i]);
  const std::string check = sha256(clientKey);
  // CRYPTO_memcmp takes the same time wherever the bytes differ.
  const bool matches = CRYPTO_memcmp(check.data(), secret_.storedKey.data(), kKeyBytes) == 0;
  // A refused exchange gets here only after all the same hashing, and then gives no server-final
  // message.
  if (!matches || refuse_) return false;
  serverFinal = "v=" + base64Encode(hmacSha256(secret_.serverKey, authMessage));
  return true;
}

}  // namespace korvex::pgwire
