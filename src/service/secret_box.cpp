/*
 * Seals and opens stored secrets with AES-256-GCM under a 32-byte key read from keyPath_ and
 * cached in key_. seal may create the key file, while open only reads it. A sealed value is the
 * prefix plus the base64 of nonce, ciphertext and tag, with the context as additional
 * authenticated data. open therefore succeeds only when both the key and the context match those
 * seal used.
 */
#include "service/secret_box.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "base/state_file.h"
#include "base/text/base64.h"

namespace korvex {
namespace {

constexpr std::string_view kSecretSealedPrefix = "enc:v1:";
// AES-256 needs exactly 32 key bytes; a key file of any other size is rejected as damaged.
constexpr size_t kSecretKeyBytes = 32;
constexpr size_t kSecretNonceBytes = 12;
constexpr size_t kSecretTagBytes = 16;

using SecretCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* secretBytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* secretBytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

bool SecretBox::isSealed(std::string_view stored) { return stored.starts_with(kSecretSealedPrefix); }

Result<std::string> SecretBox::key(bool create) {
  std::lock_guard lock(mu_);
  // The key is cached after the first successful read or creation; later calls return a copy under
  // the lock.
  if (key_) return *key_;
  KVX_ASSIGN(std::optional<std::string> stored, readFileIfExists(keyPath_));
  if (stored) {
    if (stored->size() != kSecretKeyBytes) return fail(Error("secret key file " + keyPath_ + " is damaged"));
    key_ = std::move(*stored);
    return *key_;
  }
  // Only seal passes create=true, so opening never creates a key that could not match existing
  // values.
  if (!create) return fail(Error("secret key file " + keyPath_ + " is missing"));
  std::string fresh(kSecretKeyBytes, '\0');
  if (RAND_bytes(secretBytes(fresh), static_cast<int>(kSecretKeyBytes)) != 1) return fail(Error("secure random source failed"));
  if (Status written = writeStateFile(keyPath_, fresh); !written) return fail(written.error());
  key_ = std::move(fresh);
  return *key_;
}

Result<std::string> SecretBox::seal(std::string_view plain, std::string_view context) {
  KVX_ASSIGN(std::string k, key(true));
  // Layout: nonce, then ciphertext of the same length as plain (GCM adds no padding), then the
  // tag. nonce points at the buffer's start.
  std::string out(kSecretNonceBytes + plain.size() + kSecretTagBytes, '\0');
  unsigned char* nonce = secretBytes(out);
  if (RAND_bytes(nonce, static_cast<int>(kSecretNonceBytes)) != 1) return fail(Error("secure random source failed"));
  SecretCipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  int tail = 0;
  // The first update has no output buffer, which feeds the context as authenticated data only.
  // Final writes no bytes here, and the tag lands right after the ciphertext.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, secretBytes(k), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, secretBytes(context), static_cast<int>(context.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nonce + kSecretNonceBytes, &len, secretBytes(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), nonce + kSecretNonceBytes + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kSecretTagBytes),
                          nonce + kSecretNonceBytes + plain.size()) != 1) {
    return fail(Error("sealing a secret failed"));
  }
  return std::string(kSecretSealedPrefix) + base64Encode(out);
}

Result<std::string> SecretBox::open(std::string_view stored, std::string_view context) {
  // Values without the prefix are returned unchanged, so plain values still read.
  if (!isSealed(stored)) return std::string(stored);
  Result<std::string> raw = base64Decode(stored.substr(kSecretSealedPrefix.size()), kBase64Std, Base64Decoding::Canonical);
  // Checked before the key is loaded, so a malformed value fails even when no key file exists.
  if (!raw || raw->size() < kSecretNonceBytes + kSecretTagBytes) return fail(Error("sealed secret is malformed"));
  KVX_ASSIGN(std::string k, key(false));
  const size_t bodySize = raw->size() - kSecretNonceBytes - kSecretTagBytes;
  std::string plain(bodySize, '\0');
  std::string tag = raw->substr(kSecretNonceBytes + bodySize);
  SecretCipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  int tail = 0;
  // The tag must be set before DecryptFinal, which checks it; a different context, key or any
  // altered byte makes Final fail.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, secretBytes(k), secretBytes(*raw)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, secretBytes(context), static_cast<int>(context.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), secretBytes(plain), &len, secretBytes(*raw) + kSecretNonceBytes, static_cast<int>(bodySize)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kSecretTagBytes), secretBytes(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), secretBytes(plain) + len, &tail) != 1) {
    return fail(Error("sealed secret does not open with the server's key"));
  }
  return plain;
}

}  // namespace korvex
