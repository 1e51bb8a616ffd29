// Go-style quoting (`%q`): double-quoted strings with backslash escapes, and the printability rule
// that decides which runes stay as they are.
#pragma once

#include <string>
#include <string_view>

namespace korvex {

// Whether a rune counts as printable: letters, marks, numbers, punctuation, symbols and the ASCII
// space. This is a table-free approximation of the Unicode categories: it rejects the control
// characters, every space separator but U+0020, the line/paragraph separators, the format characters
// (soft hyphen, bidi and zero-width controls, BOM, tags ...), surrogates, private-use areas,
// noncharacters and the unassigned planes 4-13, and treats the remaining code points as printable.
// Exact for ASCII, Latin, Cyrillic, Greek, CJK and emoji text.
bool isPrintRune(char32_t r);

// A double-quoted string with backslash escapes for `"`, `\`, \a \b \f \n \r \t \v; other
// non-printable runes as \xNN (ASCII controls and bytes of invalid UTF-8), \uNNNN or \UNNNNNNNN;
// printable runes of any alphabet unchanged.
void appendQ(std::string& out, std::string_view s);
std::string formatQ(std::string_view s);

// The quoting of time and duration parse errors: `"` and `\` backslashed, printable ASCII as is,
// and every byte of anything else (controls, non-ASCII text, invalid UTF-8) as \xNN.
std::string quotedBytes(std::string_view s);

}  // namespace korvex
