// One thread's last answer to a question asked again and again with the same key (a statement's
// text, a table's name) about state that changes rarely: kept with the state's version and the
// key, it serves while both still match. Keys longer than kMaxKeyBytes are not kept, as their
// copy would cost more than the answer. Declare it thread_local.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace korvex {

template <class T>
class LastAnswer {
 public:
  static constexpr size_t kMaxKeyBytes = 512;
  // The version of state that never changes: the answer depends on the key alone.
  static constexpr uint64_t kUnversioned = 1;

  // The kept answer for `key` at `version` (0 is no version), or null.
  const T* find(uint64_t version, std::string_view key) const {
    return version != 0 && version == version_ && key == key_ ? &answer_ : nullptr;
  }
  const T& keep(uint64_t version, std::string_view key, T answer) {
    version_ = key.size() <= kMaxKeyBytes ? version : 0;
    if (version_ != 0) key_.assign(key);
    answer_ = std::move(answer);
    return answer_;
  }

 private:
  uint64_t version_ = 0;
  std::string key_;
  T answer_{};
};

}  // namespace korvex
