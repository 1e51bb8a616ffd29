/*
 * Checks the window-call parser and its helpers by printing what they return as short text and
 * comparing it with expected strings. parseWindowCall returns one of three things: an error for
 * malformed or nested window calls, an empty optional for items that are no window call, and
 * otherwise a WindowCall, which callText flattens into NAME(args) [partition] [order] frame.
 * findFrameClause is tested on bare window definitions for where its frame keyword starts.
 * stripWindowCalls is tested on whole select lists for which items it masks.
 */
#include "sql/query/window_call.h"

#include <gtest/gtest.h>

#include <string>

#include "sql/query/window.h"

namespace korvex {
namespace {

std::string boundText(const FrameBound& b) {
  // Renders a bound in the words the SQL uses, so an expected frame reads like its source clause;
  // Kind::None prints nothing.
  switch (b.kind) {
    case FrameBound::Kind::None: return "";
    case FrameBound::Kind::UnboundedPreceding: return "UNBOUNDED PRECEDING";
    case FrameBound::Kind::Preceding: return std::to_string(b.offset) + " PRECEDING";
    case FrameBound::Kind::CurrentRow: return "CURRENT ROW";
    case FrameBound::Kind::Following: return std::to_string(b.offset) + " FOLLOWING";
    case FrameBound::Kind::UnboundedFollowing: return "UNBOUNDED FOLLOWING";
  }
  // Reached only if kind holds a value outside the listed enumerators.
  return "?";
}

// The parsed call in one line: NAME(args|...) [partition|...] [order asc|desc,...] frame.
std::string callText(const WindowCall& c) {
  // Arguments and partition columns are joined with "|" rather than ",", so an argument holding a
  // comma, such as the literal 'a,b', still shows as one piece.
  std::string out = c.name + "(";
  for (size_t i = 0; i < c.args.size(); ++i) out += (i ? "|" : "") + c.args[i];
  out += ") [";
  for (size_t i = 0; i < c.spec.partitionBy.size(); ++i) out += (i ? "|" : "") + c.spec.partitionBy[i];
  out += "] [";
  for (size_t i = 0; i < c.spec.orderBy.size(); ++i) {
    out += (i ? "," : "") + c.spec.orderBy[i].Col + (c.spec.orderBy[i].Desc ? " desc" : " asc");
  }
  out += "]";
  // The frame is printed only when the spec names one; the cases below show a short form such as
  // ROWS 3 PRECEDING stored with CURRENT ROW as its end.
  if (c.spec.frameMode != FrameMode::None) {
    out += c.spec.frameMode == FrameMode::Rows ? " ROWS " : " RANGE ";
    out += boundText(c.spec.frameStart) + " AND " + boundText(c.spec.frameEnd);
  }
  return out;
}

// The expectations show the normalisation: function names are upper-cased, table qualifiers and
// identifier quotes are dropped, NULLS FIRST/LAST is absent from the order text, whitespace-only
// arguments give an empty list, and a comma inside a quoted literal does not split arguments.
TEST(WindowCallTest, ParsesCalls) {
  struct Case {
    const char* item;
    const char* parsed;
  };
  const Case cases[] = {
      {"row_number() over (order by a)", "ROW_NUMBER() [] [a asc]"},
      {"COUNT(*) OVER ()", "COUNT(*) [] []"},
      {"NTILE( ) OVER()", "NTILE() [] []"},
      {"LAG(x, 1, 'a,b') OVER (ORDER BY id)", "LAG(x|1|'a,b') [] [id asc]"},
      {"RANK() OVER (PARTITION BY t.dept ORDER BY t.salary DESC, id)", "RANK() [dept] [salary desc,id asc]"},
      {"SUM(x) OVER (PARTITION BY \"Dept\", g ORDER BY \"Sal\" desc)", "SUM(x) [Dept|g] [Sal desc]"},
      {"SUM(x) OVER (ORDER BY a + b DESC NULLS LAST)", "SUM(x) [] [a + b desc]"},
      // A column named rows is no frame clause.
      {"SUM(x) OVER (ORDER BY rows)", "SUM(x) [] [rows asc]"},
      {"SUM(x) OVER (ORDER BY a ROWS 3 PRECEDING)", "SUM(x) [] [a asc] ROWS 3 PRECEDING AND CURRENT ROW"},
      {"SUM(x) OVER (ORDER BY a ROWS BETWEEN 1 PRECEDING AND 1 FOLLOWING)",
       "SUM(x) [] [a asc] ROWS 1 PRECEDING AND 1 FOLLOWING"},
      {"SUM(x) OVER (ROWS UNBOUNDED PRECEDING)", "SUM(x) [] [] ROWS UNBOUNDED PRECEDING AND CURRENT ROW"},
      {"SUM(x) OVER (ORDER BY a, b RANGE UNBOUNDED PRECEDING)",
       "SUM(x) [] [a asc,b asc] RANGE UNBOUNDED PRECEDING AND CURRENT ROW"},
      {"SUM(x) OVER (ORDER BY t RANGE BETWEEN 5 PRECEDING AND 5 FOLLOWING)",
       "SUM(x) [] [t asc] RANGE 5 PRECEDING AND 5 FOLLOWING"},
      {"MAX(x) over (order by a rows between current row and unbounded following)",
       "MAX(x) [] [a asc] ROWS CURRENT ROW AND UNBOUNDED FOLLOWING"},
      // A start after the end is accepted: it frames no row.
      {"COUNT(*) OVER (ROWS BETWEEN 1 FOLLOWING AND 1 PRECEDING)", "COUNT(*) [] [] ROWS 1 FOLLOWING AND 1 PRECEDING"},
      // Text outside the clauses is ignored.
      {"ROW_NUMBER() OVER (whatever)", "ROW_NUMBER() [] []"},
  };
  for (const Case& c : cases) {
    auto parsed = parseWindowCall(c.item);
    // The first check fails on a parse error and prints its message; the second fails when the
    // item parsed but was not taken as a window call.
    ASSERT_TRUE(parsed) << c.item << ": " << parsed.error().message();
    ASSERT_TRUE(parsed->has_value()) << c.item;
    EXPECT_EQ(callText(**parsed), c.parsed) << c.item;
  }
}

// Each item must parse without error and yield no call: plain columns, an aggregate without OVER,
// the bare word, a function not taken as a window function, and OVER only inside quotes.
TEST(WindowCallTest, ItemsThatAreNoWindowCall) {
  for (const char* item : {"a", "SUM(x)", "over", "x + SUM(y) OVER ()", "UPPER(x) OVER ()", "'a OVER (b)'",
                           "\"SUM(x) OVER ()\""}) {
    auto parsed = parseWindowCall(item);
    ASSERT_TRUE(parsed) << item << ": " << parsed.error().message();
    EXPECT_FALSE(parsed->has_value()) << item;
  }
}

// Messages are compared in full, including the echoed input. The nesting errors cover an alias
// without AS, arithmetic after the call, and OVER attached to a later operand. Offsets fail when
// negative, non-numeric or beyond int64, and CURRENT ROW with two spaces is refused.
TEST(WindowCallTest, Errors) {
  struct Case {
    const char* item;
    const char* error;
  };
  const Case cases[] = {
      {"ROW_NUMBER() OVER (ORDER BY a) rn",
       "window function inside a larger expression is not supported (\"ROW_NUMBER() OVER (ORDER BY a) rn\") — a "
       "window call must be a top-level SELECT item; compute it in a subquery and apply the expression outside"},
      {"SUM(x) OVER (ORDER BY a) + 1",
       "window function inside a larger expression is not supported (\"SUM(x) OVER (ORDER BY a) + 1\") — a "
       "window call must be a top-level SELECT item; compute it in a subquery and apply the expression outside"},
      {"SUM(x) OVER (ORDER BY a) + (1)",
       "window function inside a larger expression is not supported (\"SUM(x) OVER (ORDER BY a) + (1)\") — a "
       "window call must be a top-level SELECT item; compute it in a subquery and apply the expression outside"},
      {"SUM(a) * SUM(b) OVER ()",
       "window function inside a larger expression is not supported (\"SUM(a) * SUM(b) OVER ()\") — a "
       "window call must be a top-level SELECT item; compute it in a subquery and apply the expression outside"},
      {"SUM(x) OVER w", "malformed OVER clause in \"SUM(x) OVER w\": expected '(' after OVER"},
      {"SUM(x) OVER", "malformed OVER clause in \"SUM(x) OVER\": expected '(' after OVER"},
      {"SUM(x) OVER (ORDER BY a ROWS BETWEEN 1 PRECEDING)",
       "malformed ROWS BETWEEN frame clause: \"BETWEEN 1 PRECEDING\""},
      {"SUM(x) OVER (ORDER BY a RANGE BETWEEN 1 PRECEDING)",
       "malformed RANGE BETWEEN frame clause: \"BETWEEN 1 PRECEDING\""},
      {"SUM(x) OVER (ORDER BY a ROWS -1 PRECEDING)", "invalid frame offset \"-1 PRECEDING\""},
      {"SUM(x) OVER (ORDER BY a ROWS BETWEEN x PRECEDING AND CURRENT ROW)", "invalid frame offset \"x PRECEDING\""},
      {"SUM(x) OVER (ORDER BY a ROWS BETWEEN 1 PRECEDING AND 2 AFTER)", "unsupported frame bound \"2 AFTER\""},
      {"SUM(x) OVER (ORDER BY a ROWS 99999999999999999999 FOLLOWING)",
       "invalid frame offset \"99999999999999999999 FOLLOWING\""},
      {"SUM(x) OVER (ORDER BY a ROWS UNBOUNDED)", "unsupported frame bound \"UNBOUNDED\""},
      {"SUM(x) OVER (ORDER BY a ROWS BETWEEN CURRENT  ROW AND 1 FOLLOWING)", "unsupported frame bound \"CURRENT  ROW\""},
      {"SUM(x) OVER (ORDER BY a, b RANGE BETWEEN 5 PRECEDING AND CURRENT ROW)",
       "RANGE frame with a numeric offset requires exactly one ORDER BY column (got 2)"},
      {"SUM(x) OVER (RANGE 5 PRECEDING)", "RANGE frame with a numeric offset requires exactly one ORDER BY column (got 0)"},
      {"SUM(x) OVER (ORDER BY a PARTITION BY g)",
       "window definition \"ORDER BY a PARTITION BY g\": PARTITION BY, ORDER BY and the frame clause must come in "
       "this order"},
      {"SUM(x) OVER (ROWS UNBOUNDED PRECEDING ORDER BY a)",
       "window definition \"ROWS UNBOUNDED PRECEDING ORDER BY a\": PARTITION BY, ORDER BY and the frame clause must "
       "come in this order"},
  };
  for (const Case& c : cases) {
    auto parsed = parseWindowCall(c.item);
    ASSERT_FALSE(parsed) << c.item;
    EXPECT_EQ(parsed.error().message(), c.error) << c.item;
  }
}

// pos is the byte offset of the frame keyword, or -1 with FrameMode::None when there is none. ROWS
// or RANGE counts only if a bound follows it: in "ORDER BY RANGE ROWS 2 PRECEDING" the RANGE at 9
// is followed by ROWS, so the ROWS at 15, followed by a number, wins; "+2" counts as a number, "X"
// does not.
TEST(WindowCallTest, FindsTheFrameClauseByTheWordAfterIt) {
  struct Case {
    const char* spec;
    ptrdiff_t pos;
    FrameMode mode;
  };
  const Case cases[] = {
      {"ORDER BY ROWS", -1, FrameMode::None},
      {"ORDER BY RANGE ROWS 2 PRECEDING", 15, FrameMode::Rows},
      {"ORDER BY A RANGE CURRENT ROW", 11, FrameMode::Range},
      {"PARTITION BY ROWS ORDER BY A ROWS BETWEEN 1 PRECEDING AND CURRENT ROW", 29, FrameMode::Rows},
      {"ORDER BY A ROWS +2 PRECEDING", 11, FrameMode::Rows},
      {"ORDER BY A ROWS X", -1, FrameMode::None},
  };
  for (const Case& c : cases) {
    FrameClauseAt at = findFrameClause(c.spec);
    EXPECT_EQ(at.pos, c.pos) << c.spec;
    EXPECT_EQ(at.mode, c.mode) << c.spec;
  }
}

// A window item, alias included, becomes __window_placeholder__ while other items and their
// spacing stay as written, and a comma inside a quoted alias does not end the item. Items the call
// parser refuses, an alias without AS or OVER followed by a name, are left as they are.
TEST(WindowCallTest, StripWindowCallsMasksWholeItems) {
  struct Case {
    const char* list;
    const char* masked;
  };
  const Case cases[] = {
      {"a, SUM(x) OVER (PARTITION BY a) AS s, COUNT(y)", "a, __window_placeholder__, COUNT(y)"},
      {"COUNT(*) OVER () n_all, MAX(v)", "COUNT(*) OVER () n_all, MAX(v)"},
      {"ROW_NUMBER() OVER (ORDER BY id) AS \"rank, number\"", "__window_placeholder__"},
      {"a,  b", "a,  b"},
      {"SUM(x) OVER w, y", "SUM(x) OVER w, y"},
  };
  for (const Case& c : cases) EXPECT_EQ(stripWindowCalls(c.list), c.masked) << c.list;
}

}  // namespace
}  // namespace korvex
