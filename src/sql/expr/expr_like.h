// The compiled form of one LIKE pattern, shared by the expression engine and the WHERE engine,
// which read a pattern by different rules (LikeRules).
//
// Matching never backtracks: a pattern without '_' (and, for the expression rules, matched with
// its letter case) is matched by searching its literal pieces in order, and every other pattern
// by RE2, which runs in time linear in the text. Compile once per pattern, match many texts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace korvex {

enum class LikeRules : uint8_t {
  // Expressions: '_' is one character (a code point; every byte that is not valid UTF-8 counts as
  // one U+FFFD), '%' any run of characters without a line break; optionally case-insensitive.
  // A pattern that is not valid UTF-8 matches nothing.
  Characters,
  // WHERE conditions: text, pattern and escape compared in Unicode lower case, byte by byte: '_'
  // is one UTF-8 character, '%' any run of bytes, line breaks included.
  LoweredBytes,
};

class LikeMatcher {
 public:
  // `esc` (which may be several characters, or none) makes the character after it literal; a
  // pattern that ends in its escape matches nothing. `ci` applies to LikeRules::Characters.
  LikeMatcher(std::string_view pattern, std::string_view esc, LikeRules rules, bool ci = false);
  ~LikeMatcher();
  LikeMatcher(const LikeMatcher&) = delete;
  LikeMatcher& operator=(const LikeMatcher&) = delete;

  bool match(std::string_view text) const;

 private:
  bool matchPieces(std::string_view text) const;

  enum class Mode : uint8_t { Never, Pieces, Regex };
  Mode mode_ = Mode::Never;
  LikeRules rules_;
  // Pieces mode: the non-empty literal texts between '%'s, and whether the pattern starts / ends
  // with '%'.
  std::vector<std::string> pieces_;
  bool leadingAny_ = false;
  bool trailingAny_ = false;
  std::unique_ptr<re2::RE2> re_;
};

}  // namespace korvex
