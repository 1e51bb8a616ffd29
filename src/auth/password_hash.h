// The stored form of a password: "pbkdf2$100000$<salt>$<key>" (PBKDF2-HMAC-SHA-256, a 16-byte
// random salt and a 32-byte key, both in standard base64 without "=" padding).
#pragma once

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

// Error "rand: <cause>" when the secure random source fails; there is deliberately no unsalted
// fallback, since a bare digest of a password is cheap to reverse.
Result<std::string> HashPassword(std::string_view password);

// Whether `password` matches a hash made by HashPassword (constant-time comparison of the keys).
bool checkPasswordHash(std::string_view password, std::string_view hash);

// Standard base64 without padding.
std::string base64RawStd(std::string_view bytes);
bool base64RawStdDecode(std::string_view text, std::string& out);

}  // namespace korvex
