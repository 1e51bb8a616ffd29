// The PostgreSQL statement entry: the one way PostgreSQL-flavoured SQL reaches the SQL layer.
//
// It takes one statement, normalises its text (comments removed, white space collapsed,
// identifier double quotes removed so names keep the case they were written in), answers
// transaction and COMMENT ON statements itself, substitutes $n parameters and hands the statement
// to the dispatcher.
//
// The entry is stateless: it opens no transaction and takes no lock. Callers with an SQL session
// have already answered BEGIN, COMMIT and ROLLBACK there, and writers outside a session hold the
// write gate; a transaction statement that still arrives here is answered as a no-op, and a
// ROLLBACK with a notice that nothing is undone.
//
// Parameters become SQL literals of the PostgreSQL flavour, whose quoting rule every later stage
// shares (a doubled quote stays inside a literal, a backslash is an ordinary byte): a text is put
// between single quotes with each single quote doubled, so no argument can end its literal or add
// SQL of its own, whatever quotes or backslashes it holds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/value.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;
class StatementDispatcher;
struct ReadView;

// The values of a statement's $1, $2, … markers, in order: what a wire-protocol Bind or a JSON
// request body carries (null, integers, floats, booleans, texts).
using PgArgs = std::vector<Value>;

// The normaliser's answers for the two kinds of transaction statement it recognises.
inline constexpr std::string_view kPgTxNoop = "__TX_NOOP__";
inline constexpr std::string_view kPgTxRollbackUnsupported = "__TX_ROLLBACK_UNSUPPORTED__";

// Runs one statement. `view` (nullptr: committed data only) is passed on to the dispatcher, which
// gives it to the SELECT executor. Results the entry gives itself are exec results with
// "affected" 0 and a "notice": "transaction no-op" (BEGIN, COMMIT, SAVEPOINT, RELEASE SAVEPOINT),
// the rollback notice with "warning" "rollback_unsupported" (ROLLBACK, ROLLBACK TO …), "comment
// ignored" (COMMENT ON …) and "table did not exist" (DROP TABLE … IF EXISTS of a missing table).
Result<StatementResult> ExecSQLWithArgsView(const StatementDispatcher& dispatcher, Database& db, std::string_view sql,
                                            const PgArgs& args, const ReadView* view);
Result<StatementResult> ExecSQLWithArgs(const StatementDispatcher& dispatcher, Database& db, std::string_view sql,
                                        const PgArgs& args);

// The statement as later stages read it: comments removed, every run of white space between
// tokens one blank, E'…' and $tag$…$tag$ literals rewritten as standard '…' literals holding the
// same value, and trailing semicolons and white space dropped. Fails for a comment, literal or
// quoted name left open, and for an E'…' escape that makes no valid text.
Result<std::string> pgPlainText(std::string_view sql);

// Every "quoted name" loses its quotes, a doubled double quote inside it becoming one double
// quote character; literals, comments and every other token are copied unchanged.
std::string pgStripIdentifierQuotes(std::string_view text);

// Replaces every $n marker token (a $ followed by decimal digits, all of them the number; never
// one inside a literal, a quoted name or a comment) by pgFormatArg of argument n, in one pass: substituted text is never scanned again.
// A marker numbered 0 or beyond the arguments (also when there are none, so that an unbound
// marker never reaches a statement as text) fails the call with "parameter $<n> out of range (have <count> args)", naming the last such
// marker (a number beyond the 64-bit range counts as the largest 64-bit integer).
Result<std::string> pgReplaceParams(std::string_view text, const PgArgs& args);

// One value as an SQL literal: NULL; integers in decimal; true or false; a finite float in the
// shortest plain decimal that reads back to it (never an exponent); a text between single quotes
// with every single quote doubled. A float that is not finite is written as quoted text ('NaN',
// '+Inf', '-Inf'), since bare it would read as a column name.
std::string pgFormatArg(const Value& value);

// Appends pgFormatArg of a value to a statement being built, with a blank first where the value
// would otherwise run together with the text before it: a minus sign before a negative number
// ("5--1" opens a comment) or a quote before a text literal (two literals would become one).
void pgAppendArg(std::string& out, const Value& value);

// The text trimmed, with EXTRACT calls rewritten and trailing semicolons removed; kPgTxNoop or
// kPgTxRollbackUnsupported for the transaction statements it recognises. DROP TABLE IF EXISTS
// stays whole: the common executor reads IF EXISTS and every name of the list itself.
std::string pgNormalizeSQL(std::string_view text);

// EXTRACT(field FROM source) becomes EXTRACT('FIELD', source), the call form the expression
// engine evaluates; calls inside literals, and calls without FROM, stay as written.
std::string rewriteExtractCalls(std::string_view text);

// Whether an error is the engine's "table already exists" value, also wrapped, or its "table does
// not exist" value itself (a wrapped one arose in some other step, not from the table missing).
bool isTableExistsError(const Error& err);
bool isNoSuchTableError(const Error& err);

}  // namespace korvex
