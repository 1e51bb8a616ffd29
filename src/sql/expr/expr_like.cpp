#include "sql/expr/expr_like.h"

#include <re2/re2.h>

#include <cstring>

#include "base/text/ascii.h"
#include "base/text/hex.h"
#include "base/text/utf8.h"
#include "base/unicode_case.h"
#include "sql/expr/expr.h"

namespace korvex {
namespace {

// A pattern byte as a literal of an RE2 expression: letters and digits as they are, every other
// byte as \x{hh} in byte (Latin-1) mode, or backslash-escaped when it is an operator in UTF-8 mode
// (where bytes of a multi-byte character must stay raw).
void likeAppendLiteral(std::string& re, char c, bool bytes) {
  if (isAsciiAlnum(c)) {
    re.push_back(c);
    return;
  }
  if (!bytes) {
    if (c != '\0' && std::strchr("\\.+*?()|[]{}^$", c) != nullptr) re.push_back('\\');
    re.push_back(c);
    return;
  }
  re += "\\x{";
  appendHexByte(re, static_cast<uint8_t>(c));
  re.push_back('}');
}

// The first occurrence of `needle` in `hay` at or after `from`; npos when none. memmem runs in
// linear time, which a naive search does not.
size_t likeFind(std::string_view hay, std::string_view needle, size_t from) {
  if (needle.empty()) return from;
  if (from > hay.size()) return std::string_view::npos;
  const void* p = memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  if (p == nullptr) return std::string_view::npos;
  return static_cast<size_t>(static_cast<const char*>(p) - hay.data());
}

bool likeHasNewline(std::string_view s) { return s.find('\n') != std::string_view::npos; }

// One character of UTF-8 text for a byte-mode (Latin-1) expression: a well-formed sequence, or a
// byte that can never begin one (a stray continuation byte, C0, C1, F5-FF).
constexpr const char* kLikeOneUtf8Char =
    "(?:[\\x{00}-\\x{7f}]|[\\x{c2}-\\x{df}][\\x{80}-\\x{bf}]|[\\x{e0}-\\x{ef}][\\x{80}-\\x{bf}]{2}|"
    "[\\x{f0}-\\x{f4}][\\x{80}-\\x{bf}]{3}|[\\x{80}-\\x{c1}]|[\\x{f5}-\\x{ff}])";

}  // namespace

LikeMatcher::LikeMatcher(std::string_view pattern, std::string_view esc, LikeRules rules, bool ci) : rules_(rules) {
  const bool bytes = rules == LikeRules::LoweredBytes;
  std::string patternBuf, escBuf;
  if (bytes) {
    pattern = lowerUnicodeView(pattern, patternBuf);
    esc = lowerUnicodeView(esc, escBuf);
    ci = false;
  } else if (!isValidUtf8(pattern)) {
    return;  // not a valid expression: matches nothing
  }

  // One pass builds both the regular expression and the '%'-separated literal pieces.
  std::string re = ci ? "(?i)" : "";
  std::vector<std::string> pieces(1);
  bool hasOne = false;  // a '_' outside escapes
  size_t i = 0;
  while (i < pattern.size()) {
    if (!esc.empty() && pattern.substr(i).starts_with(esc)) {
      i += esc.size();
      if (i >= pattern.size()) return;
      char c = pattern[i++];
      likeAppendLiteral(re, c, bytes);
      pieces.back().push_back(c);
      continue;
    }
    char c = pattern[i++];
    if (c == '%') {
      re += ".*";
      pieces.emplace_back();
    } else if (c == '_') {
      // In byte mode one character is one UTF-8 sequence.
      re += bytes ? kLikeOneUtf8Char : ".";
      hasOne = true;
    } else {
      likeAppendLiteral(re, c, bytes);
      pieces.back().push_back(c);
    }
  }

  // Under the character rules a literal U+FFFD stands for any invalid byte of the text, which a
  // plain byte search cannot see.
  const bool hasReplacementChar = !bytes && pattern.find("\xEF\xBF\xBD") != std::string_view::npos;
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
  if (bytes) {
    // Byte mode: '.' is one byte whatever the text's encoding, and it spans line breaks.
    opts.set_encoding(RE2::Options::EncodingLatin1);
    opts.set_dot_nl(true);
  }
  opts.set_log_errors(false);
  opts.set_max_mem(int64_t{64} << 20);
  auto compiled = std::make_unique<RE2>(re, opts);
  if (!compiled->ok()) return;  // a pattern too large to compile matches nothing
  re_ = std::move(compiled);
  mode_ = Mode::Regex;
}

LikeMatcher::~LikeMatcher() = default;

bool LikeMatcher::match(std::string_view text) const {
  if (mode_ == Mode::Never) return false;
  std::string buf;
  if (rules_ == LikeRules::LoweredBytes) text = lowerUnicodeView(text, buf);
  if (mode_ == Mode::Pieces) return matchPieces(text);
  const re2::StringPiece piece(text.data(), text.size());
  if (rules_ == LikeRules::LoweredBytes || isValidUtf8(text)) return RE2::FullMatch(piece, *re_);
  // The character rules count a byte of invalid UTF-8 as one replacement character; RE2 does not
  // match such bytes with '.', so the text is brought into that form first (the rare case).
  return RE2::FullMatch(replaceInvalidUtf8(text), *re_);
}

// Literal pieces in order; what lies between them (and before the first / after the last when the
// pattern starts / ends with '%') is taken by a '%', which under the character rules may hold no
// line break. Taking each piece at its leftmost place is optimal: it leaves the most text for the
// rest.
bool LikeMatcher::matchPieces(std::string_view text) const {
  const bool anySpansLines = rules_ == LikeRules::LoweredBytes;
  const auto gapOk = [anySpansLines](std::string_view gap) { return anySpansLines || !likeHasNewline(gap); };
  if (pieces_.empty()) {
    // "" matches only the empty text; "%", "%%"… anything a '%' takes.
    return (leadingAny_ || trailingAny_) ? gapOk(text) : text.empty();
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
  const std::string_view body = text.substr(0, end);
  for (size_t k = first; k < last; ++k) {
    size_t at = likeFind(body, pieces_[k], pos);
    if (at == std::string_view::npos) return false;
    if (!gapOk(text.substr(pos, at - pos))) return false;
    pos = at + pieces_[k].size();
  }
  return gapOk(text.substr(pos, end - pos));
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
  e.matcher = std::make_unique<LikeMatcher>(pattern, esc, LikeRules::Characters, ci);
  e.pattern = std::string(pattern);
  e.esc = std::string(esc);
  e.ci = ci;
  return e.matcher->match(text);
}

}  // namespace korvex
