#include "sql/stmt/delete.h"

namespace korvex {

Result<StatementResult> execDelete(Database&, std::string_view) {
  return fail(Error("DELETE statements are not supported yet"));
}

}  // namespace korvex
