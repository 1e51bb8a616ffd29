#include "sql/stmt/alter_table.h"

namespace korvex {

Result<StatementResult> execAlterTable(Database&, std::string_view) {
  return fail(Error("ALTER TABLE statements are not supported yet"));
}

}  // namespace korvex
