// The scalar function library of expressions: name lookup for call nodes.
//
// A call never fails: a wrong number of arguments, a NULL where a value is needed or an
// unreadable value gives NULL (what exactly each function does is in functions_*.cpp).
#pragma once

#include <span>
#include <string_view>

#include "engine/value.h"

namespace korvex {

enum class FnKind : uint8_t {
  Plain,  // arguments evaluated in order, then the function called
  Clock,  // reads the clock; its arguments are not evaluated
  List,   // ANY / SOME: yields a value list
  Catalog,  // names or defines catalog objects: the resolver's catalogCall answers first, else as Plain
};

// The evaluated arguments; a function may move values out of them.
using ScalarFn = Value (*)(std::span<Value> args);

struct ScalarFunction {
  std::string_view name;
  FnKind kind;
  int minArgs;
  int maxArgs;  // -1: no upper bound
  ScalarFn fn;
};

// The function of an upper-case name, or nullptr when the library has none.
const ScalarFunction* findScalarFunction(std::string_view upperName);

}  // namespace korvex
