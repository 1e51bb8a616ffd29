#include "sql/query/view_refs.h"

namespace korvex {

Result<std::optional<std::string>> substituteViewRefs(Database&, std::string_view) {
  return std::optional<std::string>();
}

}  // namespace korvex
