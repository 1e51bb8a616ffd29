#include "sql/query/join_key.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <functional>
#include <limits>

#include "sql/expr/expr.h"
#include "sql/query/values.h"

namespace korvex {
namespace {

constexpr size_t kNoNext = std::numeric_limits<size_t>::max();

}  // namespace

bool sameJoinKey(const Value& a, const Value& b) {
  if (a.isNull() || b.isNull()) return false;
  std::optional<ExactNumber> x = toExactNumberExpr(a);
  std::optional<ExactNumber> y = toExactNumberExpr(b);
  if (x && y) return compareExactNumbers(*x, *y) == std::partial_ordering::equivalent;
  return valueText(a) == valueText(b);
}

size_t JoinKeyIndex::NumberKeyHash::operator()(const NumberKey& k) const noexcept {
  return std::hash<uint64_t>()(k.bits) ^ (k.isInt ? 0x9e3779b97f4a7c15ULL : 0);
}

// False for NULL and for NaN (which equals nothing); `numeric` tells whether the key was set.
bool JoinKeyIndex::numberKeyOf(const Value& v, NumberKey& key, bool& numeric) {
  numeric = false;
  if (v.isNull()) return false;
  std::optional<ExactNumber> n = toExactNumberExpr(v);
  if (!n) return true;
  numeric = true;
  if (n->isInt) {
    key = NumberKey{true, static_cast<uint64_t>(n->i)};
    return true;
  }
  const double f = n->f;
  if (std::isnan(f)) return false;
  // 2^63 itself is outside the range; every integral float below it converts exactly.
  if (std::trunc(f) == f && f >= -9223372036854775808.0 && f < 9223372036854775808.0) {
    key = NumberKey{true, static_cast<uint64_t>(static_cast<int64_t>(f))};
  } else {
    key = NumberKey{false, std::bit_cast<uint64_t>(f)};
  }
  return true;
}

void JoinKeyIndex::link(Chain& chain, size_t pos, bool fresh) {
  if (next_.size() <= pos) next_.resize(pos + 1, kNoNext);
  if (fresh) {
    chain.first = pos;
  } else {
    next_[chain.last] = pos;
  }
  chain.last = pos;
}

void JoinKeyIndex::add(const Value& v, size_t pos) {
  NumberKey key;
  bool numeric = false;
  if (!numberKeyOf(v, key, numeric)) return;
  if (!numeric) {
    auto [it, fresh] = texts_.try_emplace(valueText(v));
    link(it->second, pos, fresh);
    return;
  }
  auto [it, fresh] = numbers_.try_emplace(key);
  link(it->second, pos, fresh);
  if (v.kind() == ValueKind::Bool) (v.boolean() ? trues_ : falses_).push_back(pos);
}

void JoinKeyIndex::appendChain(const Chain& chain, std::vector<size_t>& out) const {
  for (size_t pos = chain.first; pos != kNoNext; pos = next_[pos]) out.push_back(pos);
}

void JoinKeyIndex::find(const Value& probe, std::vector<size_t>& out) const {
  NumberKey key;
  bool numeric = false;
  if (!numberKeyOf(probe, key, numeric)) return;
  const size_t start = out.size();
  // Every position sits on exactly one chain; the booleans' list repeats some of the numbers, and
  // a probe reads it only when it reads no number chain.
  size_t mid = 0;  // where a second source's positions begin, when two sources answered
  if (numeric) {
    if (auto it = numbers_.find(key); it != numbers_.end()) appendChain(it->second, out);
    // A number joins a value that is not one only by the same text form: true and 'true'.
    if (!texts_.empty() && probe.kind() == ValueKind::Bool) {
      if (auto it = texts_.find(valueText(probe)); it != texts_.end()) {
        if (out.size() > start) mid = out.size();
        appendChain(it->second, out);
      }
    }
  } else {
    const std::string text = valueText(probe);
    if (auto it = texts_.find(text); it != texts_.end()) appendChain(it->second, out);
    const std::vector<size_t>* booleans = text == "true" ? &trues_ : text == "false" ? &falses_ : nullptr;
    if (booleans != nullptr && !booleans->empty()) {
      if (out.size() > start) mid = out.size();
      out.insert(out.end(), booleans->begin(), booleans->end());
    }
  }
  if (mid != 0) {
    std::inplace_merge(out.begin() + static_cast<std::ptrdiff_t>(start), out.begin() + static_cast<std::ptrdiff_t>(mid),
                       out.end());
  }
}

}  // namespace korvex
