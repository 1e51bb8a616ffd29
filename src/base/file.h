// The file layer the engine writes through.
//
// `Vfs` opens files; the real one is plain POSIX. Tests substitute a layer that can fail a chosen
// write or sync and simulate a crash (tests/support/fault_vfs.h), which is why the engine never
// calls the operating system directly for its page file and log.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"

namespace korvex {

class File {
 public:
  virtual ~File() = default;

  // Reads up to buf.size() bytes at `offset`; returns how many were read. Fewer than asked means
  // the end of the file was reached (not an error).
  virtual Result<size_t> readAt(std::span<uint8_t> buf, uint64_t offset) = 0;
  // Writes all of `data` at `offset`, extending the file when needed.
  virtual Status writeAt(std::span<const uint8_t> data, uint64_t offset) = 0;
  virtual Status sync() = 0;
  virtual Status truncate(uint64_t size) = 0;
  virtual Result<uint64_t> size() = 0;
  // Closes the file; later operations fail with the file-already-closed error.
  virtual Status close() = 0;
  virtual const std::string& path() const = 0;
};

class Vfs {
 public:
  virtual ~Vfs() = default;
  // Opens a file for reading and writing, creating it with `mode` when missing.
  virtual Result<std::unique_ptr<File>> openReadWrite(const std::string& path, unsigned mode) = 0;

  // The operating system's files.
  static Vfs& real();
};

}  // namespace korvex
