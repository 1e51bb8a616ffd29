#include "base/stable_sort.h"

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace korvex {
namespace {

const size_t kStableSortSizes[] = {0, 1, 2, 3, 15, 16, 17, 31, 33, 64, 100, 257, 1000, 4099};

std::vector<std::string> stableSortStrings(size_t n, std::mt19937& rng) {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back("item-" + std::to_string(rng() % 50) + std::string(i % 40, 'x'));
  return out;
}

// Comparators that break every rule std::sort relies on. Strings make misplaced moves and reads
// of dead elements visible to the address sanitizer.
TEST(StableSortTest, BrokenComparatorsYieldAPermutation) {
  std::mt19937 rng(7);
  std::mt19937 coin(11);
  struct Case {
    const char* name;
    std::function<bool(const std::string&, const std::string&)> cmp;
  };
  const Case cases[] = {
      {"random", [&](const std::string&, const std::string&) { return coin() % 2 == 0; }},
      {"always true", [](const std::string&, const std::string&) { return true; }},
      {"non-transitive",  // rock-paper-scissors on the length
       [](const std::string& a, const std::string& b) { return (a.size() + 1) % 3 == b.size() % 3; }},
  };
  for (const Case& c : cases) {
    for (size_t n : kStableSortSizes) {
      SCOPED_TRACE(std::string(c.name) + " n=" + std::to_string(n));
      std::vector<std::string> items = stableSortStrings(n, rng);
      std::vector<std::string> before = items;
      stableSortUnsafeCmp(items, c.cmp);
      ASSERT_EQ(items.size(), before.size());
      std::sort(items.begin(), items.end());
      std::sort(before.begin(), before.end());
      EXPECT_EQ(items, before);
    }
  }
}

TEST(StableSortTest, ProperComparatorMatchesStdStableSort) {
  std::mt19937 rng(3);
  for (size_t n : kStableSortSizes) {
    SCOPED_TRACE(n);
    // Few distinct keys, so runs of equal keys cross every merge boundary; the second member
    // records the input position.
    std::vector<std::pair<int, size_t>> items;
    for (size_t i = 0; i < n; ++i) items.emplace_back(static_cast<int>(rng() % 7), i);
    auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::vector<std::pair<int, size_t>> expected = items;
    std::stable_sort(expected.begin(), expected.end(), byKey);
    stableSortUnsafeCmp(items, byKey);
    EXPECT_EQ(items, expected);
  }
}

}  // namespace
}  // namespace korvex
