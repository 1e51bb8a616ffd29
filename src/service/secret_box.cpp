#include "service/secret_box.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "base/state_file.h"
#include "base/text/base64.h"

namespace korvex {
namespace {

constexpr std::string_view kSealedPrefix = "enc:v1:";
constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytesOf(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

bool SecretBox::isSealed(std::string_view stored) { return stored.starts_with(kSealedPrefix); }

Result<std::string> SecretBox::key(bool create) {
  std::lock_guard lock(mu_);
  if (key_) return *key_;
  KVX_ASSIGN(std::optional<std::string> stored, readFileIfExists(keyPath_));
  if (stored) {
    if (stored->size() != kKeyBytes) return fail(Error("secret key file " + keyPath_ + " is damaged"));
    key_ = std::move(*stored);
    return *key_;
  }
  if (!create) return fail(Error("secret key file " + keyPath_ + " is missing"));
  std::string fresh(kKeyBytes, '\0');
  if (RAND_bytes(bytesOf(fresh), static_cast<int>(kKeyBytes)) != 1) return fail(Error("secure random source failed"));
  if (Status written = writeStateFile(keyPath_, fresh); !written) return fail(written.error());
  key_ = std::move(fresh);
  return *key_;
}

Result<std::string> SecretBox::seal(std::string_view plain, std::string_view context) {
  KVX_ASSIGN(std::string k, key(true));
  std::string out(kNonceBytes + plain.size() + kTagBytes, '\0');
  unsigned char* nonce = bytesOf(out);
  if (RAND_bytes(nonce, static_cast<int>(kNonceBytes)) != 1) return fail(Error("secure random source failed"));
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  int tail = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytesOf(k), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytesOf(context), static_cast<int>(context.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nonce + kNonceBytes, &len, bytesOf(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), nonce + kNonceBytes + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          nonce + kNonceBytes + plain.size()) != 1) {
    return fail(Error("sealing a secret failed"));
  }
  return std::string(kSealedPrefix) + base64Encode(out);
}

Result<std::string> SecretBox::open(std::string_view stored, std::string_view context) {
  if (!isSealed(stored)) return std::string(stored);
  Result<std::string> raw = base64Decode(stored.substr(kSealedPrefix.size()), kBase64Std, Base64Decoding::Canonical);
  if (!raw || raw->size() < kNonceBytes + kTagBytes) return fail(Error("sealed secret is malformed"));
  KVX_ASSIGN(std::string k, key(false));
  const size_t bodySize = raw->size() - kNonceBytes - kTagBytes;
  std::string plain(bodySize, '\0');
  std::string tag = raw->substr(kNonceBytes + bodySize);
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  int tail = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytesOf(k), bytesOf(*raw)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytesOf(context), static_cast<int>(context.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), bytesOf(plain), &len, bytesOf(*raw) + kNonceBytes, static_cast<int>(bodySize)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), bytesOf(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), bytesOf(plain) + len, &tail) != 1) {
    return fail(Error("sealed secret does not open with the server's key"));
  }
  return plain;
}

}  // namespace korvex
