#include "base/thread_exit.h"

#include <openssl/crypto.h>

namespace korvex {

void releaseThreadCryptoState() { OPENSSL_thread_stop(); }

}  // namespace korvex
