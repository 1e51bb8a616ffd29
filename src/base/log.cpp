/*
 * Formats log records and writes them to a descriptor. Settings live in atomics so log can read
 * them without locking; they start as JSON at INFO on standard error. InitLogger derives them from
 * the environment, and configure replaces them under the mutex that also serialises writes. Each
 * call to log checks the level and builds the whole line before locking, in either the JSON or the
 * key=value text form. It then takes the mutex to write the line in full, so lines from this
 * process are not split by one another.
 */
#include "base/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "base/gofmt.h"
#include "base/json_writer.h"
#include "base/text/ascii.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/text/utf8.h"
#include "base/timefmt.h"

namespace korvex::logging {
namespace {

// Until InitLogger runs: JSON lines at INFO on standard error.
std::atomic<int> gLogMinLevel{static_cast<int>(Level::Info)};
std::atomic<Format> gLogFormat{Format::Json};
std::atomic<int> gLogFd{STDERR_FILENO};
std::mutex gLogWriteMutex;

// "DEBUG", "INFO", "WARN", "ERROR", with a signed distance for levels between them ("INFO+2").
void logAppendLevel(std::string& out, int level) {
  // Levels are ints, so values between the named ones are allowed. Each maps to the nearest name
  // at or below it: two above Warn reads "WARN+2". Anything below Info is named from DEBUG, so a
  // level under Debug shows a negative offset such as "DEBUG-4".
  const char* name;
  int base;
  if (level < static_cast<int>(Level::Info)) {
    name = "DEBUG";
    base = static_cast<int>(Level::Debug);
  } else if (level < static_cast<int>(Level::Warn)) {
    name = "INFO";
    base = static_cast<int>(Level::Info);
  } else if (level < static_cast<int>(Level::Error)) {
    name = "WARN";
    base = static_cast<int>(Level::Warn);
  } else {
    name = "ERROR";
    base = static_cast<int>(Level::Error);
  }
  out += name;
  if (level != base) {
    if (level > base) out.push_back('+');
    appendSigned(out, level - base);
  }
}

// Text values are written bare unless they are empty or hold a space, '=', a quote, a control
// character, or a non-printable or space-like rune (a backslash alone does not force quotes).
bool logNeedsQuoting(std::string_view s) {
  // Empty text is quoted so the value does not vanish between '=' and the next field.
  if (s.empty()) return true;
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b == ' ' || b == '=' || b == '"' || b < 0x20) return true;
      ++i;
      continue;
    }
    // A width of 1 for a byte at or above 0x80 marks invalid UTF-8, which forces quoting just as a
    // non-printable rune does.
    DecodedRune r = decodeRune(s, i);
    if (r.width == 1 || !isPrintRune(r.rune)) return true;
    i += size_t(r.width);
  }
  return false;
}

void logAppendText(std::string& out, std::string_view s) {
  if (logNeedsQuoting(s)) {
    appendQ(out, s);
  } else {
    out.append(s);
  }
}

void logFormatJson(std::string& line, TimePoint now, int level, std::string_view msg,
                   std::initializer_list<Attr> attrs) {
  JsonWriter w(line, JsonStyle{.indent = false, .escaping = JsonEscaping::LogLine});
  w.beginObject();
  std::string scratch;
  // scratch is reused, first for the time and then for the level, as both go out as JSON strings.
  appendRfc3339Nano(scratch, now, TimeZone::Local);
  w.key("time");
  w.string(scratch);
  scratch.clear();
  logAppendLevel(scratch, level);
  w.key("level");
  w.string(scratch);
  w.key("msg");
  w.string(msg);
  for (const Attr& a : attrs) {
    w.key(a.key);
    if (const auto* s = std::get_if<std::string>(&a.value)) {
      w.string(*s);
    } else if (const auto* i = std::get_if<int64_t>(&a.value)) {
      w.int64(*i);
    } else if (const auto* d = std::get_if<double>(&a.value)) {
      // A float JSON cannot hold is reported in place of the value; the record is still written.
      if (std::string num; appendFloatJson(num, *d)) {
        // num already holds valid JSON number text, so raw inserts it unquoted.
        w.raw(num);
      } else {
        // NaN gives the string "!ERROR:json: unsupported value: NaN"; the writer records no error,
        // and the record stays valid JSON.
        w.string("!ERROR:" + unsupportedFloatText(*d));
      }
    } else {
      w.boolean(std::get<bool>(a.value));
    }
  }
  w.endObject();
  line.push_back('\n');
}

