#include "pg/pg_entry.h"
#include "pg/pg_insert.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "base/gofmt.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "sql/stmt/dispatch.h"
#include "pg/pg_create_table.h"
#include "pg/pg_lexer.h"
#include "pg/pg_psql_statements.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {

namespace {

// Statements the entry and the normaliser compare whole are short; longer texts are upper-cased
// only this far for the prefix tests (a statement may be megabytes of INSERT values).
constexpr size_t kPgHeadBytes = 128;

constexpr std::array<std::string_view, 6> kPgTxNoopExact = {
    "BEGIN", "COMMIT", "BEGIN WORK", "COMMIT WORK", "BEGIN TRANSACTION", "COMMIT TRANSACTION"};
constexpr std::array<std::string_view, 3> kPgRollbackExact = {"ROLLBACK", "ROLLBACK WORK", "ROLLBACK TRANSACTION"};

constexpr std::string_view kPgRollbackNotice =
    "ROLLBACK is not supported — Korvex writes are persistent. Use a backup/restore for point-in-time recovery.";

// The upper-cased start of a trimmed text, and whether it is the whole text.
struct PgUpper {
  std::string text;
  bool whole = false;

  bool is(std::string_view s) const { return whole && text == s; }
  bool startsWith(std::string_view s) const { return std::string_view(text).starts_with(s); }
  template <size_t N>
  bool isOneOf(const std::array<std::string_view, N>& words) const {
    for (std::string_view w : words) {
      if (is(w)) return true;
    }
    return false;
  }
};

PgUpper pgUpper(std::string_view text) {
  std::string_view trimmed = trimWhiteSpace(text);
  PgUpper out;
  out.whole = trimmed.size() <= kPgHeadBytes;
  out.text = toUpperUnicode(trimmed.substr(0, kPgHeadBytes));
  return out;
}

std::string_view pgTrimSemicolons(std::string_view text) {
  text = trimWhiteSpace(text);
  while (text.ends_with(';')) text = trimWhiteSpace(text.substr(0, text.size() - 1));
  return text;
}

StatementResult pgNoticeResult(std::string_view notice) {
  StatementResult result = StatementResult::exec(0);
  result.set("notice", Value(notice));
  return result;
}

void pgAppendQuoted(std::string& out, std::string_view text) {
  out.push_back('\'');
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
}

}  // namespace

