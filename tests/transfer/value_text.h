// A cell or row value as "kind:text", so a table of cases states both what came back and its kind.
#pragma once

#include <cstdio>
#include <string>

#include "engine/value.h"

namespace korvex::testing {

inline std::string describeValue(const Value* v) {
  if (v == nullptr) return "absent";
  switch (v->kind()) {
    case ValueKind::Null: return "null";
    case ValueKind::Bool: return std::string("bool:") + (v->boolean() ? "true" : "false");
    case ValueKind::Int64: return "int:" + std::to_string(v->int64());
    case ValueKind::Uint64: return "uint:" + std::to_string(v->uint64());
    case ValueKind::Float64: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.17g", v->float64());
      return std::string("float:") + buf;
    }
    case ValueKind::Text: return "text:" + v->text();
  }
  return "?";
}

inline std::string describeValue(const Value& v) { return describeValue(&v); }

}  // namespace korvex::testing
