/*
 * Implements Row's lookups and edits with find as the shared probe: it tries the hinted position,
 * then scans from the start, and returns size() for an absent name. get, set and erase build on
 * it. sortedByName and the two writers turn a row into a JSON object with keys in byte order.
 */
#include "engine/row.h"

#include <algorithm>

#include "base/json_writer.h"

namespace korvex {

size_t Row::find(std::string_view name, size_t hint) const {
  const size_t n = entries_.size();
  // A hint at or past the end, such as 3 on a two-entry row, is skipped rather than read, so any
  // hint is safe.
  if (hint < n && entries_[hint].name_ == name) return hint;
  for (size_t i = 0; i < n; ++i) {
    if (entries_[i].name_ == name) return i;
  }
  return n;
}

const Value* Row::get(std::string_view name, size_t hint) const {
  size_t i = find(name, hint);
  return i < entries_.size() ? &entries_[i].value : nullptr;
}

Value* Row::get(std::string_view name, size_t hint) {
  size_t i = find(name, hint);
  return i < entries_.size() ? &entries_[i].value : nullptr;
}

void Row::set(std::string_view name, Value v) {
  size_t i = find(name, 0);
  if (i < entries_.size()) {
    entries_[i].value = std::move(v);
  } else {
    // Appending only when find reports absence keeps each name unique.
    entries_.emplace_back(std::string(name), std::move(v));
  }
}

bool Row::erase(std::string_view name) {
  size_t i = find(name, 0);
  if (i == entries_.size()) return false;
  // Later entries shift down by one, so hints for them now miss and fall back to the scan.
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
  return true;
}

std::vector<const Row::Entry*> Row::sortedByName() const {
  std::vector<const Entry*> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(&e);
  // Names are unique, so this order is strict; std::string compares bytes as unsigned.
  std::sort(out.begin(), out.end(), [](const Entry* a, const Entry* b) { return a->name_ < b->name_; });
  return out;
}

void writeValueJson(JsonWriter& w, const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null: w.null(); return;
    case ValueKind::Int64: w.int64(v.int64()); return;
    case ValueKind::Uint64: w.uint64(v.uint64()); return;
    case ValueKind::Float64: w.float64(v.float64()); return;
    case ValueKind::Bool: w.boolean(v.boolean()); return;
    case ValueKind::Text: w.string(v.text()); return;
  }
}

void writeRowObject(JsonWriter& w, const Row& row) {
  w.beginObject();
  // The pointers address entries_ directly, and the row is const here, so they stay valid for the
  // loop.
  for (const Row::Entry* e : row.sortedByName()) {
    w.key(e->name());
    writeValueJson(w, e->value);
  }
  w.endObject();
}

}  // namespace korvex
