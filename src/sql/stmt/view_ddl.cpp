#include "sql/stmt/view_ddl.h"

namespace korvex {

Result<StatementResult> execCreateView(Database&, std::string_view) {
  return fail(Error("CREATE VIEW statements are not supported yet"));
}

Result<StatementResult> execDropView(Database&, std::string_view) {
  return fail(Error("DROP VIEW statements are not supported yet"));
}

}  // namespace korvex