void logFormatText(std::string& line, TimePoint now, int level, std::string_view msg,
                   std::initializer_list<Attr> attrs) {
  line += "time=";
  // The text form carries millisecond time; the JSON form carries nanoseconds.
  appendRfc3339Millis(line, now, TimeZone::Local);
  line += " level=";
  logAppendLevel(line, level);
  line += " msg=";
  logAppendText(line, msg);
  for (const Attr& a : attrs) {
    line.push_back(' ');
    logAppendText(line, a.key);
    line.push_back('=');
    if (const auto* s = std::get_if<std::string>(&a.value)) {
      logAppendText(line, *s);
    } else if (const auto* i = std::get_if<int64_t>(&a.value)) {
      appendSigned(line, *i);
    } else if (const auto* d = std::get_if<double>(&a.value)) {
      // Floats use the %v form here, such as 1e+06, and non-finite values are written as NaN, +Inf
      // or -Inf.
      appendFloatV(line, *d);
    } else {
      appendV(line, std::get<bool>(a.value));
    }
  }
  line.push_back('\n');
}

void logWriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // write may accept only part of the buffer, so the loop continues with the rest; a call
    // interrupted by a signal is retried.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing log stream
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

Level parseLogLevel(std::string_view text) {
  // Matching ignores case and surrounding ASCII space; empty or unrecognised text falls back to
  // Info, so a bad KORVEX_LOG_LEVEL never stops startup.
  std::string word = toAsciiLower(trimAsciiSpace(text));
  if (word == "debug") return Level::Debug;
  if (word == "warn" || word == "warning") return Level::Warn;
  if (word == "error") return Level::Error;
  return Level::Info;
}

bool isTerminal(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  // Any character device counts, such as a terminal; regular files and pipes do not.
  return S_ISCHR(st.st_mode);
}

void configure(Format format, Level minLevel, int fd) {
  // Holding the write mutex lets a line already being written finish on the old descriptor before
  // the settings change.
  std::lock_guard<std::mutex> lock(gLogWriteMutex);
  gLogFormat.store(format);
  gLogMinLevel.store(static_cast<int>(minLevel));
  gLogFd.store(fd);
}

void InitLogger() {
  const char* formatEnv = std::getenv("KORVEX_LOG_FORMAT");
  const char* levelEnv = std::getenv("KORVEX_LOG_LEVEL");
  std::string word = toAsciiLower(trimAsciiSpace(formatEnv != nullptr ? formatEnv : ""));
  Level level = parseLogLevel(levelEnv != nullptr ? levelEnv : "");
  Format format;
  if (word == "json") {
    format = Format::Json;
  } else if (word == "text") {
    format = Format::Text;
  } else {
    // Without a recognised format, a character device on standard error gets the text form and
    // anything else gets JSON.
    format = isTerminal(STDERR_FILENO) ? Format::Text : Format::Json;
  }
  configure(format, level, STDERR_FILENO);
}

// A relaxed load suffices: the level is read alone, and another thread may see a change from
// configure slightly late.
bool enabled(Level level) { return static_cast<int>(level) >= gLogMinLevel.load(std::memory_order_relaxed); }

void log(Level level, std::string_view msg, std::initializer_list<Attr> attrs) {
  if (!enabled(level)) return;
  const TimePoint now = std::chrono::system_clock::now();
  std::string line;
  // Reserves room for the fixed fields plus the message up front, so the line seldom reallocates
  // while it grows.
  line.reserve(160 + msg.size());
  if (gLogFormat.load(std::memory_order_relaxed) == Format::Json) {
    logFormatJson(line, now, static_cast<int>(level), msg, attrs);
  } else {
    logFormatText(line, now, static_cast<int>(level), msg, attrs);
  }
  std::lock_guard<std::mutex> lock(gLogWriteMutex);
  // The descriptor is read under the mutex, so each write uses the descriptor configured while the
  // lock is held.
  logWriteAll(gLogFd.load(), line);
}

}  // namespace korvex::logging
