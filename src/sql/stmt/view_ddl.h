// CREATE [OR REPLACE] VIEW and DROP VIEW, over the stored views of view_store.h.
//
//   CREATE [OR REPLACE] VIEW [schema.]name AS <SELECT or WITH … SELECT>
//       The schema qualifier is dropped. The name may not begin with "__", "pg_" or
//       "information_schema", nor be a table's name, nor occur in the body. A column list before
//       AS is not accepted. The body runs once to prove it executes and to find its output
//       columns, except when it calls nextval or setval (directly or through another view): a
//       definition must not draw sequence values, so such a view is stored with its columns
//       unknown. Replacing rewrites the stored row in one operation, so a replacement that fails
//       leaves the old view whole.
//       Answer: "type" "exec", "created" the name as written, "view" true, "columns" the list.
//   DROP VIEW [IF EXISTS] [schema.]name
//       One view per statement: a list of names is refused. Other text after the name (CASCADE,
//       RESTRICT) is ignored.
//       Answer: "type" "exec", "dropped" the stored name (the name as written when IF EXISTS
//       found nothing), "view" true.
//
// createView and dropView take the name and the body as separate values (the HTTP endpoints call
// them so), and never build statement text from them.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;

Result<StatementResult> execCreateView(Database& db, std::string_view stmt);
Result<StatementResult> execDropView(Database& db, std::string_view stmt);

struct CreateViewRequest {
  std::string name;  // a bare view name (no schema qualifier)
  std::string body;  // the SELECT; comments and one trailing ';' allowed
  bool orReplace = false;
};
Result<StatementResult> createView(Database& db, const CreateViewRequest& request);

// `name` is a bare view name.
Result<StatementResult> dropView(Database& db, std::string_view name, bool ifExists);

// A view name given on its own (an HTTP path or field): [schema.]name made of letters, digits and
// '_' and nothing else, trimmed; the bare name. `verb` ("CREATE VIEW", "DROP VIEW") begins the
// error texts.
Result<std::string> plainViewName(std::string_view text, std::string_view verb);

}  // namespace korvex
