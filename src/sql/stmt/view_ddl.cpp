/*
 * Parses CREATE [OR REPLACE] VIEW and DROP VIEW statements and carries them out on the stored view
 * rows. The exec functions read the prefix and the name, then hand a bare name, with the body or
 * the IF EXISTS flag, to createView or dropView. Those two hold the checks and the writes, so
 * callers passing separate values reach the same rules. createView normalises the body and refuses
 * reserved names, table clashes and self reference. It then makes sure the views table exists,
 * probes the body for its output columns, and inserts or replaces the row. dropView finds the view
 * in any letter case and deletes it by its stored name.
 */
#include "sql/stmt/view_ddl.h"

#include <optional>

#include "base/text/ascii.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "engine/database.h"
#include "sql/query/select_pipeline.h"
#include "sql/query/with_substitute.h"
#include "sql/stmt/view_store.h"
#include "sql/stmt/write_class.h"
#include "sql/text/sql_scan.h"

namespace korvex {
namespace {

// A view name as a statement writes it: a run of word bytes, and when a '.' follows, the run
// after it (the run before being a schema qualifier).
struct ViewNameRead {
  std::string_view qualifier;  // empty without a '.'
  std::string_view name;       // empty when nothing names the view
  std::string_view rest;       // the text after what was read
};
// Reads at most two word runs. "s.v AS …" gives qualifier s, name v and rest " AS …"; "s." gives
// qualifier s and an empty name. Text starting with '.' gives an empty name and leaves the dot in
// rest.
ViewNameRead viewDdlReadName(std::string_view text) {
  auto runEnd = [&](size_t from) {
    while (from < text.size() && isSqlWordByte(text[from])) ++from;
    return from;
  };
  const size_t first = runEnd(0);
  ViewNameRead out{{}, text.substr(0, first), text.substr(first)};
  if (first > 0 && first < text.size() && text[first] == '.') {
    const size_t second = runEnd(first + 1);
    out.qualifier = out.name;
    out.name = text.substr(first + 1, second - first - 1);
    out.rest = text.substr(second);
  }
  return out;
}

std::optional<std::string_view> viewDdlAfterPrefix(std::string_view text, std::string_view prefix) {
  if (!startsWithFoldAscii(text, prefix)) return std::nullopt;
  return trimWhiteSpace(text.substr(prefix.size()));
}

// The name is lower-cased first, so "PG_x" and "__X" are reserved as well.
bool viewDdlReservedName(std::string_view name) {
  const std::string lower = toAsciiLower(name);
  return lower.starts_with("__") || lower.starts_with("pg_") || lower.starts_with("information_schema");
}

Error viewDdlReservedError(std::string_view name) {
  return errorf("CREATE VIEW {}: this name prefix is reserved (system tables / catalog emulation)", name);
}

// The body as it will be stored and written into queries: comments gone (a "--" comment would
// swallow the parenthesis that closes the derived table), white space collapsed, one trailing ';'
// dropped, and a single complete statement.
Result<std::string> viewDdlNormalBody(std::string_view name, std::string_view body) {
  CommentFreeText bare = stripSQLComments(body);
  if (bare.unterminated) return fail(errorf("CREATE VIEW {}: unterminated /* comment in the body", name));
  std::string_view text = trimWhiteSpace(bare.text);
  // Only one ';' is dropped: "SELECT 1;;" keeps a ';' that the walk below finds, and the body is
  // refused.
  if (text.ends_with(';')) text = trimWhiteSpace(text.substr(0, text.size() - 1));
  std::string normal = collapseSQLWhitespace(text);
  // Six bytes are enough to test for SELECT or WITH; the rest of the body is not upper-cased here.
  const std::string upper = toAsciiUpper(std::string_view(normal).substr(0, 6));
  if (!upper.starts_with("SELECT") && !upper.starts_with("WITH")) {
    return fail(errorf("CREATE VIEW {}: the body must be a SELECT (or WITH ... SELECT)", name));
  }
  bool separated = false;
  walkTopLevel(normal, QuoteRule::Standard, [&](size_t i) -> size_t {
    // Any ';' outside quotes and parentheses means a second statement follows. Once one is seen,
    // the callback returns 0 instead of 1.
    separated = separated || normal[i] == ';';
    return separated ? 0 : 1;
  });
  if (separated || checkSQLBalance(normal) != SqlBalance::Balanced) {
    return fail(errorf("CREATE VIEW {}: the body must be one complete SELECT", name));
  }
  return normal;
}

bool viewDdlTableExists(Database& db, std::string_view name) {
  for (const std::string& table : db.tableNames()) {
    if (equalFoldAscii(table, name)) return true;
  }
  return false;
}

StatementResult viewDdlResult(std::string_view key, std::string_view name) {
  StatementResult result = StatementResult::execWithoutAffected();
  result.set(std::string(key), Value(name));
  result.set("view", Value(true));
  return result;
}

}  // namespace

Result<std::string> plainViewName(std::string_view text, std::string_view verb) {
  text = trimWhiteSpace(text);
  ViewNameRead read = viewDdlReadName(text);
  if (text.empty()) return fail(errorf("{}: view name expected", verb));
  // Anything left after the name is refused: "s.v" gives "v", while "v x" and "s." fail.
  if (read.name.empty() || !read.rest.empty()) {
    return fail(errorf("{}: {} is not a view name (letters, digits and _, optionally after a schema and a dot)",
                       verb, formatQ(text)));
  }
  return std::string(read.name);
}

Result<StatementResult> execCreateView(Database& db, std::string_view stmt) {
  std::string_view text = trimWhiteSpace(stmt);
  CreateViewRequest request;
  std::optional<std::string_view> rest = viewDdlAfterPrefix(text, "CREATE OR REPLACE VIEW");
  request.orReplace = rest.has_value();
  if (!rest) rest = viewDdlAfterPrefix(text, "CREATE VIEW");
  if (!rest) return fail(Error("malformed CREATE VIEW statement"));

  ViewNameRead read = viewDdlReadName(*rest);
  if (read.name.empty()) {
    if (!read.qualifier.empty()) {
      return fail(errorf("CREATE VIEW {}.: view name expected after schema qualifier", read.qualifier));
    }
    return fail(Error("CREATE VIEW: view name expected"));
  }
  request.name = std::string(read.name);
  if (viewDdlReservedName(request.name)) return fail(viewDdlReservedError(request.name));
  std::string_view afterName = trimWhiteSpace(read.rest);
  // The name must be followed by AS, a blank or newline, and at least one more byte. A column list
  // such as "(a) AS …" fails here, and so does "ASX".
  if (afterName.size() <= 2 || !startsWithFoldAscii(afterName, "AS") || !isBlankOrNewline(afterName[2])) {
    return fail(errorf("CREATE VIEW {}: expected AS SELECT ...", request.name));
  }
  // Skips AS and the one blank after it.
  request.body = std::string(trimWhiteSpace(afterName.substr(3)));
  return createView(db, request);
}

Result<StatementResult> createView(Database& db, const CreateViewRequest& request) {
  const std::string& name = request.name;
  // Checked again here because createView can be called without going through execCreateView.
  if (viewDdlReservedName(name)) return fail(viewDdlReservedError(name));
  KVX_ASSIGN(std::string body, viewDdlNormalBody(name, request.body));
  if (viewDdlTableExists(db, name)) return fail(errorf("CREATE VIEW {}: a table with this name already exists", name));
  // This is a whole-word match on upper-cased text. A view v whose body reads from v2 passes,
  // while one reading FROM v is refused.
  if (indexWholeWord(toAsciiUpper(body), toAsciiUpper(name)) >= 0) {
    return fail(errorf("CREATE VIEW {}: a view cannot reference itself (recursive views are not supported)", name));
  }
  KVX_TRY(ensureViewsTable(db));

  ViewDef view{name, body, std::nullopt};
  // The probe is skipped when the body could draw sequence values, directly or through views; the
  // columns then stay unknown and are stored as null.
  if (!callsSequenceWriterThroughViews(db, body)) {
    Result<StatementResult> probe = execSelectView(db, body, nullptr);
    if (!probe) return fail(wrap(fmt::format("CREATE VIEW {}: the body doesn't execute", name), probe.error()));
    if (const std::vector<std::string>* columns = probe->columns()) view.columns = *columns;
  }

  KVX_ASSIGN(std::vector<ViewDef> views, listViews(db));
  if (const ViewDef* existing = findView(views, name)) {
    if (!request.orReplace) {
      return fail(errorf("view {} already exists (use CREATE OR REPLACE VIEW to overwrite)", name));
    }
    // The row is replaced by the stored name, which was found in any letter case; the new row
    // takes the name's case as written now.
    if (Status replaced = replaceViewRow(db, existing->name, view); !replaced) {
      return fail(wrap(fmt::format("replacing view {}", name), replaced.error()));
    }
  } else if (Status saved = insertViewRow(db, view); !saved) {
    return fail(wrap(fmt::format("saving view {}", name), saved.error()));
  }
  StatementResult result = viewDdlResult("created", name);
  result.set("columns", view.columns.value_or(std::vector<std::string>{}));
  return result;
}

Result<StatementResult> execDropView(Database& db, std::string_view stmt) {
  std::string_view text = trimWhiteSpace(stmt);
  // The IF EXISTS prefix must be tried first: "DROP VIEW" also matches that text, and would then
  // read IF as the view name.
  bool ifExists = true;
  std::optional<std::string_view> rest = viewDdlAfterPrefix(text, "DROP VIEW IF EXISTS");
  if (!rest) {
    ifExists = false;
    rest = viewDdlAfterPrefix(text, "DROP VIEW");
  }
  if (!rest) return fail(Error("malformed DROP VIEW statement"));
  ViewNameRead read = viewDdlReadName(*rest);
  // "s." names nothing after its qualifier: the qualifier is taken as the name.
  std::string_view name = read.name.empty() ? read.qualifier : read.name;
  if (name.empty()) return fail(Error("DROP VIEW: view name expected"));
  // Only a comma after the name is refused; CASCADE or any other trailing text is not read.
  if (trimWhiteSpace(read.rest).starts_with(',')) {
    return fail(Error("DROP VIEW: one view per statement (drop the others separately)"));
  }
  return dropView(db, name, ifExists);
}

Result<StatementResult> dropView(Database& db, std::string_view name, bool ifExists) {
  KVX_ASSIGN(std::vector<ViewDef> views, listViews(db));
  const ViewDef* existing = findView(views, name);
  if (existing == nullptr) {
    // A missing view under IF EXISTS still succeeds, answering with the name as written.
    if (ifExists) return viewDdlResult("dropped", name);
    return fail(errorf("view {} does not exist", name));
  }
  if (Status deleted = deleteViewRows(db, existing->name); !deleted) {
    return fail(wrap(fmt::format("dropping view {}", name), deleted.error()));
  }
  return viewDdlResult("dropped", existing->name);
}

}  // namespace korvex
