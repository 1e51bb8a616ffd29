// Stored views in queries: every reference to a view replaced by its body as a derived table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvex {

class Database;

// The statement with its view references expanded; none when it names no view.
Result<std::optional<std::string>> substituteViewRefs(Database& db, std::string_view sql);

}  // namespace korvex
