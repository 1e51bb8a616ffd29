#include "base/thread_exit.h"

#include <openssl/crypto.h>

namespace korvex {
namespace {

// OpenSSL's exit-time cleanup frees its global state and deletes the key of its thread-exit
// destructor. Detached threads (connection threads nobody waits for) may still be ending then:
// whatever they hold is lost instead of freed. Without the cleanup the destructor stays for every
// thread, and the global state is left to the operating system, as for any process that exits.
// This runs before main, ahead of any other use of OpenSSL, which is what decides it.
const bool kNoCleanupAtExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

}  // namespace

void releaseThreadCryptoState() {
  (void)kNoCleanupAtExit;
  OPENSSL_thread_stop();
}

}  // namespace korvex
