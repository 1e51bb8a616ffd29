#include "base/writer_first_mutex.h"

namespace korvex {
namespace {

// Mutexes of this kind the calling thread holds, for reading or writing.
thread_local int tHeldWriterFirst = 0;

}  // namespace

bool WriterFirstMutex::tryEnterReader() {
  uint64_t s = state_.load(std::memory_order_relaxed);
  for (;;) {
    const bool writersFirst = (s & kWriterBit) != 0 || (s >= kWaiterOne && tHeldWriterFirst == 0);
    if (writersFirst) return false;
    if (state_.compare_exchange_weak(s, s + kReaderOne, std::memory_order_acquire, std::memory_order_relaxed)) {
      ++tHeldWriterFirst;
      return true;
    }
  }
}

bool WriterFirstMutex::tryTakeWriter(uint64_t leavingWaiters) {
  uint64_t s = state_.load(std::memory_order_relaxed);
  for (;;) {
    if ((s & (kWriterBit | kReaderMask)) != 0) return false;
    if (state_.compare_exchange_weak(s, s - leavingWaiters + kWriterBit, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
      ++tHeldWriterFirst;
      return true;
    }
  }
}

bool WriterFirstMutex::tryTakeAsWaitingWriter() { return tryTakeWriter(kWaiterOne); }

void WriterFirstMutex::wake(std::condition_variable& cv) {
  // Orders the wake-up after any sleeper's check of the word, which it makes under mu_.
  { std::lock_guard lk(mu_); }
  cv.notify_all();
}

void WriterFirstMutex::lock() {
  state_.fetch_add(kWaiterOne, std::memory_order_relaxed);
  if (tryTakeAsWaitingWriter()) return;
  std::unique_lock lk(mu_);
  writerCv_.wait(lk, [this] { return tryTakeAsWaitingWriter(); });
}

bool WriterFirstMutex::lockOrGiveUp(const std::function<bool()>& giveUp, std::chrono::milliseconds poll) {
  state_.fetch_add(kWaiterOne, std::memory_order_relaxed);
  if (tryTakeAsWaitingWriter()) return true;
  std::unique_lock lk(mu_);
  for (;;) {
    if (writerCv_.wait_for(lk, poll, [this] { return tryTakeAsWaitingWriter(); })) return true;
    lk.unlock();
    const bool stop = giveUp();
    lk.lock();
    if (stop) {
      if (tryTakeAsWaitingWriter()) return true;
      state_.fetch_sub(kWaiterOne, std::memory_order_release);
      lk.unlock();
      wake(readerCv_);  // readers held back for this writer may enter now
      return false;
    }
  }
}

bool WriterFirstMutex::try_lock() { return tryTakeWriter(0); }

void WriterFirstMutex::unlock() {
  --tHeldWriterFirst;
  state_.fetch_sub(kWriterBit, std::memory_order_release);
  // Readers held back by this writer may all enter unless another writer waits; one of the
  // waiting writers wins the race for the lock.
  wake(readerCv_);
  wake(writerCv_);
}

void WriterFirstMutex::lock_shared() {
  if (tryEnterReader()) return;
  std::unique_lock lk(mu_);
  readerCv_.wait(lk, [this] { return tryEnterReader(); });
}

bool WriterFirstMutex::try_lock_shared() { return tryEnterReader(); }

void WriterFirstMutex::unlock_shared() {
  --tHeldWriterFirst;
  const uint64_t before = state_.fetch_sub(kReaderOne, std::memory_order_release);
  // The last reader out lets a waiting writer in.
  if ((before & kReaderMask) == kReaderOne && before >= kWaiterOne) wake(writerCv_);
}

void WriterFirstMutex::announceWriter() { state_.fetch_add(kWaiterOne, std::memory_order_relaxed); }

void WriterFirstMutex::withdrawWriter() {
  state_.fetch_sub(kWaiterOne, std::memory_order_release);
  wake(readerCv_);
}

}  // namespace korvex
