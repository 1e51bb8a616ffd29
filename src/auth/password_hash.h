// The stored form of a password: "pbkdf2$<count>$<salt>$<key>" (PBKDF2-HMAC-SHA-256, salt and
// key in standard base64 without "=" padding). New hashes use 100000 iterations, a 16-byte random
// salt and a 32-byte key; a stored text with another positive count, salt or key length is checked
// with what it says.
//
// There is deliberately no other stored form: a bare digest of a password is cheap to reverse, so
// a failing random source stops the operation instead of falling back to one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvex {

// The work factor of new hashes. Test builds lower it (KORVEX_TEST_HASH_ITERATIONS) because their
// suites start many password-protected servers; a stored hash records its own count, so checking
// one never depends on this value.
#ifdef KORVEX_TEST_HASH_ITERATIONS
inline constexpr int kHashIterations = KORVEX_TEST_HASH_ITERATIONS;
#else
inline constexpr int kHashIterations = 100000;
#endif

// Error "rand: <cause>" when the secure random source fails.
Result<std::string> HashPassword(std::string_view password);

// The parts of a stored hash text: what a challenge-response login (the PostgreSQL wire's SCRAM,
// whose salted password is this very PBKDF2 key) is served from without the password.
struct PasswordHashParts {
  int iterations = 0;
  std::string salt;  // raw bytes
  std::string key;   // raw bytes, never empty
};
// Nothing for a malformed text (see VerifyPassword).
std::optional<PasswordHashParts> parsePasswordHash(std::string_view stored);

// Whether `password` matches a stored hash text. A malformed text (wrong number of parts, a count
// that is not a positive decimal, padded or invalid base64, an empty key) is a mismatch, never an
// error. Keys are compared over all their bytes.
bool VerifyPassword(std::string_view password, std::string_view stored);
// The same check for a stored value held as bytes (the shared password's hash, share links).
bool VerifyPasswordBytes(std::string_view password, std::string_view stored);
// Kept for callers written before the names above.
inline bool checkPasswordHash(std::string_view password, std::string_view hash) {
  return VerifyPassword(password, hash);
}

// PBKDF2 with HMAC-SHA-256 (RFC 8018): `keyLength` bytes; empty when the library refuses the
// parameters (a non-positive count or length).
std::string pbkdf2HMACSHA256(std::string_view password, std::string_view salt, int iterations, size_t keyLength);

// A valid hash text of a random password, made once per process with this build's work factor.
// Checked and ignored where there is no real hash to check (an unknown, disabled or locked
// account), so that a refusal costs the same time as a real check.
const std::string& dummyPasswordHash();

// Standard base64 without padding.
std::string base64RawStd(std::string_view bytes);
bool base64RawStdDecode(std::string_view text, std::string& out);

}  // namespace korvex
