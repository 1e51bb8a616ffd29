#include "auth/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>

#include "base/text/base64.h"

namespace korvex {
namespace {

constexpr size_t kHashSaltBytes = 16;
constexpr size_t kHashKeyBytes = 32;

bool hashPbkdf2(std::string_view password, std::string_view salt, int iterations, size_t keyLen,
                std::string& key) {
  key.assign(keyLen, '\0');
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                           reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                           iterations, EVP_sha256(), static_cast<int>(keyLen),
                           reinterpret_cast<unsigned char*>(key.data())) == 1;
}

}  // namespace

std::string base64RawStd(std::string_view bytes) { return base64Encode(bytes, kBase64RawStd); }

bool base64RawStdDecode(std::string_view text, std::string& out) {
  auto decoded = base64Decode(text, kBase64RawStd, Base64Decoding::Canonical);
  if (!decoded) {
    out.clear();
    return false;
  }
  out = std::move(*decoded);
  return true;
}

Result<std::string> HashPassword(std::string_view password) {
  std::string salt(kHashSaltBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1) {
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    return fail(Error(std::string("rand: ") + buf));
  }
  std::string key;
  if (!hashPbkdf2(password, salt, kHashIterations, kHashKeyBytes, key)) {
    return fail(Error("pbkdf2: key derivation failed"));
  }
  return "pbkdf2$" + std::to_string(kHashIterations) + "$" + base64RawStd(salt) + "$" + base64RawStd(key);
}

bool checkPasswordHash(std::string_view password, std::string_view hash) {
  // pbkdf2$<iterations>$<salt>$<key>
  std::string_view parts[4];
  for (int i = 0; i < 3; ++i) {
    size_t d = hash.find('$');
    if (d == std::string_view::npos) return false;
    parts[i] = hash.substr(0, d);
    hash.remove_prefix(d + 1);
  }
  parts[3] = hash;
  if (parts[0] != "pbkdf2") return false;
  int iterations = 0;
  auto [ptr, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
  if (ec != std::errc() || ptr != parts[1].data() + parts[1].size() || iterations <= 0) return false;
  std::string salt, want, got;
  if (!base64RawStdDecode(parts[2], salt) || !base64RawStdDecode(parts[3], want) || want.empty()) return false;
  if (!hashPbkdf2(password, salt, iterations, want.size(), got)) return false;
  return CRYPTO_memcmp(got.data(), want.data(), want.size()) == 0;
}

}  // namespace korvex
