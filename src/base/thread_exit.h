#pragma once

namespace korvex {

// Frees what OpenSSL keeps for the calling thread (its random generators, its error queue).
// OpenSSL frees it itself from a thread-exit destructor, but a detached thread that has already
// told its owner it is done can still be running that destructor when the process exits, and the
// state is then lost. A detached thread calls this before it reports that it is done.
void releaseThreadCryptoState();

}  // namespace korvex
