#include "service/linked_databases.h"

namespace korvex {

Status LinkedDatabases::load() { return {}; }
std::optional<std::string> LinkedDatabases::Get(std::string_view) const { return std::nullopt; }
Status LinkedDatabases::Set(std::string_view, std::string_view) { return fail(Error("linking is not available")); }
Status LinkedDatabases::Delete(std::string_view) { return {}; }
std::unordered_map<std::string, std::string> LinkedDatabases::All() const { return {}; }

}  // namespace korvex
