// A row: a map from column name to value, in which an absent column and a column holding null are
// different states (defaults fill only absent columns; index entries need every column present).
//
// Representation: one small vector of (name, value) entries, looked up by a linear scan. Rows are
// built and thrown away on every scan, so the costs that matter are building one (a single
// allocation for the entries; short names and texts stay inside std::string's own buffer) and
// reading a handful of columns from it. For the few to few dozen columns of a table a linear scan
// over contiguous entries beats hashing or a tree, and decoded rows keep schema order, so a
// caller walking the schema can pass the column's position as a hint and hit on the first probe.
// A shared name list with value slots would save copying the names, but rows also carry names
// outside any schema (joined rows' "table.column" keys) and outlive the schema they came from;
// entries of their own keep a row self-contained.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/assert.h"
#include "engine/value.h"

namespace korvex {

class JsonWriter;

class Row {
 public:
  // One present column. The name is fixed once the entry exists, so that iteration may change
  // values but never break the uniqueness of names.
  class Entry {
   public:
    Entry(std::string name, Value v) : name_(std::move(name)), value(std::move(v)) {}
    const std::string& name() const { return name_; }

   private:
    friend class Row;
    std::string name_;

   public:
    Value value;
  };

  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  Row() = default;

  // The value of a column, or nullptr when the row has no entry for it. `hint` is the position
  // where the entry probably is (its column position for rows decoded in schema order); any
  // hint is correct, a good one saves the scan.
  const Value* get(std::string_view name, size_t hint = 0) const;
  Value* get(std::string_view name, size_t hint = 0);
  bool has(std::string_view name) const { return get(name) != nullptr; }

  // Sets a column, replacing its value when present, else adding it.
  void set(std::string_view name, Value v);
  // Adds an entry for a name the caller knows is not present yet (builders such as the row
  // decoder); a duplicate name here would be our bug.
  void append(std::string name, Value v) { entries_.emplace_back(std::move(name), std::move(v)); }
  // Removes a column; false when it was absent. The other entries keep their order.
  bool erase(std::string_view name);

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }
  void reserve(size_t n) { entries_.reserve(n); }

  // Entries in insertion order (schema order for decoded rows).
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const Entry& at(size_t i) const {
    KORVEX_ASSERT(i < entries_.size(), "Row::at beyond the last entry");
    return entries_[i];
  }
  Entry& at(size_t i) {
    KORVEX_ASSERT(i < entries_.size(), "Row::at beyond the last entry");
    return entries_[i];
  }

  // The entries in ascending byte order of their names: the order in which a row is written as a
  // JSON object.
  std::vector<const Entry*> sortedByName() const;

  // Keeps the first n entries (n <= size()). The row decoder reuses a row's entries this way.
  void truncate(size_t n) { entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(n), entries_.end()); }

 private:
  size_t find(std::string_view name, size_t hint) const;

  std::vector<Entry> entries_;
};

// Writes a row as a JSON object, keys in ascending byte order. A NaN or infinite float records the
// writer's "json: unsupported value" error.
void writeRowObject(JsonWriter& w, const Row& row);

// Writes one value as JSON (null, integer, float, boolean, text).
void writeValueJson(JsonWriter& w, const Value& v);

}  // namespace korvex
