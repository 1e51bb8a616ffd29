#include "sql/query/view_refs.h"

#include <unordered_map>
#include <vector>

#include "base/text/ascii.h"
#include "engine/database.h"
#include "sql/query/with_query.h"
#include "sql/query/with_substitute.h"
#include "sql/stmt/view_store.h"
#include "sql/text/sql_scan.h"

namespace korvex {
namespace {

// Whether a stored body can stand between parentheses as a derived table. The executors store
// only such bodies; a row written into __views__ by other means might hold anything.
bool viewRefsWellFormedBody(std::string_view body) {
  if (!startsWithFoldAscii(body, "SELECT") && !startsWithFoldAscii(body, "WITH")) return false;
  if (checkSQLBalance(body) != SqlBalance::Balanced) return false;
  bool separated = false;
  walkTopLevel(body, QuoteRule::Standard, [&](size_t i) -> size_t {
    separated = separated || body[i] == ';';
    return separated ? 0 : 1;
  });
  // A comment would swallow the parenthesis that closes the derived table.
  return !separated && stripSQLComments(body).text == body;
}

}  // namespace

bool mayReadViews(Database& db, std::string_view sql) {
  if (!hasViewsTable(db)) return false;
  for (std::string_view name : referencedNames(sql)) {
    if (!db.hasTable(name)) return true;
  }
  return false;
}

Result<std::optional<std::string>> substituteViewRefs(Database& db, std::string_view sql) {
  if (!mayReadViews(db, sql)) return std::optional<std::string>();
  KVX_ASSIGN(std::vector<ViewDef> views, listViews(db));
  if (views.empty()) return std::optional<std::string>();

  // A body that is a plain WITH goes in already rewritten, so that the derived table holds a
  // SELECT.
  std::vector<std::string> rewrittenBodies;
  rewrittenBodies.reserve(views.size());
  std::unordered_map<std::string, NamedQuery> byName;
  for (const ViewDef& v : views) {
    std::string_view body = v.body;
    if (startsWithFoldAscii(body, "WITH")) {
      Result<std::optional<std::string>> plain = desugarWithClause(body);
      if (plain && *plain) body = rewrittenBodies.emplace_back(std::move(**plain));
    }
    byName.emplace(toAsciiLower(v.name), NamedQuery{v.name, body});
  }
  const NamedQuery* malformed = nullptr;
  const NamedQueryLookup lookup = [&](std::string_view lower) -> const NamedQuery* {
    auto it = byName.find(std::string(lower));
    if (it == byName.end()) return nullptr;
    if (!viewRefsWellFormedBody(it->second.body)) {
      malformed = &it->second;
      return nullptr;
    }
    return &it->second;
  };

  std::string text(sql);
  bool changed = false;
  for (int pass = 0; pass < kMaxViewExpansionPasses; ++pass) {
    std::optional<std::string> next = substituteNamedRefs(text, lookup);
    if (malformed != nullptr) {
      return fail(errorf("view {} has a malformed stored body; recreate it with CREATE OR REPLACE VIEW",
                         malformed->name));
    }
    if (!next) {
      return fail(errorf("view expansion exceeded {} bytes — views reference each other too often; query the "
                         "tables directly or simplify the views",
                         kMaxRewrittenQueryBytes));
    }
    if (*next == text) return changed ? std::optional<std::string>(std::move(text)) : std::optional<std::string>();
    text = std::move(*next);
    changed = true;
  }
  return fail(errorf("view expansion exceeded {} passes — views reference each other in a cycle (recursive views "
                     "are not supported)",
                     kMaxViewExpansionPasses));
}

}  // namespace korvex
