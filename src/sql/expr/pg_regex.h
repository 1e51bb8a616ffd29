// PostgreSQL's regular-expression match operators (~, ~*, !~, !~*) over RE2.
//
// RE2 reads the patterns clients write (psql's "^(t)$", "^pg_toast", bracket classes, \d \s \w,
// counted and non-greedy repetition) as PostgreSQL's advanced regular expressions do, with '.'
// spanning line breaks and '$' only at the end of the text; it runs in time linear in the text,
// so no pattern can stall a statement. What it cannot read (back-references, look-around,
// PostgreSQL's own \m \M \y \Z) fails when the statement is parsed instead of matching differently.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"

namespace korvex {

// Whether `pattern` compiles; the error reads as PostgreSQL's "invalid regular expression: ...".
Status checkPgRegex(std::string_view pattern, bool caseInsensitive);

// Whether `pattern` is found anywhere in `text`; nullopt for a pattern that does not compile.
std::optional<bool> pgRegexFind(std::string_view text, std::string_view pattern, bool caseInsensitive);

}  // namespace korvex
