// Which statements change data and therefore must hold the database's write slot (an SQL
// session's write transaction) or its write gate (a statement outside any session).
//
// The engine does not serialise writers itself: a write that slips past the slot lands in
// whatever write transaction another client has open, and is committed or rolled back with it.
// So the test leans towards "write": a false "write" only makes a statement wait for the slot,
// a false "read" loses data.
//
// A statement writes when
//   - its leading words begin with INSERT, UPDATE, DELETE, REPLACE, MERGE, TRUNCATE, CREATE, DROP
//     or ALTER (a plain prefix test without a word boundary), or
//   - it calls nextval or setval outside quoted literals: a SELECT that draws from a sequence
//     writes the sequence.
//   - it names a view whose body calls one of them, directly or through further views (only the
//     overloads that take the database can know this).
// The text tests read it as the executors will: the PostgreSQL entry drops double quotes
// around names and the MySQL translation back quotes, so `"INSERT" INTO t …` and
// `SELECT "nextval"('s')` reach the executors as a plain INSERT and a plain nextval call. The
// tests therefore ignore those quote bytes, and only single-quoted literals hide a word.
// Letter case is folded by the same Unicode upper-casing the dispatcher routes with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvex {

class Database;

enum class WriteClass : uint8_t {
  Read,          // neither test holds
  Write,         // begins with one of the nine write words
  SequenceCall,  // otherwise a read, but it calls nextval or setval
};

// The leading words of a statement as the routing tests read them: white space and identifier
// quotes (" and `) at the start dropped however they alternate, identifier quotes after that
// dropped too, the first 64 bytes of what remains upper-cased.
std::string writeClassHead(std::string_view sql);

// Whether an upper-cased head begins with one of the nine write words.
bool beginsWithWriteWord(std::string_view upperHead);

// Whether the text calls nextval or setval (any letter case, a whole word followed by optional
// blanks and '('), outside single-quoted literals. Literals are read both with and without
// backslash escapes, and a call seen under either reading counts.
bool callsSequenceWriter(std::string_view sql);

WriteClass classifyWrite(std::string_view sql);

// Whether the statement needs the write slot or gate (Write or SequenceCall).
inline bool isWriteStatement(std::string_view sql) { return classifyWrite(sql) != WriteClass::Read; }

// callsSequenceWriter, or the statement may read views (view_refs.h) and names (as a whole word,
// anywhere) a view of the database whose body calls a sequence writer or names such a view. A
// view list that cannot be read counts as a call.
bool callsSequenceWriterThroughViews(Database& db, std::string_view sql);

// classifyWrite, with the database's views looked through.
WriteClass classifyWrite(Database& db, std::string_view sql);
// The same, given classifyWrite(sql) already worked out.
WriteClass classifyWrite(Database& db, std::string_view sql, WriteClass textClass);
inline bool isWriteStatement(Database& db, std::string_view sql) { return classifyWrite(db, sql) != WriteClass::Read; }

}  // namespace korvex
