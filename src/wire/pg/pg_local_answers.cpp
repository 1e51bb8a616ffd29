/*
 * Recognizes statements the server answers itself without running them. SET, RESET and DISCARD get
 * only a command tag, SHOW gets one row from a fixed table of settings, and a few SELECTs of
 * session values (1, version, schema, database, user) get one row. pgLocalAnswer checks the
 * leading keyword first, then tokenizes the rest with localTokens, which gives up once there are
 * more tokens than any local answer has. selectAnswer matches the tokens against the patterns of
 * sessionValues plus an optional alias. nullopt means the statement is not answered here.
 */
#include "wire/pg/pg_local_answers.h"

#include <array>
#include <utility>
#include <vector>

#include "base/text/ascii.h"
#include "base/text/trim.h"

namespace korvex::pgwire {
namespace {

// ---- the statement as a list of tokens ----

struct LocalToken {
  // Only Word, Quoted, Number and Punct tokens can match a pattern; Other makes sure a statement
  // holding anything else matches nothing.
  enum class Kind { Word, Quoted, Number, Punct, Other };
  Kind kind;
  std::string_view text;  // Quoted: without its quotes, doubled quotes not yet undone
};

// Bytes at or above 0x80 count as letters, so a UTF-8 identifier is one word; '$' may continue a
// word but not start one.
bool localWordStart(char c) { return isAsciiLetter(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80; }
bool localWordPart(char c) { return localWordStart(c) || isAsciiDigit(c) || c == '$'; }

// The longest statement a local answer reads has this many tokens:
// SELECT pg_catalog . current_database ( ) AS name ;
constexpr size_t kLocalAnswerMaxTokens = 9;

// The tokens of a statement, comments left out; nullopt when a quote or comment never ends, or
// when there are more tokens than any local answer has (such a statement is no local answer, and
// a long INSERT is not read to its end to find that out).
std::optional<std::vector<LocalToken>> localTokens(std::string_view s) {
  std::vector<LocalToken> out;
  size_t i = 0;
  while (i < s.size()) {
    // Tested before each token: once more than kLocalAnswerMaxTokens are held the scan stops with
    // nullopt, so a long statement is never read to its end.
    if (out.size() > kLocalAnswerMaxTokens) return std::nullopt;
    const char c = s[i];
    if (isAsciiSpace(c)) {
      ++i;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      // A -- comment runs to the end of the line, or to the end of the text when no newline
      // follows.
      const size_t eol = s.find('\n', i);
      i = eol == std::string_view::npos ? s.size() : eol + 1;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      int depth = 0;
      do {
        if (s.compare(i, 2, "/*") == 0) {
          ++depth;
          i += 2;
        } else if (s.compare(i, 2, "*/") == 0) {
          --depth;
          i += 2;
        } else {
          ++i;
        }
      } while (depth > 0 && i < s.size());
      if (depth > 0) return std::nullopt;
    } else if (c == '"') {
      size_t j = i + 1;
      for (;; ++j) {
        if (j >= s.size()) return std::nullopt;
        if (s[j] != '"') continue;
        // A doubled quote is stepped over and stays doubled in the token text; aliasName undoes
        // it.
        if (j + 1 < s.size() && s[j + 1] == '"') {
          ++j;
          continue;
        }
        break;
      }
      out.push_back({LocalToken::Kind::Quoted, s.substr(i + 1, j - i - 1)});
      i = j + 1;
    } else if (localWordStart(c)) {
      size_t j = i;
      while (j < s.size() && localWordPart(s[j])) ++j;
      out.push_back({LocalToken::Kind::Word, s.substr(i, j - i)});
      i = j;
    } else if (isAsciiDigit(c)) {
      // Only digits are taken, so "1.5" becomes Number, Punct, Number and matches no pattern.
      size_t j = i;
      while (j < s.size() && isAsciiDigit(s[j])) ++j;
      out.push_back({LocalToken::Kind::Number, s.substr(i, j - i)});
      i = j;
    } else if (c == '(' || c == ')' || c == '.' || c == ';' || c == ',') {
      out.push_back({LocalToken::Kind::Punct, s.substr(i, 1)});
      ++i;
    } else {
      // Literals, operators and the rest: none belongs to a local answer.
      out.push_back({LocalToken::Kind::Other, s.substr(i, 1)});
      ++i;
    }
  }
  return out;
}

bool isWordToken(const LocalToken& t, std::string_view word) {
  return t.kind == LocalToken::Kind::Word && equalFoldAscii(t.text, word);
}

// ---- SELECT <one of the session values> [[AS] alias] ----

struct SessionValue {
  std::string_view column;
  std::vector<std::string_view> pattern;  // tokens after SELECT, words without case
};

enum class SessionValueKind { One, Version, Schema, Database, User };

const std::vector<std::pair<SessionValueKind, SessionValue>>& sessionValues() {
  // Several spellings share one kind and column name: version() and pg_catalog.version() both
  // answer in column "version", and current_catalog answers as current_database.
  static const std::vector<std::pair<SessionValueKind, SessionValue>> values = {
      {SessionValueKind::One, {"?column?", {"1"}}},
      {SessionValueKind::Version, {"version", {"version", "(", ")"}}},
      {SessionValueKind::Version, {"version", {"pg_catalog", ".", "version", "(", ")"}}},
      {SessionValueKind::Schema, {"current_schema", {"current_schema"}}},
      {SessionValueKind::Schema, {"current_schema", {"current_schema", "(", ")"}}},
      {SessionValueKind::Schema, {"current_schema", {"pg_catalog", ".", "current_schema", "(", ")"}}},
      {SessionValueKind::Database, {"current_database", {"current_database", "(", ")"}}},
      {SessionValueKind::Database, {"current_database", {"pg_catalog", ".", "current_database", "(", ")"}}},
      {SessionValueKind::Database, {"current_database", {"current_catalog"}}},
      {SessionValueKind::User, {"current_user", {"current_user"}}},
      {SessionValueKind::User, {"current_user", {"session_user"}}},
      {SessionValueKind::User, {"current_user", {"user"}}},
  };
  return values;
}

bool tokenMatches(const LocalToken& t, std::string_view want) {
  // Punctuation and numbers must match exactly and words match without case; a quoted token never
  // matches a pattern word.
  if (t.kind == LocalToken::Kind::Punct || t.kind == LocalToken::Kind::Number) return t.text == want;
  return isWordToken(t, want);
}

// Words that end a select list rather than name its column.
bool isClauseWord(const LocalToken& t) {
  static constexpr std::array<std::string_view, 14> words = {"FROM",  "WHERE",  "GROUP",  "HAVING", "ORDER",
                                                            "LIMIT", "OFFSET", "UNION",  "EXCEPT", "INTERSECT",
                                                            "INTO",  "FETCH",  "WINDOW", "FOR"};
  for (std::string_view w : words) {
    if (isWordToken(t, w)) return true;
  }
  return false;
}

// The column name an alias gives: an unquoted name in lower case, a quoted one as written.
std::string aliasName(const LocalToken& t) {
  if (t.kind == LocalToken::Kind::Word) return toAsciiLower(t.text);
  std::string out;
  for (size_t i = 0; i < t.text.size(); ++i) {
    out.push_back(t.text[i]);
    // Skips the second quote of each pair, so the token text a""b gives a"b.
    if (t.text[i] == '"') ++i;  // a doubled quote stands for one
  }
  return out;
}

std::optional<PgLocalAnswer> selectAnswer(const std::vector<LocalToken>& tokens, const PgLocalContext& context) {
  if (tokens.empty() || !isWordToken(tokens[0], "SELECT")) return std::nullopt;
  size_t end = tokens.size();
  // One trailing ';' is ignored, as long as it is not the only token after SELECT.
  if (end > 1 && tokens[end - 1].text == ";" && tokens[end - 1].kind == LocalToken::Kind::Punct) --end;
  for (const auto& [which, value] : sessionValues()) {
    // after is the index just past the pattern; for "SELECT version ( )" it is 4.
    const size_t after = 1 + value.pattern.size();
    if (after > end) continue;
    bool same = true;
    for (size_t k = 0; k < value.pattern.size() && same; ++k) same = tokenMatches(tokens[1 + k], value.pattern[k]);
    if (!same) continue;

    std::string column(value.column);
    size_t rest = after;
    // After the pattern, the only tokens allowed are an optional AS and one alias ending the
    // statement. "SELECT 1 AS one" answers in column "one", while "SELECT 1 FROM t" or "SELECT 1
    // AS" skips this pattern and tries the next.
    const bool as = rest < end && isWordToken(tokens[rest], "AS");
    if (as) ++rest;
    if (rest < end) {
      const LocalToken& alias = tokens[rest];
      const bool nameToken = alias.kind == LocalToken::Kind::Quoted ||
                             (alias.kind == LocalToken::Kind::Word && !isClauseWord(alias));
      if (!nameToken || rest + 1 != end) continue;
      column = aliasName(alias);
    } else if (as) {
      continue;
    }

    PgLocalAnswer answer{PgLocalAnswer::Kind::Row, "", std::move(column), ""};
    switch (which) {
      case SessionValueKind::One: answer.value = "1"; break;
      case SessionValueKind::Version: answer.value = kPgVersionText; break;
      case SessionValueKind::Schema: answer.value = "public"; break;
      case SessionValueKind::Database: answer.value = context.database; break;
      // A connection with no user gets a fixed name.
      case SessionValueKind::User: answer.value = context.user.empty() ? std::string("korvex") : std::string(context.user); break;
    }
    return answer;
  }
  return std::nullopt;
}

// ---- SHOW <setting> ----

PgLocalAnswer showAnswer(std::string_view trimmed) {
  // substr(5) drops "SHOW ", which pgLocalAnswer already checked; the rest is lowercased, trimmed
  // and stripped of one ';'. A setting missing from the table still gets a row named after it,
  // with pgShowValue's empty value.
  std::string name = toAsciiLower(trimmed.substr(5));
  std::string_view setting = trimWhiteSpace(name);
  if (setting.ends_with(';')) setting.remove_suffix(1);
  // The three-word form answers under the setting name transaction_isolation.
  if (setting == "transaction isolation level") {
    return {PgLocalAnswer::Kind::Row, "", "transaction_isolation", std::string(pgShowValue("transaction_isolation"))};
  }
  return {PgLocalAnswer::Kind::Row, "", std::string(setting), std::string(pgShowValue(setting))};
}

PgLocalAnswer commandAnswer(std::string_view tag) { return {PgLocalAnswer::Kind::Command, std::string(tag), "", ""}; }

}  // namespace

std::optional<PgLocalAnswer> pgLocalAnswer(std::string_view sql, const PgLocalContext& context) {
  std::string_view trimmed = trimWhiteSpace(sql);
  std::string_view body = trimmed;
  if (body.ends_with(';')) body = trimWhiteSpace(body.substr(0, body.size() - 1));
  // Settings take any value after their keyword: the first word decides.
  const std::string upper = toAsciiUpper(body.substr(0, std::min<size_t>(body.size(), 8)));
  if (upper.starts_with("SET ")) {
    // A SET whose text contains TRANSACTION ISOLATION LEVEL anywhere is not answered here; every
    // other SET gets the tag SET alone.
    if (findFoldAscii(body, "TRANSACTION ISOLATION LEVEL") != std::string_view::npos) return std::nullopt;
    return commandAnswer("SET");
  }
  if (upper.starts_with("RESET ")) return commandAnswer("RESET");
  if (upper.starts_with("DISCARD ")) return commandAnswer("DISCARD ALL");
  // showAnswer gets the trimmed text with its ';' still on and strips it itself.
  if (upper.starts_with("SHOW ")) return showAnswer(trimmed);
  std::optional<std::vector<LocalToken>> tokens = localTokens(body);
  if (!tokens) return std::nullopt;
  // Text that holds only whitespace and comments gets a default-constructed answer.
  if (tokens->empty()) return PgLocalAnswer{};
  return selectAnswer(*tokens, context);
}

// An exact, case-sensitive linear lookup, so callers pass lowercase names; an unknown name gives
// an empty view.
std::string_view pgShowValue(std::string_view setting) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> settings = {{
      {"timezone", "UTC"},
      {"datestyle", "ISO, MDY"},
      {"search_path", "\"$user\", public"},
      {"server_version", kPgServerVersion},
      {"client_encoding", "UTF8"},
      {"server_encoding", "UTF8"},
      {"transaction_isolation", "read committed"},
      {"standard_conforming_strings", "on"},
  }};
  for (const auto& [name, value] : settings) {
    if (name == setting) return value;
  }
  return {};
}

// Keeps what follows the last '/' or '\' and drops a ".kvx" suffix: "data/shop.kvx" displays as
// "shop".
std::string_view pgDisplayDBName(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.ends_with(".kvx")) name.remove_suffix(4);
  return name;
}

}  // namespace korvex::pgwire
