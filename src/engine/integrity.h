// The integrity check: walks the tree of every table and of each of its secondary indexes and
// reports the trees in which a page reached from the root is neither an internal nor a leaf page.
//
// The check is deliberately narrow and read-only: it does not decode keys or values, follow
// overflow chains or inspect the free list. A damaged file cannot make it loop: the tree walk is
// bounded in depth and in the number of pages it visits, and a tree that exceeds either bound is
// reported like any other damaged tree.
#pragma once

#include <string>
#include <vector>

#include "base/json_writer.h"

namespace korvex {

// One damaged tree.
struct IntegrityIssue {
  std::string Table;  // "table": the table's name
  std::string Index;  // "index" (left out when empty): the index's name for an index tree
  std::string Error;  // "error": the first problem found in the tree

  void writeJson(JsonWriter& w) const;
};

}  // namespace korvex
