#include "engine/integrity.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "engine/database.h"

namespace korvex {

void IntegrityIssue::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("table");
  w.string(Table);
  if (!Index.empty()) {
    w.key("index");
    w.string(Index);
  }
  w.key("error");
  w.string(Error);
  w.endObject();
}

std::vector<IntegrityIssue> Database::CheckIntegrity() {
  std::vector<IntegrityIssue> issues;
  // tableNames() takes the catalog read lock only to list, and lists in byte order.
  for (const std::string& name : catalog_.tableNames()) {
    std::shared_ptr<Table> table;
    {
      std::shared_lock catalog(catalog_.mutex());
      table = catalog_.findTableLocked(name);
    }
    if (table == nullptr) continue;  // dropped since the listing

    // The table's read lock keeps its writers (and schema changes) out while its trees are
    // walked; other tables stay writable. The catalog lock is not held here (lock order).
    std::shared_lock tableLock(table->mu);
    if (table->dropped) continue;
    if (auto checked = table->btree->checkIntegrity(); !checked) {
      issues.push_back(IntegrityIssue{table->Schema.Name, "", checked.error().message()});
    }
    std::vector<IntegrityIssue> indexIssues;
    for (const auto& [key, index] : table->indexes) {
      if (auto checked = index->Tree->checkIntegrity(); !checked) {
        indexIssues.push_back(IntegrityIssue{table->Schema.Name, index->Meta.Name, checked.error().message()});
      }
    }
    // The registry is keyed by column, not by index name: order by the name the report shows.
    std::sort(indexIssues.begin(), indexIssues.end(),
              [](const IntegrityIssue& a, const IntegrityIssue& b) { return a.Index < b.Index; });
    issues.insert(issues.end(), std::make_move_iterator(indexIssues.begin()),
                  std::make_move_iterator(indexIssues.end()));
  }
  return issues;
}

}  // namespace korvex
