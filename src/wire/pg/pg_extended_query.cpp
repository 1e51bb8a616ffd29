#include <algorithm>

#include <fmt/format.h>

#include "base/text/quote.h"
#include "pg/pg_lexer.h"
#include "service/statements.h"
#include "sql/stmt/write_class.h"
#include "sql/text/sql_scan.h"
#include "wire/pg/pg_bind_args.h"
#include "wire/pg/pg_query_handlers.h"

namespace korvex::pgwire {
namespace {

void refuseMessage(PgConn& conn, PgQueryState& state, const PgWireError& error) {
  conn.sendError(error.code, error.message);
  state.skipUntilSync = true;
}

std::string preparedStatementLabel(std::string_view name) {
  return name.empty() ? std::string("unnamed prepared statement") : fmt::format("prepared statement {}", formatQ(name));
}

std::string portalLabel(std::string_view name) {
  return name.empty() ? std::string("unnamed portal") : fmt::format("portal {}", formatQ(name));
}

// A result format list names one format for all columns or one per column.
PgResult<void> checkResultFormats(const std::vector<int16_t>& formats, size_t columns) {
  if (formats.size() <= 1 || formats.size() == columns) return {};
  return pgFail(std::string(kPgProtocolViolation),
                fmt::format("bind message has {} result formats but query has {} columns", formats.size(), columns));
}

// The verbs of statements that only read and return rows, whose columns a Describe of the
// statement can learn by running it with every parameter NULL. `reading` is the statement as
// pgStatementReading gives it: a sequence draw beside a $$ body is a write, and is not run.
bool returnsRowsWithoutWriting(std::string_view reading) {
  const std::string verb = commandVerb(reading);
  static constexpr std::string_view verbs[] = {"SELECT", "WITH", "VALUES", "TABLE", "SHOW", "EXPLAIN"};
  return std::find(std::begin(verbs), std::end(verbs), verb) != std::end(verbs) &&
         classifyWrite(reading) == WriteClass::Read;
}

// The rows a prepared statement returns, before any parameter is bound: nullopt when it returns
// none. Column types are not known before the rows are, so every column is announced as text,
// which every value reads correctly as; a Describe of the bound portal gives the exact types.
PgResult<std::optional<std::vector<PgColumn>>> describeStatementRows(PgConn& conn, PgQueryState& state,
                                                                     const PgStatement& stmt) {
  const std::string& sql = stmt.text->sql;
  const std::string reading = pgStatementReading(sql);
  std::optional<PgAnswer> answer = stmt.text->local;
  if (!answer && returnsRowsWithoutWriting(reading)) {
    answer = pgRunPrepared(conn, state, *stmt.text, PgArgs(pgCountParams(sql)));
  }
  if (answer) {
    if (answer->kind == PgAnswer::Kind::Error) return std::unexpected(answer->error);
    if (answer->kind != PgAnswer::Kind::Rows) return std::nullopt;
    std::vector<PgColumn> columns = std::move(answer->columns);
    for (PgColumn& c : columns) c.typeOID = kPgOidText;
    return columns;
  }
  if (findKeywordLiteral(reading, "RETURNING") >= 0) {
    return pgFail("0A000",
                  "the rows of a statement with RETURNING are known only when it runs: describe the portal instead");
  }
  return std::nullopt;
}

// The types of a statement's parameters: as declared, text where the client left them open.
std::vector<uint32_t> statementParameterTypes(const PgStatement& stmt) {
  std::vector<uint32_t> types(std::max(pgCountParams(stmt.text->sql), stmt.paramTypes.size()), kPgOidText);
  for (size_t i = 0; i < stmt.paramTypes.size(); ++i) {
    if (stmt.paramTypes[i] != 0) types[i] = stmt.paramTypes[i];
  }
  return types;
}

// Whether rows can go out under the columns the client was given: the same number of columns,
// and every value of each readable as its announced type.
PgResult<void> checkDescribedShape(const std::vector<PgColumn>& described, const PgAnswer& answer) {
  bool fits = described.size() == answer.columns.size();
  for (size_t i = 0; fits && i < described.size(); ++i) {
    const uint32_t actual = answer.columns[i].typeOID;
    const WireColumnKind kind = actual == kPgOidInt8    ? WireColumnKind::Int
                                : actual == kPgOidFloat8 ? WireColumnKind::Float
                                                         : WireColumnKind::Other;
    fits = pgKindFitsType(kind, described[i].typeOID);
  }
  if (fits) return {};
  return pgFail("0A000", "the statement's rows no longer match the description sent earlier: describe the portal again");
}

}  // namespace

void pgHandleParse(PgConn& conn, PgQueryState& state, std::string_view body) {
  PgResult<PgParseMessage> msg = decodeParse(body);
  if (!msg) return refuseMessage(conn, state, msg.error());
  if (pgSplitStatements(msg->query).size() > 1) {
    return refuseMessage(conn, state, {"42601", "cannot insert multiple commands into a prepared statement"});
  }
  conn.stmts[msg->name] = PgStatement{pgPrepareText(conn, std::move(msg->query)), std::move(msg->paramTypes), std::nullopt};
  appendPgMessage(conn.stream.out(), '1', {});
}

void pgHandleBind(PgConn& conn, PgQueryState& state, std::string_view body) {
  PgResult<PgBindMessage> msg = decodeBind(body);
  if (!msg) return refuseMessage(conn, state, msg.error());
  auto stmt = conn.stmts.find(msg->statement);
  if (stmt == conn.stmts.end()) {
    return refuseMessage(conn, state, {"26000", preparedStatementLabel(msg->statement) + " does not exist"});
  }
  PgResult<PgArgs> args = pgBindArguments(*msg, stmt->second.paramTypes);
  if (!args) return refuseMessage(conn, state, args.error());
  PgPortal portal;
  portal.text = stmt->second.text;
  portal.args = std::move(*args);
  portal.resultFormats = std::move(msg->resultFormats);
  portal.described = stmt->second.described;
  conn.portals[msg->portal] = std::move(portal);
  appendPgMessage(conn.stream.out(), '2', {});
}

void pgHandleDescribe(PgConn& conn, PgQueryState& state, std::string_view body) {
  const PgTargetMessage msg = decodeTarget(body);
  std::string& out = conn.stream.out();
  if (msg.kind == 'S') {
    auto stmt = conn.stmts.find(msg.name);
    if (stmt == conn.stmts.end()) return refuseMessage(conn, state, {"26000", preparedStatementLabel(msg.name) + " does not exist"});
    auto rows = describeStatementRows(conn, state, stmt->second);
    if (!rows) return refuseMessage(conn, state, rows.error());
    stmt->second.described = *rows;
    appendParameterDescription(out, statementParameterTypes(stmt->second));
    if (*rows) {
      appendRowDescription(out, **rows, {});
    } else {
      appendPgMessage(out, 'n', {});
    }
    return;
  }
  if (msg.kind != 'P') {
    return refuseMessage(conn, state, {std::string(kPgProtocolViolation), fmt::format("invalid DESCRIBE message subtype {}", int(msg.kind))});
  }
  auto found = conn.portals.find(msg.name);
  if (found == conn.portals.end()) return refuseMessage(conn, state, {"34000", portalLabel(msg.name) + " does not exist"});
  PgPortal& portal = found->second;
  // The rows are described by running the statement; Execute then sends what this run produced.
  if (!portal.pending) {
    portal.pending = pgRunPrepared(conn, state, *portal.text, portal.args);
    portal.sent = 0;
  }
  const PgAnswer& answer = *portal.pending;
  if (answer.kind == PgAnswer::Kind::Error) {
    const PgWireError error = answer.error;
    portal.pending.reset();
    return refuseMessage(conn, state, error);
  }
  if (answer.kind != PgAnswer::Kind::Rows) {
    appendPgMessage(out, 'n', {});
    return;
  }
  if (auto formats = checkResultFormats(portal.resultFormats, answer.columns.size()); !formats) {
    portal.pending.reset();
    return refuseMessage(conn, state, formats.error());
  }
  portal.described = answer.columns;
  appendRowDescription(out, answer.columns, portal.resultFormats);
}

void pgHandleExecute(PgConn& conn, PgQueryState& state, std::string_view body) {
  const PgExecuteMessage msg = decodeExecute(body);
  auto found = conn.portals.find(msg.portal);
  if (found == conn.portals.end()) return refuseMessage(conn, state, {"34000", "portal does not exist"});
  PgPortal& portal = found->second;
  if (!portal.pending) {
    portal.pending = pgRunPrepared(conn, state, *portal.text, portal.args);
    portal.sent = 0;
  }
  PgAnswer& answer = *portal.pending;
  if (answer.kind != PgAnswer::Kind::Rows) {
    const bool failed = answer.kind == PgAnswer::Kind::Error;
    if (failed) {
      refuseMessage(conn, state, answer.error);
    } else {
      pgSendAnswer(conn, answer);
    }
    portal.pending.reset();
    return;
  }

  std::string& out = conn.stream.out();
  if (portal.sent == 0) {
    PgResult<void> shape = checkResultFormats(portal.resultFormats, answer.columns.size());
    if (shape && portal.described) shape = checkDescribedShape(*portal.described, answer);
    if (!shape) {
      portal.pending.reset();
      return refuseMessage(conn, state, shape.error());
    }
    // A client that described neither the portal nor its statement learns the columns here.
    if (!portal.described) appendRowDescription(out, answer.columns, portal.resultFormats);
  }
  const std::vector<PgColumn>& columns = portal.described ? *portal.described : answer.columns;
  const size_t remaining = answer.rows.size() - portal.sent;
  const size_t count = msg.maxRows > 0 ? std::min(remaining, static_cast<size_t>(msg.maxRows)) : remaining;
  for (size_t i = portal.sent; i < portal.sent + count; ++i) {
    appendDataRow(out, answer.rows[i], columns, portal.resultFormats);
  }
  portal.sent += count;
  if (portal.sent < answer.rows.size()) {
    appendPgMessage(out, 's', {});  // PortalSuspended: the next Execute goes on from here
    return;
  }
  appendCommandComplete(out, pgCommandTag(answer.verb, true, count, answer.affected));
  portal.pending.reset();
}

void pgHandleClose(PgConn& conn, PgQueryState&, std::string_view body) {
  const PgTargetMessage msg = decodeTarget(body);
  if (msg.kind == 'P') conn.portals.erase(msg.name);
  if (msg.kind == 'S') conn.stmts.erase(msg.name);
  appendPgMessage(conn.stream.out(), '3', {});
}

}  // namespace korvex::pgwire
