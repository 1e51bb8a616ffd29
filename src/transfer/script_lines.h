// The lines of an SQL script, one at a time, from text in memory or from a file. A file is read
// through a buffer of about one line, so a script of any size is imported in bounded memory.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvex {

// The longest script line the reader accepts, line feed included.
inline constexpr size_t kMaxScriptLine = size_t{64} << 20;

class ScriptLines {
 public:
  virtual ~ScriptLines() = default;
  // The next line without its line feed and without a carriage return before it; none at the end
  // of the script. The view lasts until the next call. A line longer than kMaxScriptLine fails:
  // going on past it would import the script without a part of it.
  virtual Result<std::optional<std::string_view>> next() = 0;
};

// Lines of text held by the caller; the views point into that text.
class TextLines final : public ScriptLines {
 public:
  explicit TextLines(std::string_view text) : text_(text) {}
  Result<std::optional<std::string_view>> next() override;

 private:
  std::string_view text_;
  size_t pos_ = 0;
  size_t lineNo_ = 0;
};

// Lines of a file, read through a buffer that grows to the longest line.
class FileLines final : public ScriptLines {
 public:
  // Fails with "open <path>: <reason>".
  static Result<std::unique_ptr<FileLines>> open(const std::string& path);
  ~FileLines() override;
  Result<std::optional<std::string_view>> next() override;

 private:
  FileLines(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
  // Reads more of the file behind the buffered bytes; false at the end of the file.
  Result<bool> fill();

  std::FILE* file_;
  const std::string path_;
  std::string buf_;
  size_t pos_ = 0;  // the next line starts here
  size_t end_ = 0;  // bytes of buf_ read from the file
  bool eof_ = false;
  size_t lineNo_ = 0;
};

}  // namespace korvex
