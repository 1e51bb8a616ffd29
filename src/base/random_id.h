// Random identifiers (session ids, tokens, file names) from a cryptographically secure source.
#pragma once

#include <cstddef>
#include <string>

namespace korvex {

// 2*nBytes lowercase hex characters of secure random bytes.
std::string randomHex(size_t nBytes);

}  // namespace korvex
