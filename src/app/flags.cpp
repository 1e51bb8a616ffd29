/*
 * Parses single-dash command-line options into variables owned by the caller and renders their
 * usage listing. Each xxxVar call writes the default into its target and appends a Flag record
 * holding an untyped pointer to it. parse walks the arguments, looks each name up with find, and
 * converts the text in setValue by kind, using parseFlagBool, parseFlagInt or parseDuration. Names
 * that were set go into given_, and the arguments after the options go into rest_; the targets
 * must outlive the FlagSet, since parse writes through the stored pointers.
 */
#include "app/flags.h"

#include <algorithm>
#include <limits>

#include "base/duration.h"
#include "base/gofmt.h"
#include "base/text/hex.h"
#include "base/text/numbers.h"

namespace korvex {
namespace {

// Indexed by the Kind enumerator's position (String 0, Bool 1, Int 2, Duration 3); Bool falls to
// the default, so a boolean option shows no value name in the usage listing.
std::string flagsTypeName(int kind) {
  switch (kind) {
    case 0: return "string";
    case 2: return "int";
    case 3: return "duration";
    default: return "";
  }
}

}  // namespace

// Only these exact spellings are accepted; on any other text, including the empty value of -name=,
// out is left untouched and false is returned.
bool parseFlagBool(std::string_view t, bool& out) {
  if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True") {
    out = true;
    return true;
  }
  if (t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "false" || t == "False") {
    out = false;
    return true;
  }
  return false;
}

