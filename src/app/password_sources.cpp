/*
 * Reads password files or standard input and picks a password from the file, the flag or the
 * environment, in that order. settlePassword takes the reader as a parameter, and readPasswordFile
 * is the one for real files and standard input; both report failures through Result.
 */
#include "app/password_sources.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fstream>
#include <iterator>
#include <sstream>

namespace korvex {

std::string_view withoutFinalLineBreak(std::string_view text) {
  // Only one break is removed: "pw\n\n" leaves "pw\n", and a lone "\r" stays.
  if (text.ends_with("\r\n")) return text.substr(0, text.size() - 2);
  if (text.ends_with('\n')) return text.substr(0, text.size() - 1);
  return text;
}

Result<std::string> readPasswordFile(const std::string& path) {
  std::string content;
  // Standard input is read to end of file, so the call blocks until the writer closes it.
  if (path == "-") {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0) return fail(Error("read standard input: " + std::string(std::strerror(errno))));
      if (n == 0) break;
      content.append(buf, size_t(n));
    }
  } else {
    // Binary mode keeps a "\r\n" ending intact for withoutFinalLineBreak to remove.
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(Error("open " + path + ": " + std::string(std::strerror(errno))));
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return std::string(withoutFinalLineBreak(content));
}

Result<std::string> settlePassword(const PasswordInputs& in, const PasswordFileReader& readFile, std::string& warning) {
  const std::string flag = "-" + std::string(in.option);
  if (!in.file.empty()) {
    if (in.flagOnCommandLine) return fail(Error(flag + " and " + flag + "-file cannot be used together"));
    Result<std::string> read = readFile(in.file);
    if (!read) return fail(wrap(flag + "-file", read.error()));
    if (read->empty()) return fail(Error(flag + "-file: the file holds no password"));
    return read;
  }
  if (!in.flagValue.empty()) {
    // The warning is set only when the value came from the command line, not when it came from
    // another source.
    if (in.flagOnCommandLine) {
      warning = "warning: " + flag + " on the command line can be read by other users of this machine (ps, " +
                "/proc) and stays in shell history; use " + flag + "-file FILE (- reads standard input) or " +
                std::string(in.envVar) + " instead";
    }
    return in.flagValue;
  }
  return in.envValue;
}

}  // namespace korvex
