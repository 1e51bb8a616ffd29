#include "base/writer_first_mutex.h"

namespace korvex {
namespace {

// Mutexes of this kind the calling thread holds, for reading or writing.
thread_local int tHeldWriterFirst = 0;

}  // namespace

bool WriterFirstMutex::readerMayEnter() const {
  return !writer_ && (waitingWriters_ == 0 || tHeldWriterFirst > 0);
}

void WriterFirstMutex::lock() {
  std::unique_lock lk(mu_);
  ++waitingWriters_;
  writerCv_.wait(lk, [this] { return !writer_ && readers_ == 0; });
  --waitingWriters_;
  writer_ = true;
  ++tHeldWriterFirst;
}

bool WriterFirstMutex::lockOrGiveUp(const std::function<bool()>& giveUp, std::chrono::milliseconds poll) {
  std::unique_lock lk(mu_);
  ++waitingWriters_;
  const auto free = [this] { return !writer_ && readers_ == 0; };
  while (!free()) {
    if (writerCv_.wait_for(lk, poll, free)) break;
    lk.unlock();
    const bool stop = giveUp();
    lk.lock();
    if (stop && !free()) {
      --waitingWriters_;
      lk.unlock();
      readerCv_.notify_all();  // readers held back for this writer may enter now
      return false;
    }
  }
  --waitingWriters_;
  writer_ = true;
  ++tHeldWriterFirst;
  return true;
}

bool WriterFirstMutex::try_lock() {
  std::lock_guard lk(mu_);
  if (writer_ || readers_ > 0) return false;
  writer_ = true;
  ++tHeldWriterFirst;
  return true;
}

void WriterFirstMutex::unlock() {
  {
    std::lock_guard lk(mu_);
    writer_ = false;
    --tHeldWriterFirst;
  }
  // Readers held back by this writer may all enter unless another writer waits; one of the
  // waiting writers wins the race for the lock.
  readerCv_.notify_all();
  writerCv_.notify_all();
}

void WriterFirstMutex::lock_shared() {
  std::unique_lock lk(mu_);
  readerCv_.wait(lk, [this] { return readerMayEnter(); });
  ++readers_;
  ++tHeldWriterFirst;
}

bool WriterFirstMutex::try_lock_shared() {
  std::lock_guard lk(mu_);
  if (!readerMayEnter()) return false;
  ++readers_;
  ++tHeldWriterFirst;
  return true;
}

void WriterFirstMutex::unlock_shared() {
  bool last = false;
  {
    std::lock_guard lk(mu_);
    last = --readers_ == 0;
    --tHeldWriterFirst;
  }
  if (last) writerCv_.notify_all();
}

void WriterFirstMutex::announceWriter() {
  std::lock_guard lk(mu_);
  ++waitingWriters_;
}

void WriterFirstMutex::withdrawWriter() {
  {
    std::lock_guard lk(mu_);
    --waitingWriters_;
  }
  readerCv_.notify_all();
}

}  // namespace korvex
