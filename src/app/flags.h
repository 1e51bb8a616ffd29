// Command-line options in the single-dash style our users and scripts already use: -name, --name,
// -name=value, -name value (not for booleans, which take only -name or -name=false), parsing
// stopping at the first non-option argument or at "--". Messages and the usage text keep the
// established wording, so scripts that match on them keep working.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each call binds an option to a variable and stores the default in it. A usage text holding a
  // word in back quotes names the value in the usage listing (`-cert file`).
  void stringVar(std::string* target, std::string name, std::string def, std::string usage);
  void boolVar(bool* target, std::string name, bool def, std::string usage);
  void intVar(int64_t* target, std::string name, int64_t def, std::string usage);
  void durationVar(std::chrono::nanoseconds* target, std::string name, std::chrono::nanoseconds def,
                   std::string usage);

  enum class Outcome { Ok, Help, Error };
  struct ParseResult {
    Outcome outcome = Outcome::Ok;
    std::string message;  // for Error: "flag provided but not defined: -x" and the like
  };
  // Parses the arguments (without the program name). Arguments after the options are kept in
  // args().
  ParseResult parse(const std::vector<std::string>& args);

  // "Usage of <name>:\n" followed by every option in name order, as printed for -h and errors.
  std::string usage() const;

  // Names of the options that were given on the command line.
  const std::set<std::string>& given() const { return given_; }
  bool wasGiven(std::string_view name) const { return given_.count(std::string(name)) != 0; }
  const std::vector<std::string>& args() const { return rest_; }

 private:
  enum class Kind { String, Bool, Int, Duration };
  struct Flag {
    std::string name;
    Kind kind;
    void* target;
    std::string usage;
    std::string defText;  // the default as text, "" for the zero value
  };

  Flag* find(std::string_view name);
  // Sets the flag from text; the error message in `err` when the text is not a valid value.
  bool setValue(Flag& f, std::string_view text, bool hasValue, std::string& err);

  std::string name_;
  std::vector<Flag> flags_;
  std::set<std::string> given_;
  std::vector<std::string> rest_;
};

// Integer text as the option parser reads it: an optional sign, then decimal digits, or a 0x, 0o,
// 0b or leading-0 (octal) prefix; underscores allowed between digits only with a prefix.
bool parseFlagInt(std::string_view text, int64_t& out, bool& outOfRange);

// Boolean text: 1, t, T, TRUE, true, True, 0, f, F, FALSE, false, False.
bool parseFlagBool(std::string_view text, bool& out);

}  // namespace korvex
