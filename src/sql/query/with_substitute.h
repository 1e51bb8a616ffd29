// Writing a named query into a statement as a derived table: the text rewriting that plain WITH
// queries and stored views share.
//
// A reference is a name that stands right after the word FROM or JOIN (any letter case, white
// space between them allowed) and equals the query's name without regard to letter case. It
// becomes "(" + body + ") AS " + name, or, when the reference has an alias of its own ([AS] alias),
// "(" + body + ") AS " + alias. A name after a comma of a FROM list, a name in quotes or behind a schema
// qualifier, and a longer identifier that begins with the name are left alone, as is everything
// inside quoted literals.
//
// Rewriting can multiply text: a query whose body names another one twice, nested a few levels
// deep, grows exponentially. Every rewrite therefore has a byte budget, and a result over it is
// refused instead of built.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

// The size a statement may reach through WITH and view rewriting.
inline constexpr size_t kMaxRewrittenQueryBytes = size_t{4} << 20;

// The first position at or after `from` where `word` stands with no word byte (ASCII letter,
// digit or '_') right before or after it, bytes compared exactly; -1 when there is none.
ptrdiff_t indexWholeWord(std::string_view text, std::string_view word, size_t from = 0);

// Whether `name` occurs in the text as a whole word in any letter case, quoted runs included.
bool mentionsIdentifier(std::string_view text, std::string_view name);

// The text with every reference to `name` replaced by the body as a derived table; none when the
// result would exceed `maxBytes`.
std::optional<std::string> substituteCTERef(std::string_view text, std::string_view name, std::string_view body,
                                            size_t maxBytes = kMaxRewrittenQueryBytes);

// A named query that references may be replaced by.
struct NamedQuery {
  std::string_view name;  // as written where it was defined; the replacement's alias
  std::string_view body;
};
// The named query a referenced name (lower-cased) stands for, or nullptr.
using NamedQueryLookup = std::function<const NamedQuery*(std::string_view lowerName)>;

// substituteCTERef for several names in one pass over the text. Inserted bodies are not scanned
// again.
std::optional<std::string> substituteNamedRefs(std::string_view text, const NamedQueryLookup& lookup,
                                               size_t maxBytes = kMaxRewrittenQueryBytes);

// The names that stand where a reference can (as written, in text order, duplicates kept).
std::vector<std::string_view> referencedNames(std::string_view text);

}  // namespace korvex
