#include "sql/expr/pg_regex.h"

#include <re2/re2.h>

#include <memory>
#include <string>

namespace korvex {

namespace {

std::unique_ptr<RE2> compilePgRegex(std::string_view pattern, bool caseInsensitive) {
  RE2::Options opts;
  opts.set_dot_nl(true);  // PostgreSQL's default: '.' and bracket negations match line breaks
  opts.set_case_sensitive(!caseInsensitive);
  opts.set_log_errors(false);
  opts.set_max_mem(int64_t{64} << 20);
  return std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), opts);
}

}  // namespace

Status checkPgRegex(std::string_view pattern, bool caseInsensitive) {
  const std::unique_ptr<RE2> re = compilePgRegex(pattern, caseInsensitive);
  if (!re->ok()) return fail(errorf("invalid regular expression: {}", re->error()));
  return {};
}

// Patterns are compiled once per distinct pattern and thread: a small per-thread cache keeps the
// recent ones, as a WHERE condition matches one pattern against every row.
std::optional<bool> pgRegexFind(std::string_view text, std::string_view pattern, bool caseInsensitive) {
  struct Entry {
    std::string pattern;
    bool caseInsensitive = false;
    std::unique_ptr<RE2> re;
  };
  constexpr size_t kSlots = 8;
  thread_local Entry cache[kSlots];
  thread_local size_t next = 0;
  Entry* found = nullptr;
  for (Entry& e : cache) {
    if (e.re && e.caseInsensitive == caseInsensitive && e.pattern == pattern) found = &e;
  }
  if (found == nullptr) {
    found = &cache[next];
    next = (next + 1) % kSlots;
    found->re = compilePgRegex(pattern, caseInsensitive);
    found->pattern = std::string(pattern);
    found->caseInsensitive = caseInsensitive;
  }
  if (!found->re->ok()) return std::nullopt;
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *found->re);
}

}  // namespace korvex
