#include "base/random_id.h"
#include "base/text/hex.h"

#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace korvex {
namespace {

// The kernel's generator when OpenSSL's cannot deliver. Ids guard sessions and secrets, so with
// no secure source at all the process stops rather than hand out guessable ids.
void randomIdFromKernel(uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::getrandom(out + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    done += static_cast<size_t>(got);
  }
}

}  // namespace

std::string randomHex(size_t nBytes) {
  std::vector<uint8_t> bytes(nBytes);
  if (nBytes > INT_MAX || RAND_bytes(bytes.data(), static_cast<int>(nBytes)) != 1) {
    randomIdFromKernel(bytes.data(), nBytes);
  }
  return hexEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), nBytes));
}

}  // namespace korvex
