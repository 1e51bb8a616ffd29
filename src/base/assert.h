// Executable invariants: KORVEX_ASSERT(cond, "what") checks a state that our own code guarantees
// and, when it does not hold, prints where and what to standard error and aborts. It is checked
// in every build type (it costs a branch), so a broken invariant stops the process at the bug
// instead of corrupting data further on.
//
// Only for our own bugs: input, file contents, the network and the operating system fail with an
// Error, never with an assertion. A page read from disk of the wrong kind is a corruption error;
// a page this process built or already checked having the wrong kind is a bug.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace korvex {

[[noreturn, gnu::cold, gnu::noinline]] inline void assertionFailed(const char* file, int line, const char* condition,
                                                                  const char* what) {
  std::fprintf(stderr, "%s:%d: internal error: %s (%s does not hold)\n", file, line, what, condition);
  std::fflush(stderr);
  std::abort();
}

// Whether `lock` (a std::unique_lock or std::shared_lock) holds `mutex`: a function that must run
// under a lock its caller took receives the caller's guard and asserts this.
template <class Lock, class Mutex>
bool holdsLock(const Lock& lock, const Mutex& mutex) {
  return lock.owns_lock() && lock.mutex() == &mutex;
}

}  // namespace korvex

#define KORVEX_ASSERT(cond, what)                                \
  do {                                                           \
    if (!(cond)) [[unlikely]] {                                  \
      ::korvex::assertionFailed(__FILE__, __LINE__, #cond, what); \
    }                                                            \
  } while (0)
