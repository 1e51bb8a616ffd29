// The compiled form of one LIKE pattern.
//
// Matching never backtracks: a case-sensitive pattern without '_' is matched by searching its
// literal pieces in order (each '%' may not span a line break), and every other pattern by RE2,
// which runs in time linear in the text. Compile once per pattern, match many texts.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace korvex {

class LikeMatcher {
 public:
  LikeMatcher(std::string_view pattern, bool ci, std::string_view esc);
  ~LikeMatcher();
  LikeMatcher(const LikeMatcher&) = delete;
  LikeMatcher& operator=(const LikeMatcher&) = delete;

  bool match(std::string_view text) const;

 private:
  bool matchPieces(std::string_view text) const;

  enum class Mode : uint8_t { Never, Pieces, Regex };
  Mode mode_ = Mode::Never;
  // Pieces mode: the literal texts between '%'s, and whether the pattern starts / ends with '%'.
  std::vector<std::string> pieces_;
  bool leadingAny_ = false;
  bool trailingAny_ = false;
  std::unique_ptr<re2::RE2> re_;
};

}  // namespace korvex
