// A shared mutex that lets a writer in within the time the readers already inside take to leave,
// however many readers keep arriving.
//
// std::shared_mutex (a reader-preferring pthread rwlock on glibc) admits a new reader whenever no
// writer holds the lock, so readers that overlap forever keep a writer out forever. Here a waiting
// writer closes the door: readers that arrive after it wait until it has been in and out.
//
// One exception keeps nested reads from deadlocking: a thread that already holds a mutex of this
// kind (any instance: a join reads two tables, a row writer reads the table its foreign key
// names) is admitted as a reader past waiting writers, since a writer may be waiting for exactly
// the lock that thread holds. Such a thread is already inside, so it cannot keep writers out for
// longer than its own operation.
//
// A writer that needs several of these mutexes at once (every table of a database) announces
// itself on all of them first: from then on new readers wait everywhere while it collects the
// locks one by one (see announceWriter).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace korvex {

class WriterFirstMutex {
 public:
  WriterFirstMutex() = default;
  WriterFirstMutex(const WriterFirstMutex&) = delete;
  WriterFirstMutex& operator=(const WriterFirstMutex&) = delete;

  void lock();
  bool try_lock();
  // lock(), except that the wait ends unlocked (false) once `giveUp` says so; asked every `poll`
  // while the lock is busy, never when it is free.
  bool lockOrGiveUp(const std::function<bool()>& giveUp, std::chrono::milliseconds poll);
  void unlock();

  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

  // Counts as a waiting writer without waiting: new readers that hold no mutex of this kind wait
  // until withdrawWriter. Every announcement is withdrawn exactly once, by the same caller.
  void announceWriter();
  void withdrawWriter();

 private:
  // Whether a reader may enter now; mu_ is held.
  bool readerMayEnter() const;

  std::mutex mu_;
  std::condition_variable readerCv_;
  std::condition_variable writerCv_;
  int readers_ = 0;
  int waitingWriters_ = 0;  // writers inside lock() plus announcements
  bool writer_ = false;
};

}  // namespace korvex
