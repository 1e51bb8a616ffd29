// Fuzz target for the PostgreSQL token scanner and the passes built on it (libFuzzer entry point).
//
// Beyond not crashing, each answer is checked against properties that any correct answer has:
// tokens tile the text, each closed quoted token ends with its quote, every split statement is one
// statement when split again, the plain text is its own plain text, and substituting parameters
// turns each marker into exactly one literal holding the argument, opening no comment and
// changing no other literal.
//
// Unit tests include this file with KORVEX_PG_LEXER_FUZZ_NO_ENTRY defined and call
// checkPgLexerProperties on generated inputs, so sanitizer builds exercise it without clang.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/value.h"
#include "pg/pg_entry.h"
#include "pg/pg_lexer.h"

namespace korvex::fuzz {

namespace {

std::string checkTokens(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    PgToken token = pgNextToken(text, at);
    if (token.text.empty() || token.text.data() != text.data() + at) return "tokens: do not tile the text";
    at += token.text.size();
    if (at > text.size()) return "tokens: run past the end";
    if (!token.closed && at != text.size()) return "tokens: an open token ends before the text";
    char close = '\0';
    if (token.kind == PgTokenKind::String || token.kind == PgTokenKind::EscapeString) close = '\'';
    if (token.kind == PgTokenKind::QuotedName) close = '"';
    if (token.kind == PgTokenKind::DollarString) close = '$';
    if (token.closed && close != '\0' && (token.text.size() < 2 || token.text.back() != close)) {
      return "tokens: a closed quoted token does not end with its quote";
    }
    if (token.kind == PgTokenKind::String || token.kind == PgTokenKind::DollarString) {
      Result<std::string> value = pgLiteralValue(token);
      if (token.closed != value.has_value()) return "literal value: readable exactly when closed";
    } else if (token.kind == PgTokenKind::EscapeString) {
      (void)pgLiteralValue(token);
    }
  }
  return {};
}

std::string checkSplit(std::string_view text) {
  for (const std::string& statement : pgSplitStatements(text)) {
    if (statement.empty()) return "split: an empty statement";
    std::vector<std::string> again = pgSplitStatements(statement);
    if (again.size() != 1 || again[0] != statement) return "split: a statement splits again";
  }
  return {};
}

// The comments and the literal values of a text, in order; each marker counts as a literal
// holding `marker` (when given).
std::vector<std::string> literalsAndComments(std::string_view text, const std::string* marker) {
  std::vector<std::string> out;
  pgForEachToken(text, [&](const PgToken& t) {
    if (t.kind == PgTokenKind::LineComment || t.kind == PgTokenKind::BlockComment) {
      out.push_back("comment");
    } else if (t.kind == PgTokenKind::String || t.kind == PgTokenKind::DollarString ||
               t.kind == PgTokenKind::EscapeString) {
      Result<std::string> value = pgLiteralValue(t);
      out.push_back(value ? "'" + *value : "?");
    } else if (t.kind == PgTokenKind::Param && marker != nullptr) {
      out.push_back("'" + *marker);
    } else if (t.kind == PgTokenKind::Param) {
      out.push_back("param");
    }
  });
  return out;
}

std::string checkPlainAndParams(std::string_view text) {
  Result<std::string> plain = pgPlainText(text);
  if (!plain) return {};
  if (!plain->empty() && (plain->front() == ' ' || plain->back() == ' ')) return "plain text: not trimmed";
  Result<std::string> again = pgPlainText(*plain);
  if (!again || *again != *plain) return "plain text: not its own plain text";
  bool quotedLeft = false;
  pgForEachToken(*plain, [&](const PgToken& t) {
    quotedLeft = quotedLeft || t.kind == PgTokenKind::EscapeString || t.kind == PgTokenKind::DollarString;
  });
  if (quotedLeft) return "plain text: an E or dollar literal is left";

  // Every argument is the whole text, so it holds every quote and comment opener the text has.
  size_t markers = pgCountParams(*plain);
  if (markers == 0 || markers > 8) return {};
  std::string argument(text);
  Result<std::string> substituted = pgReplaceParams(*plain, PgArgs(markers, Value(argument)));
  if (!substituted) {
    // Only a marker numbered 0 has no argument.
    if (substituted.error().message().starts_with("parameter $0 ")) return {};
    return "parameters: substitution failed with every argument bound";
  }
  if (literalsAndComments(*substituted, nullptr) != literalsAndComments(*plain, &argument)) {
    return "parameters: a value is not one literal, or the literals around it changed";
  }
  Result<std::string> negative = pgReplaceParams(*plain, PgArgs(markers, Value(int64_t{-1})));
  if (!negative) return "parameters: a number failed where a text did not";
  std::vector<std::string> before = literalsAndComments(*plain, nullptr);
  std::erase(before, "param");
  if (literalsAndComments(*negative, nullptr) != before) return "parameters: a number changed the literals or comments";
  return {};
}

}  // namespace

// Empty when every property held for this input, else what failed.
std::string checkPgLexerProperties(std::string_view text) {
  std::string failure = checkTokens(text);
  if (failure.empty()) failure = checkSplit(text);
  if (failure.empty()) failure = checkPlainAndParams(text);
  return failure;
}

}  // namespace korvex::fuzz

#ifndef KORVEX_PG_LEXER_FUZZ_NO_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string failure =
      korvex::fuzz::checkPgLexerProperties(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!failure.empty()) {
    std::fprintf(stderr, "pg lexer property failed: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
#endif
