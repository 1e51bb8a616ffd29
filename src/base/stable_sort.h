// A stable sort that stays safe with comparators that are not strict weak orders.
//
// Many orderings the system applies come from user data and user-chosen rules (mixed types,
// NaN, case folding) and are not consistent or transitive. std::sort and std::stable_sort have
// undefined behaviour with such a comparator and can read out of bounds. This merge sort only
// ever moves elements between positions it has bounds-checked, and every step advances, so any
// comparator yields a permutation of the input in finite time; with a proper comparator it is
// an ordinary stable sort.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace korvex {

template <class T, class Cmp>
void stableSortUnsafeCmp(std::vector<T>& items, Cmp cmp) {
  const size_t n = items.size();
  if (n < 2) return;

  // Sort short runs by insertion first; the shifting loop stops at the run start whatever cmp says.
  constexpr size_t kRun = 16;
  for (size_t lo = 0; lo < n; lo += kRun) {
    const size_t hi = lo + kRun < n ? lo + kRun : n;
    for (size_t i = lo + 1; i < hi; ++i) {
      T item = std::move(items[i]);
      size_t j = i;
      for (; j > lo && cmp(item, items[j - 1]); --j) items[j] = std::move(items[j - 1]);
      items[j] = std::move(item);
    }
  }

  // Merge runs bottom-up through a buffer. Taking from the right only when it is strictly
  // smaller keeps equal elements in input order.
  std::vector<T> merged;
  merged.reserve(n);
  for (size_t width = kRun; width < n; width *= 2) {
    merged.clear();
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = lo + width < n ? lo + width : n;
      const size_t hi = mid + width < n ? mid + width : n;
      size_t i = lo, j = mid;
      while (i < mid && j < hi) {
        if (cmp(items[j], items[i])) {
          merged.push_back(std::move(items[j++]));
        } else {
          merged.push_back(std::move(items[i++]));
        }
      }
      while (i < mid) merged.push_back(std::move(items[i++]));
      while (j < hi) merged.push_back(std::move(items[j++]));
    }
    items.swap(merged);
  }
}

}  // namespace korvex
