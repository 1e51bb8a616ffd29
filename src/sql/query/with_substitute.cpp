#include "sql/query/with_substitute.h"

#include <vector>

#include "base/text/ascii.h"
#include "sql/text/sql_scan.h"

namespace korvex {
namespace {

bool substituteIsRefBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the run of word bytes that starts at `at`.
size_t substituteWordEnd(std::string_view text, size_t at) {
  while (at < text.size() && isSqlWordByte(text[at])) ++at;
  return at;
}

// Words after a table reference that begin the next clause or join rather than name an alias.
constexpr std::string_view kSubstituteClauseWords[] = {
    "WHERE", "JOIN",   "INNER", "LEFT",   "RIGHT",     "FULL",   "CROSS", "NATURAL", "ON",  "USING", "GROUP",
    "ORDER", "HAVING", "LIMIT", "OFFSET", "FETCH",     "UNION",  "EXCEPT", "INTERSECT", "WINDOW", "FOR",
};

// The alias written after a reference ([AS] name, the name possibly in quotes), and where the
// reference with its alias ends; no alias text when there is none.
struct RefAlias {
  std::string_view text;
  size_t end = 0;
};
RefAlias substituteAliasAfter(std::string_view text, size_t refEnd) {
  size_t at = refEnd;
  while (at < text.size() && substituteIsRefBlank(text[at])) ++at;
  size_t wordEnd = substituteWordEnd(text, at);
  std::string_view word = text.substr(at, wordEnd - at);
  const bool explicitAs = equalFoldAscii(word, "AS");
  if (explicitAs) {
    at = wordEnd;
    while (at < text.size() && substituteIsRefBlank(text[at])) ++at;
    wordEnd = at < text.size() && text[at] == '"' ? skipQuotedRun(text, at) : substituteWordEnd(text, at);
    word = text.substr(at, wordEnd - at);
  } else if (at < text.size() && text[at] == '"') {
    wordEnd = skipQuotedRun(text, at);
    word = text.substr(at, wordEnd - at);
  }
  if (word.empty()) return RefAlias{{}, refEnd};
  if (!explicitAs) {
    for (std::string_view clause : kSubstituteClauseWords) {
      if (equalFoldAscii(word, clause)) return RefAlias{{}, refEnd};
    }
  }
  return RefAlias{word, wordEnd};
}

// Calls visit(begin, end) for every reference (a run of word bytes right after FROM or JOIN, not
// followed by '.'), outside quoted runs, in text order, until visit returns false; false then.
template <class Visit>
bool substituteForEachRef(std::string_view text, Visit&& visit) {
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (isSqlQuoteByte(c)) {
      i = skipQuotedRun(text, i);
      continue;
    }
    if (!isSqlWordByte(c)) {
      ++i;
      continue;
    }
    const size_t wordEnd = substituteWordEnd(text, i);
    const std::string_view word = text.substr(i, wordEnd - i);
    i = wordEnd;
    if (!equalFoldAscii(word, "FROM") && !equalFoldAscii(word, "JOIN")) continue;
    size_t ref = wordEnd;
    while (ref < text.size() && substituteIsRefBlank(text[ref])) ++ref;
    const size_t refEnd = substituteWordEnd(text, ref);
    if (refEnd == ref) continue;
    // A qualified name (name.x) is a schema's table, not a named query.
    if (refEnd < text.size() && text[refEnd] == '.') continue;
    if (!visit(ref, refEnd)) return false;
    i = refEnd;
  }
  return true;
}

}  // namespace

ptrdiff_t indexWholeWord(std::string_view text, std::string_view word, size_t from) {
  if (word.empty()) return -1;
  for (size_t at = text.find(word, from); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const bool before = at > 0 && isSqlWordByte(text[at - 1]);
    const size_t end = at + word.size();
    const bool after = end < text.size() && isSqlWordByte(text[end]);
    if (!before && !after) return static_cast<ptrdiff_t>(at);
  }
  return -1;
}

bool mentionsIdentifier(std::string_view text, std::string_view name) {
  return indexWholeWord(toAsciiUpper(text), toAsciiUpper(name)) >= 0;
}

std::optional<std::string> substituteCTERef(std::string_view text, std::string_view name, std::string_view body,
                                            size_t maxBytes) {
  const NamedQuery query{name, body};
  const std::string lowerName = toAsciiLower(name);
  return substituteNamedRefs(
      text, [&](std::string_view lower) { return lower == lowerName ? &query : nullptr; }, maxBytes);
}

std::optional<std::string> substituteNamedRefs(std::string_view text, const NamedQueryLookup& lookup,
                                               size_t maxBytes) {
  std::string out;
  size_t copied = 0;  // text before this position is in `out`
  auto append = [&](std::string_view piece) {
    if (out.size() + piece.size() > maxBytes) return false;
    out.append(piece);
    return true;
  };
  const bool fits = substituteForEachRef(text, [&](size_t ref, size_t refEnd) {
    const NamedQuery* query = lookup(toAsciiLower(text.substr(ref, refEnd - ref)));
    if (query == nullptr) return true;
    const RefAlias alias = substituteAliasAfter(text, refEnd);
    if (!append(text.substr(copied, ref - copied)) || !append("(") || !append(query->body) || !append(") AS ") ||
        !append(alias.text.empty() ? query->name : alias.text)) {
      return false;
    }
    copied = alias.end;
    return true;
  });
  if (!fits || !append(text.substr(copied))) return std::nullopt;
  return out;
}

std::vector<std::string_view> referencedNames(std::string_view text) {
  std::vector<std::string_view> names;
  (void)substituteForEachRef(text, [&](size_t ref, size_t refEnd) {
    names.push_back(text.substr(ref, refEnd - ref));
    return true;
  });
  return names;
}

}  // namespace korvex
