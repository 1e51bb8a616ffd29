// The process logger: structured records on standard error, as JSON lines or key=value text.
//
// InitLogger() reads KORVEX_LOG_FORMAT and KORVEX_LOG_LEVEL once at start-up; before that the
// logger writes JSON lines at level INFO. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace korvex::logging {

enum class Level : int { Debug = -4, Info = 0, Warn = 4, Error = 8 };

struct Attr {
  std::string key;
  std::variant<std::string, int64_t, double, bool> value;

  Attr(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  Attr(std::string k, std::string_view v) : key(std::move(k)), value(std::string(v)) {}
  Attr(std::string k, const char* v) : key(std::move(k)), value(std::string(v)) {}
  Attr(std::string k, int64_t v) : key(std::move(k)), value(v) {}
  Attr(std::string k, int v) : key(std::move(k)), value(int64_t(v)) {}
  Attr(std::string k, double v) : key(std::move(k)), value(v) {}
  Attr(std::string k, bool v) : key(std::move(k)), value(v) {}
};

enum class Format { Json, Text };

// Builds the process logger from the environment and installs it.
void InitLogger();
Level parseLogLevel(std::string_view text);
bool isTerminal(int fd);

// Replaces the installed configuration (tests use it with a file descriptor of their own).
void configure(Format format, Level minLevel, int fd);

bool enabled(Level level);
void log(Level level, std::string_view msg, std::initializer_list<Attr> attrs = {});

inline void debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) { log(Level::Debug, msg, attrs); }
inline void info(std::string_view msg, std::initializer_list<Attr> attrs = {}) { log(Level::Info, msg, attrs); }
inline void warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) { log(Level::Warn, msg, attrs); }
inline void error(std::string_view msg, std::initializer_list<Attr> attrs = {}) { log(Level::Error, msg, attrs); }

}  // namespace korvex::logging
