// Secrets that state files must keep (a remote server's password) sealed at rest with AES-256-GCM.
//
// The key is 32 random bytes in a file of its own beside the state files, created with mode 0600
// on the first seal, so a copy of a JSON state file alone reveals nothing. A sealed value reads
// "enc:v1:" followed by the base64 of the 12-byte nonce, the ciphertext and the 16-byte tag; the
// context (the record's name) is authenticated with it, so a sealed value copied onto another
// record does not open. Anything without the prefix is a plain value from an older file.
//
// Locks: `mu_` guards the cached key.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvex {

class SecretBox {
 public:
  explicit SecretBox(std::string keyPath) : keyPath_(std::move(keyPath)) {}
  SecretBox(const SecretBox&) = delete;
  SecretBox& operator=(const SecretBox&) = delete;

  static bool isSealed(std::string_view stored);

  // Seals `plain` for the record `context`, creating the key file when there is none.
  Result<std::string> seal(std::string_view plain, std::string_view context);
  // The plain text of a stored value: a sealed one is opened (failing when the key is missing or
  // the value was altered), a plain one is returned as it is.
  Result<std::string> open(std::string_view stored, std::string_view context);

  const std::string& keyPath() const { return keyPath_; }

 private:
  Result<std::string> key(bool create);

  const std::string keyPath_;
  std::mutex mu_;
  std::optional<std::string> key_;  // guarded by mu_
};

}  // namespace korvex
