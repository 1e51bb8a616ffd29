#include "sql/expr_like.h"

#include <re2/re2.h>

#include <cstring>

#include "base/gofmt.h"
#include "sql/expr.h"

namespace korvex {
namespace {

bool likeIsSpecial(char c) { return std::strchr("\\.+*?()|[]{}^$", c) != nullptr && c != '\0'; }

bool likeValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    DecodedRune d = decodeRune(s, i);
    if (d.width == 1) return false;
    i += static_cast<size_t>(d.width);
  }
  return true;
}

// Each byte that is not part of valid UTF-8 becomes U+FFFD. The matcher's notion of a character
// is a code point with every invalid byte counting as one replacement character; RE2 does not
// match such bytes with '.', so texts are brought into that form first (the rare case).
std::string likeReplaceInvalid(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    DecodedRune d = decodeRune(s, i);
    if (d.width == 1) {
      appendRune(out, kRuneError);
    } else {
      out.append(s.substr(i, static_cast<size_t>(d.width)));
    }
    i += static_cast<size_t>(d.width);
  }
  return out;
}

bool likeHasNewline(std::string_view s) { return s.find('\n') != std::string_view::npos; }

}  // namespace

LikeMatcher::LikeMatcher(std::string_view pattern, bool ci, std::string_view esc) {
  // One pass builds both the regular expression and the '%'-separated literal pieces.
  std::string re = ci ? "(?i)^" : "^";
  std::vector<std::string> pieces(1);
  bool hasOne = false;  // a '_' outside escapes
  size_t i = 0;
  while (i < pattern.size()) {
    if (!esc.empty() && pattern.substr(i).starts_with(esc)) {
      i += esc.size();
      if (i >= pattern.size()) return;  // a trailing escape matches nothing
      char c = pattern[i++];
      if (likeIsSpecial(c)) re.push_back('\\');
      re.push_back(c);
      pieces.back().push_back(c);
      continue;
    }
    char c = pattern[i++];
    if (c == '%') {
      re += ".*";
      pieces.emplace_back();
    } else if (c == '_') {
      re.push_back('.');
      hasOne = true;
    } else {
      if (likeIsSpecial(c)) re.push_back('\\');
      re.push_back(c);
      pieces.back().push_back(c);
    }
  }
  re.push_back('$');

  // A pattern that is not valid UTF-8 is not a valid expression and matches nothing.
  if (!likeValidUtf8(pattern)) return;
  // A literal U+FFFD stands for any invalid byte of the text, which plain byte search cannot see.
  const bool hasReplacementChar = pattern.find("\xEF\xBF\xBD") != std::string_view::npos;
  if (!ci && !hasOne && !hasReplacementChar) {
    mode_ = Mode::Pieces;
    leadingAny_ = pieces.size() > 1 && pieces.front().empty();
    trailingAny_ = pieces.size() > 1 && pieces.back().empty();
    for (std::string& p : pieces) {
      if (!p.empty()) pieces_.push_back(std::move(p));
    }
    return;
  }
  RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_max_mem(int64_t{64} << 20);
  auto compiled = std::make_unique<RE2>(re, opts);
  if (!compiled->ok()) return;
  re_ = std::move(compiled);
  mode_ = Mode::Regex;
}

LikeMatcher::~LikeMatcher() = default;

bool LikeMatcher::match(std::string_view text) const {
  switch (mode_) {
    case Mode::Never:
      return false;
    case Mode::Pieces:
      return matchPieces(text);
    case Mode::Regex:
      if (likeValidUtf8(text)) return RE2::FullMatch(text, *re_);
      return RE2::FullMatch(likeReplaceInvalid(text), *re_);
  }
  return false;
}

// Literal pieces in order; what lies between them (and before the first / after the last when the
// pattern starts / ends with '%') is taken by a '%' and so may hold no line break. Taking each
// piece at its leftmost place is optimal: it leaves the most text for the rest.
bool LikeMatcher::matchPieces(std::string_view text) const {
  if (pieces_.empty()) {
    // "" matches only the empty text; "%", "%%"… anything without a line break.
    return (leadingAny_ || trailingAny_) ? !likeHasNewline(text) : text.empty();
  }
  size_t first = 0, last = pieces_.size();
  size_t pos = 0, end = text.size();
  if (!leadingAny_) {
    if (!text.starts_with(pieces_[0])) return false;
    pos = pieces_[0].size();
    first = 1;
  }
  if (!trailingAny_ && last > first) {
    const std::string& p = pieces_[last - 1];
    if (end - pos < p.size() || text.substr(end - p.size()) != p) return false;
    end -= p.size();
    --last;
  } else if (!trailingAny_) {
    // The one piece was anchored at the start and must also reach the end.
    return pos == end;
  }
  for (size_t k = first; k < last; ++k) {
    size_t at = text.substr(0, end).find(pieces_[k], pos);
    if (at == std::string_view::npos) return false;
    if (likeHasNewline(text.substr(pos, at - pos))) return false;
    pos = at + pieces_[k].size();
  }
  return !likeHasNewline(text.substr(pos, end - pos));
}

// Patterns that are not literals in the expression (a column, a computed text) are compiled once
// per distinct pattern and thread: a small per-thread cache keeps the recent ones.
bool likeMatch(std::string_view text, std::string_view pattern, bool ci, std::string_view esc) {
  struct Entry {
    std::string pattern;
    std::string esc;
    bool ci = false;
    std::unique_ptr<LikeMatcher> matcher;
  };
  constexpr size_t kSlots = 8;
  thread_local Entry cache[kSlots];
  thread_local size_t next = 0;
  for (Entry& e : cache) {
    if (e.matcher && e.ci == ci && e.pattern == pattern && e.esc == esc) return e.matcher->match(text);
  }
  Entry& e = cache[next];
  next = (next + 1) % kSlots;
  e.matcher = std::make_unique<LikeMatcher>(pattern, ci, esc);
  e.pattern = std::string(pattern);
  e.esc = std::string(esc);
  e.ci = ci;
  return e.matcher->match(text);
}

}  // namespace korvex
