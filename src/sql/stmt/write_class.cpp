#include "sql/stmt/write_class.h"

#include <array>

#include "base/last_answer.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "sql/query/view_refs.h"
#include "sql/query/with_substitute.h"
#include "sql/stmt/view_store.h"
#include "sql/text/sql_scan.h"

namespace korvex {

namespace {

constexpr std::array<std::string_view, 9> kWriteWords = {
    "INSERT", "UPDATE", "DELETE", "REPLACE", "MERGE", "TRUNCATE", "CREATE", "DROP", "ALTER",
};

constexpr std::array<std::string_view, 2> kSequenceWriters = {"nextval", "setval"};

// Bytes of leading words the head keeps: the longest write word has 8 letters, and even spelt
// with two-byte letters that upper-case to ASCII (ı, ſ) it fits many times over.
constexpr size_t kWriteHeadBytes = 64;

inline bool writeClassIdentQuote(char c) { return c == '"' || c == '`'; }

// The gates of one request read the same statement several times over (the role gate, the
// operation gate, the write classifier): each thread keeps its last text's answer, which depends
// on the text alone.
constexpr uint64_t kTextOnly = LastAnswer<bool>::kUnversioned;

// The text with the identifier quote bytes dropped outside single-quoted literals and every
// literal (read by `rule`) reduced to an empty one, so that a name written in quotes reads as
// the bare word the executors will see, while literal contents stay out of reach.
std::string writeClassCodeText(std::string_view text, QuoteRule rule) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (writeClassIdentQuote(c)) {
      ++i;
    } else if (c == '\'') {
      out.append("''");
      i = skipQuotedRun(text, i, rule);
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

// Whether `text` holds a call of a sequence writer, reading quoted runs by `rule`.
bool writeClassHasCall(std::string_view text, QuoteRule rule) {
  for (std::string_view word : kSequenceWriters) {
    size_t from = 0;
    while (from < text.size()) {
      std::string_view rest = text.substr(from);
      // A match ends outside any quoted run, so scanning on from just after it keeps the state.
      ptrdiff_t at = rule == QuoteRule::MySQL ? findKeywordLiteralMySQL(rest, word) : findKeywordLiteral(rest, word);
      if (at < 0) break;
      size_t after = from + static_cast<size_t>(at) + word.size();
      size_t next = after;
      next = skipAsciiSpace(text, next);
      if (next < text.size() && text[next] == '(') return true;
      from = after;
    }
  }
  return false;
}

}  // namespace

std::string writeClassHead(std::string_view sql) {
  thread_local LastAnswer<std::string> last;
  if (const std::string* known = last.find(kTextOnly, sql)) return *known;
  // Leading white space and identifier quotes may alternate ("  \"  INSERT\""): strip both until
  // neither is left, however long the run.
  std::string_view rest = sql;
  for (;;) {
    size_t before = rest.size();
    rest = trimWhiteSpace(rest);
    while (!rest.empty() && writeClassIdentQuote(rest.front())) rest.remove_prefix(1);
    if (rest.size() == before) break;
  }
  // Gathered on the stack: the head is read on every request, and only its upper-cased form is kept.
  std::array<char, kWriteHeadBytes> head;
  size_t n = 0;
  for (size_t i = 0; i < rest.size() && n < head.size(); ++i) {
    if (!writeClassIdentQuote(rest[i])) head[n++] = rest[i];
  }
  return last.keep(kTextOnly, sql, toUpperUnicode(std::string_view(head.data(), n)));
}

bool beginsWithWriteWord(std::string_view upperHead) {
  for (std::string_view word : kWriteWords) {
    if (upperHead.starts_with(word)) return true;
  }
  return false;
}

namespace {

// Whether the text holds "val" (any letter case) followed by '(' after blanks, with identifier
// quotes allowed between and after its letters. Every call the readings below can find has
// one, since both writers end in "val"; the words VALUES or INTERVAL, and a column named val, do
// not.
bool mayCallSequenceWriter(std::string_view sql) {
  char a = 0, b = 0, c = 0;  // the last three bytes that are not identifier quotes, lower-cased
  bool afterVal = false;
  for (char ch : sql) {
    if (writeClassIdentQuote(ch)) continue;
    if (afterVal) {
      if (ch == '(') return true;
      if (isAsciiSpace(ch)) continue;
      afterVal = false;
    }
    a = b;
    b = c;
    c = asciiLower(ch);
    afterVal = a == 'v' && b == 'a' && c == 'l';
  }
  return false;
}

// callsSequenceWriter, read afresh.
bool readsSequenceWriterCall(std::string_view sql) {
  // A quick exit for the common statement that calls neither function.
  if (!mayCallSequenceWriter(sql)) return false;
  // The readings of every flavour that may execute the text: names in double quotes or back
  // quotes kept as quoted runs or stripped to bare words, literals with or without backslash
  // escapes. A call under any of them counts.
  for (QuoteRule rule : {QuoteRule::Standard, QuoteRule::MySQL}) {
    if (writeClassHasCall(sql, rule)) return true;
    if (writeClassHasCall(writeClassCodeText(sql, rule), QuoteRule::Standard)) return true;
  }
  return false;
}

}  // namespace

bool callsSequenceWriter(std::string_view sql) {
  thread_local LastAnswer<bool> last;
  if (const bool* known = last.find(kTextOnly, sql)) return *known;
  return last.keep(kTextOnly, sql, readsSequenceWriterCall(sql));
}

WriteClass classifyWrite(std::string_view sql) {
  if (beginsWithWriteWord(writeClassHead(sql))) return WriteClass::Write;
  if (callsSequenceWriter(sql)) return WriteClass::SequenceCall;
  return WriteClass::Read;
}

namespace {

// Whether the statement names a view whose body calls a sequence writer, directly or through
// other views.
bool readsWritingView(Database& db, std::string_view sql) {
  if (!mayReadViews(db, sql)) return false;
  Result<std::vector<ViewDef>> views = listViews(db);
  if (!views) return true;
  // The writing views: those whose bodies call a writer, then those naming a writing view, until
  // no view is added (each round adds at least one, so there are at most as many rounds as views).
  std::vector<bool> writes(views->size());
  std::vector<const ViewDef*> writers;
  auto addWriter = [&](size_t i) {
    writes[i] = true;
    writers.push_back(&(*views)[i]);
  };
  for (size_t i = 0; i < views->size(); ++i) {
    if (callsSequenceWriter((*views)[i].body)) addWriter(i);
  }
  for (size_t checked = 0; checked < writers.size(); ++checked) {
    const std::string_view writer = writers[checked]->name;
    for (size_t i = 0; i < views->size(); ++i) {
      if (!writes[i] && mentionsIdentifier((*views)[i].body, writer)) addWriter(i);
    }
  }
  for (const ViewDef* writer : writers) {
    if (mentionsIdentifier(sql, writer->name)) return true;
  }
  return false;
}

}  // namespace

bool callsSequenceWriterThroughViews(Database& db, std::string_view sql) {
  return callsSequenceWriter(sql) || readsWritingView(db, sql);
}

WriteClass classifyWrite(Database& db, std::string_view sql) { return classifyWrite(db, sql, classifyWrite(sql)); }

WriteClass classifyWrite(Database& db, std::string_view sql, WriteClass textClass) {
  if (textClass != WriteClass::Read) return textClass;
  return readsWritingView(db, sql) ? WriteClass::SequenceCall : WriteClass::Read;
}

}  // namespace korvex
