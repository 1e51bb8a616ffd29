// Stored views in queries: every reference to a view replaced by its body as a derived table.
//
// A reference is a view's name right after FROM or JOIN (with_substitute.h). Views built on views
// expand over several passes, at most 10; when the tenth pass still finds references, the views
// refer to each other in a cycle and the query fails. The expanded text may not exceed
// kMaxRewrittenQueryBytes, however the views nest.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvex {

class Database;

inline constexpr int kMaxViewExpansionPasses = 10;

// The statement with its view references expanded; none when it names no view.
Result<std::optional<std::string>> substituteViewRefs(Database& db, std::string_view sql);

// Whether the statement may read a view: the database has stored views and some name in a
// reference position is no table of the database. False spares every statement that reads only
// tables the reading of the view list.
bool mayReadViews(Database& db, std::string_view sql);

}  // namespace korvex
