// Where a password given to the executable comes from. A value on the command line is visible to
// every user of the machine (ps, /proc/<pid>/cmdline) and lands in shell history, so each password
// option has a file form ("-" reads standard input) and an environment variable besides; the
// command-line value is still accepted, with a warning that never repeats it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvex {

struct PasswordInputs {
  std::string_view option;      // "password": the flag names are -<option> and -<option>-file
  std::string_view envVar;      // "KORVEX_PASSWORD"
  std::string flagValue;        // the value of -<option> (from any source)
  bool flagOnCommandLine = false;
  std::string file;             // the value of -<option>-file ("-" = standard input)
  std::string envValue;         // the variable's value, "" when unset
};

// Reads a password file: the whole content less one trailing line break.
using PasswordFileReader = std::function<Result<std::string>(const std::string& path)>;

// The password: the file's when a file is named (an error when -<option> is on the command line
// too, or the file is empty), else the flag's value, else the environment's; "" when none. Sets
// `warning` when the value came from the command line.
Result<std::string> settlePassword(const PasswordInputs& in, const PasswordFileReader& readFile, std::string& warning);

// The reader of real files and standard input.
Result<std::string> readPasswordFile(const std::string& path);

// A text with one trailing "\n" or "\r\n" removed.
std::string_view withoutFinalLineBreak(std::string_view text);

}  // namespace korvex
