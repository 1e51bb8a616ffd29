// Tokens of scalar expressions (computed select items, SET and INSERT values, conditions that
// compare expressions).
//
// The lexer knows only twelve keywords; every other word, IN, LIKE and CAST included, is an
// identifier that the parser recognises by its upper-case text. A double-quoted text is a string
// literal, not a quoted name: the only quoted name is the backtick form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvex {

enum class TokType : uint8_t {
  End = 0,
  Ident = 1,
  Number = 2,
  String = 3,
  Punct = 4,     // ( ) , .
  Operator = 5,  // != <= >= || :: % * + - / < = >   (<> is produced as !=)
  Keyword = 6,   // IS OR AND END NOT THEN TRUE WHEN CASE ELSE NULL FALSE
};

struct Token {
  TokType typ = TokType::End;
  // String literal: content with doubled quotes reduced; backtick name: the text between the
  // backticks as written; word: as written; operator or punctuation: its characters; number: its
  // digits and periods; end token: empty.
  std::string val;
  // Upper-case form of val for identifiers and keywords; empty for every other kind.
  std::string upper;
};

// Lexes the whole text and appends the end token.
Result<std::vector<Token>> tokenize(std::string_view text);

}  // namespace korvex
