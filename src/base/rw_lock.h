// A reader-writer lock for short, non-nested critical sections on hot paths, where a waiting
// writer goes in before readers that arrive after it.
//
// std::shared_mutex is glibc's default rwlock, which prefers readers: threads whose read sections
// overlap without a gap (point reads on every core) keep a writer out for as long as they keep
// coming. This one is the rwlock of the writer-preferring kind. The price: a thread must never
// take it for reading twice (with a writer waiting between the two it would wait for itself) —
// where reads nest, use WriterFirstMutex (base/writer_first_mutex.h) instead.
#pragma once

#include <pthread.h>

#include "base/assert.h"

namespace korvex {

class RwLock {
 public:
  RwLock() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&rw_, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  ~RwLock() { pthread_rwlock_destroy(&rw_); }
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  void lock() { KORVEX_ASSERT(pthread_rwlock_wrlock(&rw_) == 0, "rwlock taken twice by one thread"); }
  bool try_lock() { return pthread_rwlock_trywrlock(&rw_) == 0; }
  void unlock() { pthread_rwlock_unlock(&rw_); }

  void lock_shared() { KORVEX_ASSERT(pthread_rwlock_rdlock(&rw_) == 0, "rwlock taken twice by one thread"); }
  bool try_lock_shared() { return pthread_rwlock_tryrdlock(&rw_) == 0; }
  void unlock_shared() { pthread_rwlock_unlock(&rw_); }

 private:
  pthread_rwlock_t rw_;
};

}  // namespace korvex
