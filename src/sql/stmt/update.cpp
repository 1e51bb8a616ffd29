#include "sql/stmt/update.h"

namespace korvex {

Result<StatementResult> execUpdate(Database&, std::string_view) {
  return fail(Error("UPDATE statements are not supported yet"));
}

}  // namespace korvex
