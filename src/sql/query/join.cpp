#include "sql/query/join.h"

namespace korvex {

Result<StatementResult> execJoin(Database&, const ParsedSelect&, const VirtualTable*, const VirtualTable*) {
  return fail(Error("joins are not supported yet"));
}

Result<StatementResult> execMultiJoin(Database&, const ParsedSelect&, const VirtualTables*) {
  return fail(Error("joins are not supported yet"));
}

}  // namespace korvex
