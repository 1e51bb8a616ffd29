#include "sql/query/where_in_list.h"

#include <cmath>
#include <limits>

#include "base/text/numbers.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "sql/expr/float_text.h"
#include "sql/query/values.h"
#include "sql/text/sql_scan.h"

namespace korvex {
namespace {

// One item as written: quoted text, or a single unquoted word (a number, NULL, TRUE, a name).
bool inListWord(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!(isSqlWordByte(c) || c == '.' || c == '+' || c == '-' || static_cast<unsigned char>(c) >= 0x80)) {
      return false;
    }
  }
  return true;
}

// The number an item stands for: integers exact, other numbers as floats, and an unquoted true /
// false as 1 / 0. A quoted item is a number only when its text is one.
std::optional<ExactNumber> inListNumber(std::string_view item, bool quoted) {
  if (!quoted) return condLiteralToNumber(item);
  if (std::optional<int64_t> i = parseInt64Text(item)) return ExactNumber::ofInt(*i);
  FloatText f = parseFloatText(item);
  if (f.status == FloatTextStatus::Ok) return ExactNumber::ofFloat(f.value);
  return std::nullopt;
}

}  // namespace

Result<std::shared_ptr<const WhereInList>> WhereInList::parse(std::string_view text) {
  std::string_view s = trimWhiteSpace(text);
  if (s.empty() || s.front() != '(' || findMatchingParenLiteral(s, 0) != static_cast<ptrdiff_t>(s.size()) - 1) {
    return fail(errorf("IN must be followed by a parenthesised list (got {})", formatQ(s.substr(0, 64))));
  }
  s = s.substr(1, s.size() - 2);
  std::shared_ptr<WhereInList> list(new WhereInList());
  list->buffer_.reserve(s.size());
  std::vector<bool> quoted;
  // The empty list is read as one empty text, as the list () always has been.
  const bool empty = trimWhiteSpace(s).empty();
  if (empty) {
    list->add("");
    quoted.push_back(true);
  }
  size_t start = 0;
  for (size_t i = 0; !empty && i <= s.size();) {
    if (i < s.size() && isSqlQuoteByte(s[i])) {
      i = skipQuotedRun(s, i);
      continue;
    }
    if (i < s.size() && s[i] != ',') {
      ++i;
      continue;
    }
    std::string_view item = trimWhiteSpace(s.substr(start, i - start));
    if (!item.empty() && (item.front() == '\'' || item.front() == '"') && skipQuotedRun(item, 0) == item.size() &&
        item.size() >= 2) {
      // Doubled quotes inside stand for one.
      const char q = item.front();
      std::string_view inner = item.substr(1, item.size() - 2);
      for (size_t k = 0; k < inner.size(); ++k) {
        list->buffer_.push_back(inner[k]);
        if (inner[k] == q) ++k;
      }
      list->ends_.push_back(static_cast<uint32_t>(list->buffer_.size()));
      quoted.push_back(true);
    } else if (inListWord(item)) {
      list->add(item);
      quoted.push_back(false);
    } else {
      return fail(errorf("IN list item {} is not a literal", formatQ(item.substr(0, 64))));
    }
    if (list->buffer_.size() > std::numeric_limits<uint32_t>::max()) return fail(Error("IN list too long"));
    start = ++i;
  }

  // The sets refer into the buffer, which is complete now and no longer moves. A first pass counts
  // what each set will hold, so that each is reserved once and never grows (items are read twice
  // rather than held twice).
  enum class Kind : uint8_t { Text, QuotedNumber, Number, Null };
  std::vector<Kind> kinds(list->ends_.size());
  size_t counts[4] = {};
  size_t wholes[2] = {};  // the whole numbers among the unquoted and the quoted numbers
  size_t from = 0;
  for (size_t i = 0; i < kinds.size(); ++i) {
    std::string_view item(list->buffer_.data() + from, list->ends_[i] - from);
    from = list->ends_[i];
    Kind kind = Kind::Text;
    if (!quoted[i] && equalFoldAscii(item, "NULL")) {
      kind = Kind::Null;
    } else if (std::optional<ExactNumber> n = inListNumber(item, quoted[i]); n && (n->isInt || !std::isnan(n->f))) {
      kind = quoted[i] ? Kind::QuotedNumber : Kind::Number;
      if (wholeOf(*n)) ++wholes[quoted[i] ? 1 : 0];
    }
    kinds[i] = kind;
    ++counts[static_cast<size_t>(kind)];
  }
  list->texts_.reserve(counts[0] + counts[1]);
  list->quotedNumbers_.wholes.reserve(wholes[1]);
  list->quotedNumbers_.others.reserve(counts[1] - wholes[1]);
  list->numbers_.wholes.reserve(wholes[0]);
  list->numbers_.others.reserve(counts[2] - wholes[0]);
  list->hasNull_ = counts[3] > 0;
  from = 0;
  for (size_t i = 0; i < kinds.size(); ++i) {
    std::string_view item(list->buffer_.data() + from, list->ends_[i] - from);
    from = list->ends_[i];
    switch (kinds[i]) {
      case Kind::QuotedNumber:
        list->quotedNumbers_.insert(*inListNumber(item, true));
        [[fallthrough]];
      case Kind::Text:
        list->texts_.insert(item);
        break;
      case Kind::Number:
        list->numbers_.insert(*inListNumber(item, false));
        break;
      case Kind::Null:
        break;
    }
  }
  return std::shared_ptr<const WhereInList>(std::move(list));
}

std::optional<int64_t> WhereInList::wholeOf(const ExactNumber& n) {
  if (n.isInt) return n.i;
  // 2^63 is the first float past the 64-bit range; -2^63 is the last one within it.
  constexpr double kLimit = 9223372036854775808.0;
  if (n.f >= -kLimit && n.f < kLimit && std::trunc(n.f) == n.f) return static_cast<int64_t>(n.f);
  return std::nullopt;
}

void WhereInList::NumberSet::insert(const ExactNumber& n) {
  if (std::optional<int64_t> w = wholeOf(n)) {
    wholes.insert(*w);
  } else if (!std::isnan(n.f)) {
    others.insert(n.f);
  }
}

bool WhereInList::NumberSet::contains(const ExactNumber& n) const {
  if (std::optional<int64_t> w = wholeOf(n)) return wholes.contains(*w);
  return others.contains(n.f);  // a NaN is found nowhere
}

void WhereInList::add(std::string_view item) {
  buffer_ += item;
  ends_.push_back(static_cast<uint32_t>(buffer_.size()));
}

WhereTruth WhereInList::find(const Value& v) const {
  std::string buf;
  std::string_view text;
  if (v.isText()) {
    text = v.text();
  } else {
    appendDefaultText(buf, v);
    text = buf;
  }
  if (texts_.contains(text)) return WhereTruth::True;
  if (std::optional<ExactNumber> x = toNumberVal(v)) {
    if (numbers_.contains(*x)) return WhereTruth::True;
    if (!v.isText() && quotedNumbers_.contains(*x)) return WhereTruth::True;
  }
  return hasNull_ ? WhereTruth::Unknown : WhereTruth::False;
}

std::vector<std::string> WhereInList::items() const {
  std::vector<std::string> out;
  size_t from = 0;
  for (uint32_t end : ends_) {
    out.emplace_back(buffer_.data() + from, end - from);
    from = end;
  }
  return out;
}

}  // namespace korvex
