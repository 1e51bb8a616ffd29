// Whether a text sent without a flavour reads as MySQL-flavoured: marks that the common dialect
// and PostgreSQL do not have (backticks, MySQL's INSERT variants, SHOW, USE, DESCRIBE, table
// options). The text is looked at as sent, comments included.
//
// Every statement without a flavour passes here, so the marks are found by a plain scan of the
// text rather than by regular expressions. The scan reads the marks the way a case-insensitive
// regular expression over UTF-8 text reads them: blanks are space, tab, line feed, form feed and
// carriage return; word characters are ASCII letters, digits and '_'; and letters fold as Unicode
// folds them, which adds two non-ASCII letters to the ASCII ones: the long s (U+017F) reads as
// 's' and the Kelvin sign (U+212A) as 'k'.
#include <string_view>

#include "base/text/ascii.h"
#include "mysql/mysql_entry.h"

namespace korvex {
namespace {

constexpr std::string_view kLongS = "\xC5\xBF";         // U+017F, folds to 's'
constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";  // U+212A, folds to 'k'

constexpr bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
constexpr bool isWordByte(char c) { return isAsciiAlnum(c) || c == '_'; }

// Reads the text from a position on; every step either moves past what it matched or fails.
class Cursor {
 public:
  Cursor(std::string_view text, size_t pos) : text_(text), pos_(pos) {}

  // The letters of `upperWord` (ASCII capitals and '_'), each in either case or a folded form.
  bool word(std::string_view upperWord) {
    size_t at = pos_;
    bool endsFolded = false;
    for (char want : upperWord) {
      endsFolded = false;
      if (at < text_.size() && asciiUpper(text_[at]) == want) {
        ++at;
      } else if (want == 'S' && text_.substr(at).starts_with(kLongS)) {
        at += kLongS.size();
        endsFolded = true;
      } else if (want == 'K' && text_.substr(at).starts_with(kKelvinSign)) {
        at += kKelvinSign.size();
        endsFolded = true;
      } else {
        return false;
      }
    }
    pos_ = at;
    lastIsWordChar_ = !endsFolded;
    return true;
  }
  // A word boundary after the last word read: a word character on one side only. The folded
  // letters are no word characters there, so a word ending in one is bounded only by a word
  // character after it.
  bool wordEnds() const {
    const bool nextIsWordChar = pos_ < text_.size() && isWordByte(text_[pos_]);
    return lastIsWordChar_ != nextIsWordChar;
  }
  // Zero or more blanks; true when there was at least one.
  bool blanks() {
    const size_t from = pos_;
    while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
    return pos_ > from;
  }
  bool byte(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  // A word character, the folded letters included.
  bool wordChar() const {
    if (pos_ < text_.size() && isWordByte(text_[pos_])) return true;
    const std::string_view rest = text_.substr(pos_);
    return rest.starts_with(kLongS) || rest.starts_with(kKelvinSign);
  }
  bool digit() const { return pos_ < text_.size() && isAsciiDigit(text_[pos_]); }

 private:
  std::string_view text_;
  size_t pos_;
  bool lastIsWordChar_ = false;
};

// The words SHOW may be followed by in MySQL's own statements.
constexpr std::string_view kShowWhat[] = {"TABLES", "DATABASES", "COLUMNS", "INDEX", "KEYS",
                                          "CREATE", "VARIABLES", "STATUS"};

bool showsMySQLThing(Cursor c) {
  for (std::string_view what : kShowWhat) {
    Cursor at = c;
    if (at.word(what) && at.wordEnds()) return true;
  }
  Cursor full = c;
  if (!full.word("FULL") || !full.blanks()) return false;
  Cursor tables = full;
  if (tables.word("TABLES") && tables.wordEnds()) return true;
  return full.word("COLUMNS") && full.wordEnds();
}

// The statement begins (after blanks) with INSERT IGNORE, REPLACE INTO, USE <name>,
// DESC[RIBE] <name> or SHOW followed by one of MySQL's SHOW words.
bool beginsMySQLStatement(std::string_view sql) {
  Cursor start(sql, 0);
  start.blanks();
  if (Cursor c = start; c.word("INSERT") && c.blanks() && c.word("IGNORE") && c.wordEnds()) return true;
  if (Cursor c = start; c.word("REPLACE") && c.blanks() && c.word("INTO") && c.wordEnds()) return true;
  if (Cursor c = start; c.word("USE") && c.blanks() && c.wordChar()) return true;
  if (Cursor c = start; c.word("DESC")) {
    Cursor describe = c;
    if (describe.word("RIBE") && describe.blanks() && describe.wordChar()) return true;
    if (c.blanks() && c.wordChar()) return true;
  }
  if (Cursor c = start; c.word("SHOW") && c.blanks() && showsMySQLThing(c)) return true;
  return false;
}

// ENGINE = <name> or AUTO_INCREMENT = <number> anywhere, each starting a word.
bool hasTableOption(std::string_view sql, std::string_view option, bool numberValue) {
  for (size_t at = findFoldAscii(sql, option); at != std::string_view::npos; at = findFoldAscii(sql, option, at + 1)) {
    if (at > 0 && isWordByte(sql[at - 1])) continue;
    Cursor c(sql, at + option.size());
    c.blanks();
    if (!c.byte('=')) continue;
    c.blanks();
    if (numberValue ? c.digit() : c.wordChar()) return true;
  }
  return false;
}

}  // namespace

bool looksLikeMySQL(std::string_view sql) {
  if (sql.find('`') != std::string_view::npos) return true;
  if (findFoldAscii(sql, "ON DUPLICATE KEY UPDATE") != std::string_view::npos) return true;
  return beginsMySQLStatement(sql) || hasTableOption(sql, "ENGINE", false) ||
         hasTableOption(sql, "AUTO_INCREMENT", true);
}

}  // namespace korvex
