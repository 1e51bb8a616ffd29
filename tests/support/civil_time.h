// A calendar date and wall-clock time as a time point, read in UTC or in the process's time zone.
#pragma once

#include <ctime>

#include "base/timefmt.h"

namespace korvex::testing {

enum class CivilZone { Utc, Local };

inline TimePoint civilTime(CivilZone zone, int year, int month, int day, int hour, int min, int sec) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  tm.tm_isdst = -1;  // local time: whether summer time applies is the zone's to say
  return std::chrono::system_clock::from_time_t(zone == CivilZone::Utc ? timegm(&tm) : std::mktime(&tm));
}

}  // namespace korvex::testing
