/*
 * Counts free heavy-scan slots under one mutex: acquire waits on the condition variable in 50 ms
 * steps so a departed client is noticed, release adds a slot back and wakes one waiter, and each
 * Slot returned releases when destroyed.
 */
#include "api/heavy_scan_slots.h"

#include <chrono>

namespace korvex {

// How often a waiting request looks whether its client is still there.
static constexpr std::chrono::milliseconds kHeavyScanClientCheck{50};

HeavyScanSlots::Slot HeavyScanSlots::acquire(const CancelToken& gone) {
  std::unique_lock lock(mu_);
  ++waiting_;
  while (free_ == 0 && !gone.cancelled()) freed_.wait_for(lock, kHeavyScanClientCheck);
  --waiting_;
  if (free_ == 0 || gone.cancelled()) return Slot();
  --free_;
  return Slot(this);
}

int64_t HeavyScanSlots::waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

void HeavyScanSlots::release() {
  {
    std::lock_guard lock(mu_);
    ++free_;
  }
  freed_.notify_one();
}

HeavyScanSlots& HeavyScanSlots::shared() {
  static HeavyScanSlots slots(kHeavyScanSlots);
  return slots;
}

}  // namespace korvex
