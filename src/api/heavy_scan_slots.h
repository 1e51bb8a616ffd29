// The slots of table-data requests that search or sort: such a request reads and orders a whole
// table, so only a few may run at once over the whole server, whatever their databases.
// Plain and keyset pages take no slot.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/cancel_token.h"

namespace korvex {

inline constexpr int64_t kHeavyScanSlots = 2;

class HeavyScanSlots {
 public:
  // Holds one slot until it is destroyed.
  class Slot {
   public:
    Slot() = default;
    explicit Slot(HeavyScanSlots* owner) : owner_(owner) {}
    Slot(Slot&& o) noexcept : owner_(o.owner_) { o.owner_ = nullptr; }
    Slot& operator=(Slot&& o) noexcept {
      if (this != &o) {
        reset();
        owner_ = o.owner_;
        o.owner_ = nullptr;
      }
      return *this;
    }
    ~Slot() { reset(); }
    void reset() {
      if (owner_) owner_->release();
      owner_ = nullptr;
    }
    bool held() const { return owner_ != nullptr; }

   private:
    HeavyScanSlots* owner_ = nullptr;
  };

  explicit HeavyScanSlots(int64_t slots) : free_(slots) {}
  HeavyScanSlots(const HeavyScanSlots&) = delete;
  HeavyScanSlots& operator=(const HeavyScanSlots&) = delete;

  // Waits for a free slot; an empty Slot when `gone` is cancelled first (the client left).
  Slot acquire(const CancelToken& gone);
  // Requests waiting for a slot right now (tests and diagnostics).
  int64_t waiting() const;

  // The slots shared by every server of the process.
  static HeavyScanSlots& shared();

 private:
  void release();

  mutable std::mutex mu_;
  std::condition_variable freed_;
  int64_t free_;
  int64_t waiting_ = 0;
};

}  // namespace korvex
