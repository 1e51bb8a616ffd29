// Fuzz target for the MySQL login packets a client controls: the handshake response (and the SSL
// request test) and the little-endian reader under them.
//
// Beyond not crashing, the parsed fields must be pieces of the input (nothing is read past its
// end or made up), and the reader's cursor never leaves the payload.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wire/mysql/my_bytes.h"
#include "wire/mysql/my_handshake_packet.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

bool isPieceOf(std::string_view part, std::string_view whole) {
  return part.empty() || whole.find(part) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvex::mywire;
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  const HandshakeResponse r = parseHandshakeResponse(payload);
  require(isPieceOf(r.user, payload));
  require(isPieceOf(r.authResponse, payload));
  require(isPieceOf(r.database, payload));
  require(isPieceOf(r.authPlugin, payload));
  require(r.user.size() + r.authResponse.size() + r.database.size() + r.authPlugin.size() <= size);
  (void)isSslRequest(payload);

  // Every reader operation, chosen by the input itself, keeps the cursor inside the payload.
  ByteReaderLE ops(payload);
  ByteReaderLE cursor(payload);
  while (!ops.atEnd()) {
    switch (ops.byte() % 8) {
      case 0: (void)cursor.byte(); break;
      case 1: (void)cursor.u16(); break;
      case 2: (void)cursor.u32(); break;
      case 3: (void)cursor.u64(); break;
      case 4: cursor.skip(ops.byte()); break;
      case 5: require(cursor.bytes(ops.byte()).size() <= size); break;
      case 6: (void)cursor.cstring(); break;
      default: (void)cursor.lenenc(); break;
    }
    require(cursor.pos() <= size);
  }
  return 0;
}
