#include "engine/index_key.h"

#include <bit>
#include <cmath>

#include "base/gofmt.h"
#include "base/text/ascii.h"

namespace korvex {
namespace {

enum class IndexKeyForm : uint8_t { Int, Float, Bool, Text };

IndexKeyForm indexKeyFormOf(std::string_view typeWord) {
  if (typeWord == "INT") return IndexKeyForm::Int;
  if (typeWord == "FLOAT") return IndexKeyForm::Float;
  if (typeWord == "BOOL") return IndexKeyForm::Bool;
  return IndexKeyForm::Text;
}

void indexKeyAppendBigEndian(std::string& out, uint64_t x) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(x >> (56 - 8 * i));
  out.append(b, sizeof b);
}

bool indexKeyTextIsTrue(std::string_view t) {
  t = trimWhiteSpace(t);
  // Only ASCII letters can lower-case to the letters of these words, so ASCII folding suffices.
  if (t.size() == 1) return t[0] == '1' || t[0] == 't' || t[0] == 'T';
  return equalFoldAscii(t, "true");
}

bool indexKeyTruth(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Bool:
      return v.boolean();
    case ValueKind::Float64:
      return v.float64() != 0;  // NaN compares unequal to 0, so it is true
    case ValueKind::Text:
      return indexKeyTextIsTrue(v.text());
    default:
      return false;  // integers included
  }
}

// Text bytes with every 00 written as 00 FF, so that the terminator 00 00 is unambiguous and
// sorts before any continuation.
void indexKeyAppendEscaped(std::string& out, std::string_view t) {
  out.reserve(out.size() + t.size() + 3);
  out += '\x01';
  size_t start = 0;
  for (size_t z = t.find('\0'); z != std::string_view::npos; z = t.find('\0', start)) {
    out.append(t.data() + start, z - start);
    out.append("\x00\xFF", 2);
    start = z + 1;
  }
  out.append(t.data() + start, t.size() - start);
  out.append("\x00\x00", 2);
}

// A whole float that the integers of a row image read back as: below 2^53 in magnitude every
// integer converts to a float exactly.
bool indexKeyIsExactInteger(double d) { return d == std::trunc(d) && std::fabs(d) < 9007199254740992.0; }

}  // namespace

bool indexFieldIsTextForm(std::string_view typeWord) { return indexKeyFormOf(typeWord) == IndexKeyForm::Text; }

void appendIndexField(std::string& out, const Value* v, std::string_view typeWord) {
  if (v == nullptr || v->isNull()) {
    out += '\x00';
    return;
  }
  switch (indexKeyFormOf(typeWord)) {
    case IndexKeyForm::Int:
      out += '\x01';
      indexKeyAppendBigEndian(out, static_cast<uint64_t>(toInt64(*v)) ^ (uint64_t{1} << 63));
      return;
    case IndexKeyForm::Float: {
      uint64_t bits = std::bit_cast<uint64_t>(toFloat64(*v));
      bits = (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
      out += '\x01';
      indexKeyAppendBigEndian(out, bits);
      return;
    }
    case IndexKeyForm::Bool:
      out += '\x01';
      out += indexKeyTruth(*v) ? '\x01' : '\x00';
      return;
    case IndexKeyForm::Text:
      if (v->isText()) {
        indexKeyAppendEscaped(out, v->text());
      } else {
        // The default text of a non-text value never holds a 00 byte: nothing to escape.
        out += '\x01';
        if (v->kind() == ValueKind::Float64 && indexKeyIsExactInteger(v->float64())) {
          appendSigned(out, static_cast<int64_t>(v->float64()));
        } else {
          appendDefaultText(out, *v);
        }
        out.append("\x00\x00", 2);
      }
      return;
  }
}

std::string encodeIndexField(const Value& v, std::string_view typeWord) {
  std::string out;
  appendIndexField(out, &v, typeWord);
  return out;
}

}  // namespace korvex
