// Go-style quoting (`%q`): double-quoted strings and single-quoted runes with backslash escapes,
// and the printability rule that decides which runes stay as they are.
#pragma once

#include <string>
#include <string_view>

namespace korvex {

// Whether a rune counts as printable: a letter, mark, number, punctuation or symbol by the Unicode
// categories (ICU's tables), or the ASCII space. Controls, the other spaces, format characters,
// surrogates, private-use and unassigned code points are not.
bool isPrintRune(char32_t r);

// A double-quoted string with backslash escapes for `"`, `\`, \a \b \f \n \r \t \v; other
// non-printable runes as \xNN (ASCII controls and bytes of invalid UTF-8), \uNNNN or \UNNNNNNNN;
// printable runes of any alphabet unchanged.
void appendQ(std::string& out, std::string_view s);
std::string formatQ(std::string_view s);

// One rune between single quotes, escaped by the rules of formatQ with `'` instead of `"`
// backslashed: 'é', '"', '\'', '\x01', '\u00a0'. A value that is no valid rune (a surrogate, or
// above U+10FFFF) is quoted as U+FFFD.
std::string quoteRune(char32_t r);

// The quoting of time and duration parse errors: `"` and `\` backslashed, printable ASCII as is,
// and every byte of anything else (controls, non-ASCII text, invalid UTF-8) as \xNN.
std::string quotedBytes(std::string_view s);

}  // namespace korvex
