// Scalar expressions: the parsed tree, the column resolver it is evaluated against, and the value
// conversions the whole SQL layer shares with it.
//
// A tree comes from parseExpression (expr_parser.h), is immutable afterwards and may be evaluated
// any number of times, from any number of threads at once. Evaluation never fails: whatever cannot
// be computed (a NULL operand, arithmetic on text that is not a number, division by zero, an
// unknown function) yields NULL.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exact_number.h"
#include "engine/value.h"

namespace korvex {

// Answers column names for one evaluation. find returns nullptr when no column has exactly that
// name, and a pointer to a null Value when the column exists and holds NULL (which ends the lookup;
// a column node does not go on to try other spellings). The pointed-to value must stay valid until
// the evaluation that asked returns.
class ColumnResolver {
 public:
  virtual ~ColumnResolver() = default;
  virtual const Value* find(std::string_view name) const = 0;

  // The answer to a call whose value depends on more than its arguments: the functions of the
  // library's Catalog kind and the casts to the object-name types (REGCLASS, REGTYPE, ...), which
  // name objects of the system catalog only an evaluation over that catalog knows. `upperName` is
  // the function's upper-case name or the cast's type word without a PG_CATALOG prefix. nullopt
  // leaves the call to the library (a Catalog function's stand-in, a cast to text).
  virtual std::optional<Value> catalogCall(std::string_view upperName, std::span<const Value> args) const {
    (void)upperName;
    (void)args;
    return std::nullopt;
  }
};

// The resolver of evaluations without a row: it knows no column.
const ColumnResolver& noColumns();

// The elements of a value list (what ANY and SOME produce). Equality against a list is membership.
using ValueList = std::vector<Value>;

// Receives a value list from nodes that can produce one (ANY / SOME calls, and CASE passing one
// through). Only the comparison operators ask for it; everywhere else a list is seen through its
// text form "{[e1 e2 ...]}", which is not NULL, not a number and true.
struct ListSlot {
  bool isList = false;
  ValueList vals;
};

enum class ExprKind : uint8_t { Lit, Null, Col, Unary, Bin, Logic, In, Case, Cast, Func };

class ExprNode {
 public:
  explicit ExprNode(ExprKind kind) : kind_(kind) {}
  virtual ~ExprNode() = default;
  ExprNode(const ExprNode&) = delete;
  ExprNode& operator=(const ExprNode&) = delete;

  ExprKind kind() const { return kind_; }
  // Longest path from this node to a leaf, counting the node itself.
  int height() const { return height_; }

  virtual Value eval(const ColumnResolver& r) const = 0;
  // As eval, but a node that yields a value list fills `list` (setting isList) instead of
  // returning the list's text form; the returned value is then NULL and meaningless.
  virtual Value evalMaybeList(const ColumnResolver& r, ListSlot& list) const { return eval(r); }

 protected:
  void setHeight(int h) { height_ = h; }

 private:
  ExprKind kind_;
  int height_ = 1;
};

using ExprPtr = std::unique_ptr<ExprNode>;

// ---- value conversions shared by the SQL layer ----

struct FloatReading {
  double value = 0;
  bool numeric = false;
};

// The number of a value: booleans 1/0, integers and floats themselves; text trimmed of white space
// and read as a float (decimal, hexadecimal, inf/infinity/nan, underscores between digits). A text
// too large for a float is not numeric but carries an infinity of its sign; any other unreadable
// text, NULL and other kinds are not numeric and carry 0.
FloatReading toFloatExpr(const Value& v);

// The number of a value as toFloatExpr reads it, keeping integers exact: an integer value, and a
// text that (trimmed) is a decimal integer within the 64-bit range, read as integers. None where
// toFloatExpr finds no number. Comparisons read numbers with it (exact_number.h), so that integers
// beyond 2^53 never equal their neighbours.
std::optional<ExactNumber> toExactNumberExpr(const Value& v);

// The integer an integer-like value stands for exactly: an integer, or a whole float within the
// 64-bit range. None for every other value.
std::optional<int64_t> exactIntegerOf(const Value& v);

// The text of a value: NULL empty, integers in decimal, booleans true/false, floats in plain
// decimal with the fewest digits that read back (never an exponent; -0, NaN, +Inf, -Inf), text
// itself.
std::string exprToString(const Value& v);
void appendExprString(std::string& out, const Value& v);

// The truth of a value: NULL false; numbers when non-zero (NaN counts); text false only for the
// empty text, "0" and "false" in any letter case.
bool exprTruthy(const Value& v);

// Integer-like: an integer, or a float without a fractional part. Text never is.
bool isIntegerLike(const Value& v);

// The LIKE matcher of expressions: '%' any run of characters, '_' one character, neither matching
// a line break; `esc` (when not empty) makes the byte after it literal, and a pattern ending in
// the escape matches nothing. Case-insensitive (Unicode simple folding) when `ci` is set.
bool likeMatch(std::string_view text, std::string_view pattern, bool ci, std::string_view esc);

// The elements a value stands for when used as a value list: NULL none; a text like "{1, x}" its
// comma-separated pieces (trimmed; base-10 integers become integers, everything else stays text);
// any other value itself alone.
ValueList toPgAnyArray(const Value& v);

// Whether a non-NULL element of the list equals the value, numerically when both are numbers or
// else by text. A NULL value is in no list.
bool listContains(const ValueList& vals, const Value& v);

// The text form of a value list seen as a plain value: "{[" elements' default texts "]}".
std::string valueListText(const ValueList& vals);

// Texts longer than this are not built: an operation whose result would exceed it yields NULL, so
// a few nested REPLACE or concatenation calls cannot exhaust memory.
inline constexpr size_t kMaxExprTextBytes = size_t{256} << 20;

}  // namespace korvex