bool parseFlagInt(std::string_view text, int64_t& out, bool& outOfRange) {
  outOfRange = false;
  std::string_view s = text;
  if (s.empty()) return false;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  unsigned base = 10;
  bool prefixed = false;
  if (s[0] == '0') {
    // A two-letter prefix needs a digit after it, so "0x" alone falls to the leading-zero branch,
    // where "x" then fails the octal digit check.
    if (s.size() >= 3 && (s[1] | 0x20) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && (s[1] | 0x20) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && (s[1] | 0x20) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else {
      // A bare leading 0 means octal: "017" reads as 15, "08" is rejected since 8 is not below
      // base 8, and "0" itself is zero.
      base = 8;
      s.remove_prefix(1);
      if (s.empty()) {
        out = 0;
        return true;
      }
    }
    prefixed = true;
  }
  bool sawUnderscore = false;
  unsigned __int128 v = 0;
  bool any = false;
  for (char c : s) {
    // Underscores are skipped only after a prefix and are validated over the whole text
    // afterwards; without a prefix an underscore goes through the digit check like any other
    // character.
    if (c == '_' && prefixed) {
      sawUnderscore = true;
      continue;
    }
    // Bases go up to 16, so hexadecimal digits are every digit a base can have.
    const int d = hexDigitValue(c);
    if (d < 0 || unsigned(d) >= base) return false;
    any = true;
    v = v * base + d;
    if (v > (unsigned __int128)1 << 64) v = (unsigned __int128)1 << 64;  // saturate; range checked below
  }
  if (!any) return false;
  if (sawUnderscore && !underscoresSeparateDigits(text)) return false;
  // The negative limit is one larger because int64 reaches -2^63 but only +2^63-1:
  // "-9223372036854775808" gives v = 2^63 and passes, while the same digits without the sign fail.
  const unsigned __int128 limit = neg ? (unsigned __int128)1 << 63 : ((unsigned __int128)1 << 63) - 1;
  if (v > limit) {
    outOfRange = true;
    // The clamped value is stored although false is returned; setValue leaves its target untouched
    // on failure.
    out = neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return false;
  }
  out = neg ? int64_t(-(__int128)v) : int64_t(v);
  return true;
}

void FlagSet::stringVar(std::string* target, std::string name, std::string def, std::string usage) {
  *target = def;
  flags_.push_back(Flag{std::move(name), Kind::String, target, std::move(usage), std::move(def)});
}

void FlagSet::boolVar(bool* target, std::string name, bool def, std::string usage) {
  *target = def;
  // A false default is kept as empty text, so the listing shows no "(default ...)" for it, the
  // same as an int or duration of zero.
  flags_.push_back(Flag{std::move(name), Kind::Bool, target, std::move(usage), def ? "true" : ""});
}

void FlagSet::intVar(int64_t* target, std::string name, int64_t def, std::string usage) {
  *target = def;
  flags_.push_back(Flag{std::move(name), Kind::Int, target, std::move(usage),
                        def == 0 ? std::string() : std::to_string(def)});
}

void FlagSet::durationVar(std::chrono::nanoseconds* target, std::string name,
                          std::chrono::nanoseconds def, std::string usage) {
  *target = def;
  flags_.push_back(Flag{std::move(name), Kind::Duration, target, std::move(usage),
                        def.count() == 0 ? std::string() : formatDuration(def)});
}

FlagSet::Flag* FlagSet::find(std::string_view name) {
  for (Flag& f : flags_) {
    // The first option registered under a name wins; later duplicates are never reached.
    if (f.name == name) return &f;
  }
  return nullptr;
}

bool FlagSet::setValue(Flag& f, std::string_view text, bool hasValue, std::string& err) {
  switch (f.kind) {
    case Kind::String:
      *static_cast<std::string*>(f.target) = std::string(text);
      return true;
    case Kind::Bool: {
      bool b = true;
      if (hasValue && !parseFlagBool(text, b)) {
        err = "invalid boolean value " + formatQ(text) + " for -" + f.name + ": parse error";
        return false;
      }
      *static_cast<bool*>(f.target) = b;
      return true;
    }
    case Kind::Int: {
      int64_t v = 0;
      bool range = false;
      if (!parseFlagInt(text, v, range)) {
        err = "invalid value " + formatQ(text) + " for flag -" + f.name + ": " +
              (range ? "value out of range" : "parse error");
        return false;
      }
      *static_cast<int64_t*>(f.target) = v;
      return true;
    }
    case Kind::Duration: {
      auto d = parseDuration(text);
      if (!d) {
        err = "invalid value " + formatQ(text) + " for flag -" + f.name + ": parse error";
        return false;
      }
      *static_cast<std::chrono::nanoseconds*>(f.target) = *d;
      return true;
    }
  }
  return false;
}

FlagSet::ParseResult FlagSet::parse(const std::vector<std::string>& args) {
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    // A lone "-" or any argument not starting with '-' ends option parsing and is kept, with
    // everything after it, in rest_.
    if (s.size() < 2 || s[0] != '-') break;
    size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
    }
    std::string name = s.substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return {Outcome::Error, "bad flag syntax: " + s};
    }
    ++i;
    bool hasValue = false;
    std::string value;
    // Splitting at the first '=' allows an empty value: "-name=" gives hasValue with "".
    if (size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      hasValue = true;
      name.resize(eq);
    }
    Flag* f = find(name);
    if (f == nullptr) {
      if (name == "help" || name == "h") return {Outcome::Help, {}};
      return {Outcome::Error, "flag provided but not defined: -" + name};
    }
    std::string err;
    // A non-boolean option without '=' takes the next argument whatever it looks like, so "-addr
    // -x" sets addr to "-x".
    if (f->kind != Kind::Bool && !hasValue) {
      if (i >= args.size()) return {Outcome::Error, "flag needs an argument: -" + name};
      value = args[i++];
      hasValue = true;
    }
    if (!setValue(*f, value, hasValue, err)) return {Outcome::Error, err};
    // A name is recorded only after its value was set; an error returns at once, leaving earlier
    // options set and rest_ unchanged.
    given_.insert(name);
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

std::string FlagSet::usage() const {
  std::string out = "Usage of " + name_ + ":\n";
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  for (const Flag* f : sorted) {
    std::string line = "  -" + f->name;
    std::string usage = f->usage;
    std::string valueName = flagsTypeName(static_cast<int>(f->kind));
    // A back-quoted word replaces the type name and loses its quotes: "audit log `file` (...)"
    // prints as "-audit-log file" with usage "audit log file (...)".
    if (size_t open = usage.find('`'); open != std::string::npos) {
      if (size_t close = usage.find('`', open + 1); close != std::string::npos) {
        valueName = usage.substr(open + 1, close - open - 1);
        usage = usage.substr(0, open) + valueName + usage.substr(close + 1);
      }
    }
    if (!valueName.empty()) line += " " + valueName;
    // Only a one-letter option without a value name ("  -h", 4 characters) keeps its usage on the
    // same line after a tab; any longer head moves the usage to the next line, indented by four
    // spaces and a tab, an indent that line breaks inside the usage repeat.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : usage) {
      if (c == '\n') line += "\n    \t";
      else line.push_back(c);
    }
    if (!f->defText.empty()) {
      line += " (default ";
      line += f->kind == Kind::String ? formatQ(f->defText) : f->defText;
      line += ")";
    }
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace korvex
