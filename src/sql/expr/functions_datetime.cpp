// The current-time words, EXTRACT and the date functions.
#include "base/unicode_case.h"
#include "sql/expr/datetime.h"
#include "sql/expr/expr.h"
#include "sql/expr/functions_family.h"

namespace korvex::sqlfn {
Value now(std::span<Value>) { return Value(formatIsoUtc(nowUtc())); }
Value currentDate(std::span<Value>) { return Value(formatDate(nowUtc())); }
Value currentTime(std::span<Value>) { return Value(formatClock(nowUtc())); }

Value extract(std::span<Value> a) {
  std::optional<DateTime> t = parseAnyTimestamp(a[1]);
  if (!t) return Value();
  // The field is taken as given: not trimmed. Unicode upper-casing also reads the dotless i and
  // the long s as I and S.
  const std::string field = toUpperUnicode(defaultText(a[0]));
  CivilTime c = civilOf(*t);
  double r;
  if (field == "YEAR") {
    r = static_cast<double>(c.year);
  } else if (field == "QUARTER") {
    r = (c.month - 1) / 3 + 1;
  } else if (field == "MONTH") {
    r = c.month;
  } else if (field == "WEEK") {
    r = c.isoWeek;
  } else if (field == "DAY") {
    r = c.day;
  } else if (field == "DOW") {
    r = c.weekday;
  } else if (field == "DOY") {
    r = c.yearDay;
  } else if (field == "HOUR") {
    r = c.hour;
  } else if (field == "MINUTE") {
    r = c.minute;
  } else if (field == "SECOND") {
    r = c.second;
  } else if (field == "EPOCH") {
    r = static_cast<double>(t->sec);
  } else {
    return Value();
  }
  return Value(r);
}

Value date(std::span<Value> a) { return evalSQLiteDatetime("DATE", a); }
Value time(std::span<Value> a) { return evalSQLiteDatetime("TIME", a); }
Value datetime(std::span<Value> a) { return evalSQLiteDatetime("DATETIME", a); }

}  // namespace korvex::sqlfn
