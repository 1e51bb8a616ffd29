#include "sql/query/sql_literal.h"

#include <cmath>

#include "base/gofmt.h"

namespace korvex {

void appendSqlLiteral(std::string& out, const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null: out += "NULL"; return;
    case ValueKind::Int64: appendSigned(out, v.int64()); return;
    case ValueKind::Uint64: appendUnsigned(out, v.uint64()); return;
    case ValueKind::Bool: out += v.boolean() ? "TRUE" : "FALSE"; return;
    case ValueKind::Float64: {
      double d = v.float64();
      if (!std::isfinite(d)) {
        out += '\'';
        out += std::isnan(d) ? "NaN" : (d > 0 ? "Infinity" : "-Infinity");
        out += '\'';
        return;
      }
      // Whole floats within the exact integer range read back as the same number when written
      // as integers; beyond it the plain form keeps the value.
      if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0) {
        appendSigned(out, static_cast<int64_t>(d));
        return;
      }
      appendFloatPlain(out, d);
      return;
    }
    case ValueKind::Text: {
      out += '\'';
      for (char c : v.text()) {
        if (c == '\'') out += '\'';
        out += c;
      }
      out += '\'';
      return;
    }
  }
}

std::string sqlLiteral(const Value& v) {
  std::string out;
  appendSqlLiteral(out, v);
  return out;
}

}  // namespace korvex
