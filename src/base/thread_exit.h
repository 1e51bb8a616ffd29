#pragma once

namespace korvex {

// Frees what OpenSSL keeps for the calling thread (its random generators, its error queue).
// OpenSSL frees it itself from a thread-exit destructor; a detached thread calls this before it
// reports that it is done, so that its owner, and the process, can end without waiting for it.
//
// The same file keeps OpenSSL from cleaning up at process exit (see thread_exit.cpp): a thread
// that ends while the process exits would otherwise end after that cleanup has taken the
// thread-exit destructor away, and its state would be lost.
void releaseThreadCryptoState();

}  // namespace korvex
