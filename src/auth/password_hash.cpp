/*
 * Produces and checks stored password texts with OpenSSL. HashPassword draws a salt, derives the
 * key with pbkdf2HMACSHA256 and joins the parts. VerifyPassword splits a text with
 * parsePasswordHash, derives again with the stored count, salt and key length, and compares in
 * constant time. dummyPasswordHash builds its hash once through the same path.
 */
#include "auth/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <climits>

#include "base/text/base64.h"

namespace korvex {
namespace {

constexpr size_t kHashSaltBytes = 16;
constexpr size_t kHashKeyBytes = 32;
constexpr std::string_view kHashPrefix = "pbkdf2$";

// Fills `out` with n bytes from the secure source; on failure the first queued OpenSSL error
// becomes the message.
Status hashRandomBytes(std::string& out, size_t n) {
  out.assign(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) == 1) return {};
  char buf[256];
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  return fail(Error(std::string("rand: ") + buf));
}

}  // namespace

std::string base64RawStd(std::string_view bytes) { return base64Encode(bytes, kBase64RawStd); }

bool base64RawStdDecode(std::string_view text, std::string& out) {
  auto decoded = base64Decode(text, kBase64RawStd, Base64Decoding::Canonical);
  // `out` is emptied on failure, so callers never keep a half-decoded value.
  if (!decoded) {
    out.clear();
    return false;
  }
  out = std::move(*decoded);
  return true;
}

std::string pbkdf2HMACSHA256(std::string_view password, std::string_view salt, int iterations, size_t keyLength) {
  // The library takes int lengths, so a length above INT_MAX is refused here instead of being
  // truncated.
  if (iterations <= 0 || keyLength == 0 || keyLength > size_t(INT_MAX)) return {};
  std::string key(keyLength, '\0');
  const int ok = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                                   reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                                   iterations, EVP_sha256(), static_cast<int>(keyLength),
                                   reinterpret_cast<unsigned char*>(key.data()));
  if (ok != 1) return {};
  return key;
}

Result<std::string> HashPassword(std::string_view password) {
  std::string salt;
  KVX_TRY(hashRandomBytes(salt, kHashSaltBytes));
  std::string key = pbkdf2HMACSHA256(password, salt, kHashIterations, kHashKeyBytes);
  if (key.empty()) return fail(Error("pbkdf2: key derivation failed"));
  // With the default parameters the text is "pbkdf2$100000$" followed by 22 salt characters, "$"
  // and 43 key characters (16 and 32 bytes in unpadded base64).
  return std::string(kHashPrefix) + std::to_string(kHashIterations) + "$" + base64RawStd(salt) + "$" +
         base64RawStd(key);
}

std::optional<PasswordHashParts> parsePasswordHash(std::string_view stored) {
  if (!stored.starts_with(kHashPrefix)) return std::nullopt;
  stored.remove_prefix(kHashPrefix.size());
  // Exactly three parts: count, salt, key.
  const size_t first = stored.find('$');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = stored.find('$', first + 1);
  if (second == std::string_view::npos || stored.find('$', second + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view count = stored.substr(0, first);
  PasswordHashParts parts;
  // from_chars accepts a leading '-', hence the explicit test; the pointer test refuses trailing
  // text such as "100x".
  auto [ptr, ec] = std::from_chars(count.data(), count.data() + count.size(), parts.iterations);
  if (count.empty() || count.front() == '-' || ec != std::errc() || ptr != count.data() + count.size() ||
      parts.iterations <= 0) {
    return std::nullopt;
  }
  if (!base64RawStdDecode(stored.substr(first + 1, second - first - 1), parts.salt)) return std::nullopt;
  // An empty key is refused because a zero-length derivation yields an empty string, which would
  // compare equal to it for any password.
  if (!base64RawStdDecode(stored.substr(second + 1), parts.key) || parts.key.empty()) return std::nullopt;
  return parts;
}

bool VerifyPassword(std::string_view password, std::string_view stored) {
  std::optional<PasswordHashParts> parts = parsePasswordHash(stored);
  if (!parts) return false;
  const std::string got = pbkdf2HMACSHA256(password, parts->salt, parts->iterations, parts->key.size());
  // A failed derivation returns an empty string, which differs in size from the non-empty key.
  if (got.size() != parts->key.size()) return false;
  return CRYPTO_memcmp(got.data(), parts->key.data(), parts->key.size()) == 0;
}

bool VerifyPasswordBytes(std::string_view password, std::string_view stored) {
  // A value no longer than the prefix cannot hold the three parts and is refused without parsing.
  if (stored.size() <= kHashPrefix.size()) return false;
  return VerifyPassword(password, stored);
}

const std::string& dummyPasswordHash() {
  static const std::string hash = [] {
    std::string secret;
    // The random secret is thrown away, so no password is known for the resulting hash; the static
    // is built on the first call only.
    if (hashRandomBytes(secret, 16)) {
      if (auto made = HashPassword(secret)) return *made;
    }
    // Without a random source the fixed text below still costs a full derivation; nobody knows a
    // password for it.
    return std::string("pbkdf2$100000$AAAAAAAAAAAAAAAAAAAAAA$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  }();
  return hash;
}

}  // namespace korvex
