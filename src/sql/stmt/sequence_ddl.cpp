/*
 * Reads CREATE, ALTER and DROP SEQUENCE by matching prefixes and splitting blank-separated words
 * rather than by a grammar, then calls the database's sequence operations and wraps the outcome in
 * an exec result. Each executor strips its keyword prefix and an optional IF [NOT] EXISTS, takes
 * the first word as the name, and reads numbers from the clause text after it. A statement whose
 * prefix does not match leaves an empty rest, which ends in the "missing name" error.
 */
#include "sql/stmt/sequence_ddl.h"

#include <optional>
#include <string>
#include <vector>

#include "base/text/ascii.h"
#include "base/text/numbers.h"
#include "base/text/trim.h"
#include "engine/database.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

constexpr std::string_view kCreateSequence = "CREATE SEQUENCE";
constexpr std::string_view kAlterSequence = "ALTER SEQUENCE";
constexpr std::string_view kDropSequence = "DROP SEQUENCE";

// The text after `prefix` (upper case) when the text begins with it in any letter case, trimmed.
std::optional<std::string_view> seqAfterPrefix(std::string_view text, std::string_view prefix) {
  if (!startsWithFoldAscii(text, prefix)) return std::nullopt;
  return trimWhiteSpace(text.substr(prefix.size()));
}

std::string_view seqWithoutSemicolons(std::string_view word) { return trimRightBytes(word, ";"); }

// The first word of a statement's rest, as a sequence name.
struct SeqNameAndClauses {
  std::string name;
  std::string_view clauses;  // what follows the name
};
std::optional<SeqNameAndClauses> seqSplitName(std::string_view rest, bool dropSemicolons) {
  std::vector<std::string_view> words = splitBlankWords(rest);
  if (words.empty()) return std::nullopt;
  std::string_view first = words[0];
  // The offset is taken from the word's position inside `rest`, so this relies on splitBlankWords
  // returning views into `rest`; it is measured before semicolons are dropped, so for "s1; START
  // 5" the clauses begin after "s1;".
  const size_t end = static_cast<size_t>(first.data() - rest.data()) + first.size();
  if (dropSemicolons) first = seqWithoutSemicolons(first);
  return SeqNameAndClauses{std::string(stripQuotes(first)), rest.substr(end)};
}

// The integer word after position `at` of `text`, skipping the word at `at` and every following
// word that is one of `fillers`.
std::optional<int64_t> seqNumberAfter(std::string_view text, size_t at,
                                      std::initializer_list<std::string_view> fillers) {
  std::vector<std::string_view> words = splitBlankWords(text.substr(at));
  // Word 0 is the keyword itself, or the tail of a longer word when the match lies inside one. For
  // "START WITH 100" the words are START, WITH, 100: WITH is skipped and 100 is read.
  size_t i = 1;
  while (i < words.size()) {
    bool filler = false;
    for (std::string_view f : fillers) filler = filler || equalFoldAscii(words[i], f);
    if (!filler) break;
    ++i;
  }
  if (i >= words.size()) return std::nullopt;
  // A trailing semicolon is trimmed so "100;" parses; a word that is not an integer gives nullopt,
  // which callers turn into their fallback.
  return parseInt64Text(seqWithoutSemicolons(words[i]));
}

}  // namespace

int64_t seqClauseValue(std::string_view clauses, std::string_view keyword, int64_t fallback) {
  // Upper-casing ASCII keeps every byte at its place, so the offset found in the copy is valid in
  // `clauses`.
  size_t at = toAsciiUpper(clauses).find(keyword);
  if (at == std::string::npos) return fallback;
  return seqNumberAfter(clauses, at, {"WITH", "BY"}).value_or(fallback);
}

Result<StatementResult> execCreateSequence(Database& db, std::string_view stmt) {
  std::string_view rest = seqAfterPrefix(trimWhiteSpace(stmt), kCreateSequence).value_or("");
  bool ifNotExists = false;
  if (std::optional<std::string_view> after = seqAfterPrefix(rest, "IF NOT EXISTS")) {
    ifNotExists = true;
    rest = *after;
  }
  std::optional<SeqNameAndClauses> head = seqSplitName(rest, true);
  if (!head) return fail(Error("CREATE SEQUENCE: missing name"));
  const int64_t start = seqClauseValue(head->clauses, "START", 1);
  const int64_t increment = seqClauseValue(head->clauses, "INCREMENT", 1);
  StatementResult result = StatementResult::exec(0);
  if (Status created = db.CreateSequence(head->name, start, increment); !created) {
    // An existing sequence is recognised only by its message text; any other failure is returned
    // even with IF NOT EXISTS.
    if (ifNotExists && created.error().message().find("already exists") != std::string::npos) {
      result.set("notice", Value("sequence already exists"));
      return result;
    }
    return fail(created.error());
  }
  result.set("created", Value(head->name));
  return result;
}

Result<StatementResult> execAlterSequence(Database& db, std::string_view stmt) {
  std::string_view rest = seqAfterPrefix(trimWhiteSpace(stmt), kAlterSequence).value_or("");
  if (std::optional<std::string_view> after = seqAfterPrefix(rest, "IF EXISTS")) rest = *after;
  std::optional<SeqNameAndClauses> head = seqSplitName(rest, false);
  if (!head) return fail(Error("ALTER SEQUENCE: missing name"));
  StatementResult result = StatementResult::exec(0);
  size_t restart = toAsciiUpper(head->clauses).find("RESTART");
  if (restart == std::string::npos) {
    // Increments, bounds and the rest are not kept: say so rather than pretend.
    result.set("notice", Value("alter sequence ignored"));
    return result;
  }
  // The new value is the integer after RESTART and any WITH, passed on empty when none follows.
  KVX_TRY(db.sequences().RestartSequence(head->name, seqNumberAfter(head->clauses, restart, {"WITH"})));
  return result;
}

Result<StatementResult> execDropSequence(Database& db, std::string_view stmt) {
  std::string_view rest = seqAfterPrefix(trimWhiteSpace(stmt), kDropSequence).value_or("");
  bool ifExists = false;
  if (std::optional<std::string_view> after = seqAfterPrefix(rest, "IF EXISTS")) {
    ifExists = true;
    rest = *after;
  }
  std::optional<SeqNameAndClauses> head = seqSplitName(rest, true);
  if (!head) return fail(Error("DROP SEQUENCE: missing name"));
  // The IF EXISTS flag goes to the sequence store, which decides whether a missing name is an
  // error.
  KVX_TRY(db.sequences().DropSequence(head->name, ifExists));
  StatementResult result = StatementResult::exec(0);
  result.set("dropped", Value(head->name));
  return result;
}

}  // namespace korvex
