#include "sql/stmt/sequence_ddl.h"

namespace korvex {

Result<StatementResult> execCreateSequence(Database&, std::string_view) {
  return fail(Error("CREATE SEQUENCE statements are not supported yet"));
}

Result<StatementResult> execAlterSequence(Database&, std::string_view) {
  return fail(Error("ALTER SEQUENCE statements are not supported yet"));
}

Result<StatementResult> execDropSequence(Database&, std::string_view) {
  return fail(Error("DROP SEQUENCE statements are not supported yet"));
}

}  // namespace korvex
