#include "sql/query/with_query.h"

#include <unordered_map>

#include "base/text/ascii.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "sql/query/with_substitute.h"
#include "sql/text/sql_scan.h"

namespace korvex {
namespace {

bool withIsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The trimmed text after `keyword` when the text begins with it in any letter case followed by a
// blank; none otherwise.
std::optional<std::string_view> withAfterKeyword(std::string_view text, std::string_view keyword) {
  if (text.size() <= keyword.size() || !startsWithFoldAscii(text, keyword) || !withIsBlank(text[keyword.size()])) {
    return std::nullopt;
  }
  return trimWhiteSpace(text.substr(keyword.size()));
}

Error withTooLarge() {
  return errorf("WITH: the rewritten query would exceed {} bytes — the named queries refer to each other too "
                "often; use fewer references or a view",
                kMaxRewrittenQueryBytes);
}

Error withUnsupportedForm() {
  return Error("WITH: only WITH name AS (SELECT …) [, name AS (SELECT …)]… SELECT … is supported (no column list "
               "after the name, no data-modifying statement)");
}

}  // namespace

std::optional<WithSplit> splitTopLevelWith(std::string_view sql) {
  std::optional<std::string_view> rest = withAfterKeyword(trimWhiteSpace(sql), "WITH");
  if (!rest) return std::nullopt;
  WithSplit out;
  for (;;) {
    size_t nameEnd = 0;
    while (nameEnd < rest->size() && isSqlWordByte((*rest)[nameEnd])) ++nameEnd;
    if (nameEnd == 0) return std::nullopt;
    std::string name(rest->substr(0, nameEnd));
    std::string_view afterName = trimWhiteSpace(rest->substr(nameEnd));
    std::optional<std::string_view> afterAs = withAfterKeyword(afterName, "AS");
    // AS may touch its parenthesis, as PostgreSQL allows.
    if (!afterAs && startsWithFoldAscii(afterName, "AS(")) afterAs = afterName.substr(2);
    if (!afterAs || !afterAs->starts_with('(')) return std::nullopt;
    const ptrdiff_t close = findMatchingParenLiteral(*afterAs, 0);
    if (close < 0) return std::nullopt;
    std::string_view body = trimWhiteSpace(afterAs->substr(1, static_cast<size_t>(close) - 1));
    if (!startsWithFoldAscii(body, "SELECT")) return std::nullopt;
    out.defs.push_back(CteDef{std::move(name), std::string(body)});
    std::string_view after = trimWhiteSpace(afterAs->substr(static_cast<size_t>(close) + 1));
    if (after.starts_with(',')) {
      rest = trimWhiteSpace(after.substr(1));
      continue;
    }
    if (after.size() < 6 || !startsWithFoldAscii(after, "SELECT")) return std::nullopt;
    out.outer = std::string(after);
    return out;
  }
}

Result<std::optional<std::string>> desugarWithClause(std::string_view sql) {
  std::optional<WithSplit> split = splitTopLevelWith(sql);
  if (!split) {
    // Any other statement that begins with the word WITH would only fail later with a message
    // about something else.
    if (withAfterKeyword(trimWhiteSpace(sql), "WITH")) return fail(withUnsupportedForm());
    return std::optional<std::string>();
  }
  std::vector<CteDef>& defs = split->defs;
  std::unordered_map<std::string, size_t> byName;
  for (size_t i = 0; i < defs.size(); ++i) {
    if (!byName.emplace(toAsciiLower(defs[i].name), i).second) {
      return fail(errorf("WITH query name {} specified more than once", formatQ(defs[i].name)));
    }
  }
  // Each body receives the queries written before it, themselves already expanded; a name of a
  // later query (or of the query itself) stays a table name. The bodies share one byte budget, so
  // no chain of references can build more text than that in all.
  std::vector<NamedQuery> expanded;
  expanded.reserve(defs.size());
  size_t budget = kMaxRewrittenQueryBytes;
  for (size_t i = 0; i < defs.size(); ++i) {
    auto earlier = [&](std::string_view lower) -> const NamedQuery* {
      auto it = byName.find(std::string(lower));
      return it != byName.end() && it->second < i ? &expanded[it->second] : nullptr;
    };
    std::optional<std::string> body = substituteNamedRefs(defs[i].subquery, earlier, budget);
    if (!body) return fail(withTooLarge());
    budget -= body->size();
    defs[i].subquery = std::move(*body);
    expanded.push_back(NamedQuery{defs[i].name, defs[i].subquery});
  }
  auto any = [&](std::string_view lower) -> const NamedQuery* {
    auto it = byName.find(std::string(lower));
    return it != byName.end() ? &expanded[it->second] : nullptr;
  };
  std::optional<std::string> outer = substituteNamedRefs(split->outer, any);
  if (!outer) return fail(withTooLarge());
  return std::optional<std::string>(std::move(*outer));
}

}  // namespace korvex
