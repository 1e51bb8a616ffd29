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
//
// Every state change is one atomic step on a single word, so readers of a table that no writer
// wants pass without a lock: a lock word every reader took twice was what eight threads reading
// one table queued on. The mutex and the condition variables serve only threads that must sleep;
// whoever makes a sleeper's condition true changes the word first and then takes the mutex
// before notifying, so a sleeper that checked the word under the mutex cannot miss the wake-up.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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
  // The word: readers inside in the low 32 bits, the writer's bit above them, and the waiting
  // writers (those inside lock() plus announcements) in the bits above that.
  static constexpr uint64_t kReaderOne = 1;
  static constexpr uint64_t kReaderMask = (uint64_t{1} << 32) - 1;
  static constexpr uint64_t kWriterBit = uint64_t{1} << 32;
  static constexpr uint64_t kWaiterOne = uint64_t{1} << 33;

  // One attempt to enter as a reader, or to take the lock as a writer that is counted among the
  // waiting ones; false when the word says not now.
  bool tryEnterReader();
  bool tryTakeAsWaitingWriter();
  // Takes the lock as a writer when no one holds it, leaving the waiting writers counted less
  // `leavingWaiters` (kWaiterOne for a writer that counted itself among them, else 0).
  bool tryTakeWriter(uint64_t leavingWaiters);
  // Wakes the sleepers of one kind after the word has changed in their favour.
  void wake(std::condition_variable& cv);

  std::atomic<uint64_t> state_{0};
  std::mutex mu_;  // only for sleeping and waking
  std::condition_variable readerCv_;
  std::condition_variable writerCv_;
};

}  // namespace korvex