std::string pgStripIdentifierQuotes(std::string_view text) {
  if (text.find('"') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  pgForEachToken(text, [&](const PgToken& token) {
    if (token.kind != PgTokenKind::QuotedName) {
      out.append(token.text);
      return;
    }
    std::string_view body = token.text.substr(1, token.text.size() - (token.closed ? 2 : 1));
    for (size_t i = 0; i < body.size(); ++i) {
      out.push_back(body[i]);
      if (body[i] == '"' && i + 1 < body.size() && body[i + 1] == '"') ++i;
    }
  });
  return out;
}

Result<std::string> pgPlainText(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  size_t kept = 0;  // the output up to its last token that is not white space, a comment or ';'
  bool blank = false;
  std::optional<Error> failure;
  pgForEachToken(sql, [&](const PgToken& token) {
    if (failure) return;
    if (!token.closed) {
      failure = pgUnterminatedError(token);
      return;
    }
    if (pgIsBlankToken(token.kind)) {
      blank = !out.empty();
      return;
    }
    if (blank) out.push_back(' ');
    blank = false;
    if (token.kind == PgTokenKind::EscapeString || token.kind == PgTokenKind::DollarString) {
      // Later stages know only the standard literal; rewritten, the value cannot be misread.
      Result<std::string> value = pgLiteralValue(token);
      if (!value) {
        failure = value.error();
        return;
      }
      pgAppendQuoted(out, *value);
    } else {
      out.append(token.text);
    }
    if (!(token.kind == PgTokenKind::Symbol && token.text == ";")) kept = out.size();
  });
  if (failure) return fail(*failure);
  out.resize(kept);
  return out;
}

std::string pgFormatArg(const Value& value) {
  std::string out;
  switch (value.kind()) {
    case ValueKind::Null:
      return "NULL";
    case ValueKind::Int64:
      return std::to_string(value.int64());
    case ValueKind::Uint64:
      return std::to_string(value.uint64());
    case ValueKind::Bool:
      return value.boolean() ? "true" : "false";
    case ValueKind::Float64:
      if (std::isfinite(value.float64())) return formatFloatPlain(value.float64());
      pgAppendQuoted(out, formatFloatPlain(value.float64()));
      return out;
    case ValueKind::Text:
      pgAppendQuoted(out, value.text());
      return out;
  }
  return "NULL";
}

void pgAppendArg(std::string& out, const Value& value) {
  std::string text = pgFormatArg(value);
  if (!out.empty() && ((out.back() == '-' && text.front() == '-') || (isSqlQuoteByte(out.back()) && text.front() == '\''))) {
    out.push_back(' ');
  }
  out += text;
}

Result<std::string> pgReplaceParams(std::string_view text, const PgArgs& args) {
  // Every marker begins with '$'; a text without one is copied as it is.
  if (text.find('$') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::optional<int64_t> outOfRange;
  bool afterValue = false;
  pgForEachToken(text, [&](const PgToken& token) {
    // A value never runs together with what stands beside it: a quote next to its literal would
    // join the two into one literal, and a minus sign before a negative number would open a
    // comment.
    if (afterValue && out.back() == '\'' && isSqlQuoteByte(token.text.front())) out.push_back(' ');
    afterValue = false;
    if (token.kind != PgTokenKind::Param) {
      out.append(token.text);
      return;
    }
    int64_t n = pgParamNumber(token);
    if (n >= 1 && static_cast<uint64_t>(n) <= args.size()) {
      pgAppendArg(out, args[static_cast<size_t>(n - 1)]);
      afterValue = true;
    } else {
      out.append(token.text);
      outOfRange = n;
    }
  });
  if (outOfRange) return fail(errorf("parameter ${} out of range (have {} args)", *outOfRange, args.size()));
  return out;
}

std::string rewriteExtractCalls(std::string_view text) {
  constexpr std::string_view kWord = "EXTRACT";
  std::string s(text);
  size_t from = 0;
  while (from < s.size()) {
    // Scanning resumes outside any quoted run: just after a keyword or an opening parenthesis.
    ptrdiff_t at = findKeywordLiteral(std::string_view(s).substr(from), kWord);
    if (at < 0) break;
    size_t start = from + static_cast<size_t>(at);
    size_t open = start + kWord.size();
    if (open >= s.size() || s[open] != '(') {
      from = open;
      continue;
    }
    ptrdiff_t close = findMatchingParenLiteral(s, static_cast<ptrdiff_t>(open));
    if (close < 0) break;
    std::string_view inner = std::string_view(s).substr(open + 1, static_cast<size_t>(close) - open - 1);
    ptrdiff_t fromAt = findKeywordOutsideParens(toAsciiUpper(inner), "FROM");
    if (fromAt < 0) {
      from = open + 1;
      continue;
    }
    std::string call = "EXTRACT(";
    pgAppendQuoted(call, toUpperUnicode(trimWhiteSpace(inner.substr(0, static_cast<size_t>(fromAt)))));
    call += ", ";
    call += trimWhiteSpace(inner.substr(static_cast<size_t>(fromAt) + 4));
    call += ")";
    s.replace(start, static_cast<size_t>(close) + 1 - start, call);
    // The source may hold an EXTRACT of its own.
    from = start + kWord.size() + 1;
  }
  return s;
}

std::string pgNormalizeSQL(std::string_view text) {
  // Only a text that names EXTRACT somewhere is rewritten (and so copied) first.
  std::string_view s = trimWhiteSpace(text);
  std::string rewritten;
  if (findFoldAscii(s, "EXTRACT") != std::string_view::npos) {
    rewritten = rewriteExtractCalls(s);
    s = rewritten;
  }
  s = pgTrimSemicolons(s);
  PgUpper upper = pgUpper(s);
  if (upper.isOneOf(kPgTxNoopExact)) return std::string(kPgTxNoop);
  if (upper.isOneOf(kPgRollbackExact)) return std::string(kPgTxRollbackUnsupported);
  if (upper.startsWith("SAVEPOINT ") || upper.startsWith("RELEASE SAVEPOINT ")) return std::string(kPgTxNoop);
  if (upper.startsWith("ROLLBACK TO ")) return std::string(kPgTxRollbackUnsupported);
  // CREATE TABLE goes to the dispatcher as it stands; only the IF NOT EXISTS marking of the
  // PostgreSQL CREATE TABLE translation would change it, and that translation reads the text
  // before this normalisation.
  return std::string(s);
}

bool isTableExistsError(const Error& err) { return err.is(Code::TableExists); }

bool isNoSuchTableError(const Error& err) { return err.code() == Code::TableNotFound; }

Result<StatementResult> ExecSQLWithArgsView(const StatementDispatcher& dispatcher, Database& db, std::string_view sql,
                                            const PgArgs& args, const ReadView* view) {
  KVX_ASSIGN(std::string plain, pgPlainText(sql));
  std::string q = pgStripIdentifierQuotes(plain);
  PgUpper upperQ = pgUpper(q);
  if (upperQ.isOneOf(kPgTxNoopExact)) return pgNoticeResult("transaction no-op");

  // INSERT runs through its PostgreSQL translation, which substitutes the parameters itself; CREATE
  // TABLE through its own, as written (parameters have no place in it).
  if (upperQ.startsWith("INSERT")) {
    dispatcher.countInsert();
    return execInsertPG(db, q, args);
  }

  KVX_ASSIGN(std::string p, pgReplaceParams(q, args));
  std::string n = pgNormalizeSQL(p);
  if (n == kPgTxNoop) return pgNoticeResult("transaction no-op");
  if (n == kPgTxRollbackUnsupported) {
    StatementResult result = pgNoticeResult(kPgRollbackNotice);
    result.set("warning", Value("rollback_unsupported"));
    return result;
  }
  PgUpper upperN = pgUpper(n);
  if (upperN.startsWith("COMMENT ON")) return pgNoticeResult("comment ignored");
  // psql's descriptions of a table read features the engine has none of through forms the catalog
  // does not read; they are answered by equivalent statements.
  if (std::optional<std::string> equivalent = psqlStatementEquivalent(n)) {
    return dispatcher.execSQLView(db, *equivalent, view);
  }
  if (upperN.startsWith("CREATE TABLE") || upperQ.startsWith("CREATE TABLE")) {
    bool ifNotExists = pgNormalizeCreateTable(p).starts_with(kPgCreateIfNotExistsPrefix);
    // The translation reads names with their quotes, so that a quoted name stays one name.
    return execCreateTablePG(db, plain, ifNotExists);
  }
  if (upperN.startsWith("DROP INDEX")) return dispatcher.execSQLView(db, q, view);
  return dispatcher.execSQLView(db, n, view);
}

Result<StatementResult> ExecSQLWithArgs(const StatementDispatcher& dispatcher, Database& db, std::string_view sql,
                                        const PgArgs& args) {
  return ExecSQLWithArgsView(dispatcher, db, sql, args, nullptr);
}

}  // namespace korvex
