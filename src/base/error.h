// Error values shared by every layer.
//
// Operations return `Result<T>` (std::expected<T, Error>); nothing in our code throws. An Error
// carries its full text, a code that identifies the engine's fixed error values, and the cause it
// wraps. `wrap("commit", err)` reads "commit: <cause>", and `err.is(Code::KeyNotFound)` looks
// through any number of wraps, so callers can recognise an engine error whatever context was added.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace korvex {

enum class Code : uint8_t {
  Generic = 0,
  // The engine's fixed error values; texts in engineErrorText().
  SnapshotTooOld,
  WriteTxAlreadyOpen,
  FileLocked,
  DatabaseClosed,
  DuplicateKey,
  UniqueViolation,
  Corrupted,
  KeyTooLong,
  KeyNotFound,
  TableExists,
  TableNotFound,
  IndexNotFound,
  WalTxTooLarge,
  // Platform conditions callers test for.
  EndOfFile,    // "EOF": a read reached the end of the file
  FileClosed,   // "file already closed"
  NotExist,     // a file or folder that does not exist (ENOENT)
  // Conditions of our own layers that callers decide on; their texts are made where they arise.
  IndexExists,     // an index over the same columns is already there
  ColumnNotFound,  // a column the table does not have
  UnexpectedEnd,   // input that ends inside a value (truncated JSON)
  BodyTooLarge,    // a request body over its byte limit
  ServerClosed,    // a listener stopped by shutdown
};

// The retained-undo cap of snapshot reads; part of the snapshot-too-old text.
inline constexpr int kDefaultRetainedUndoCap = 200000;
// The cap applied. Test builds lower it (KORVEX_TEST_RETAINED_UNDO_CAP) so that the test of the
// cap need not commit 200000 rows; the error text keeps the server's value.
#ifdef KORVEX_TEST_RETAINED_UNDO_CAP
inline constexpr int kRetainedUndoCap = KORVEX_TEST_RETAINED_UNDO_CAP;
#else
inline constexpr int kRetainedUndoCap = kDefaultRetainedUndoCap;
#endif

// The fixed text of an engine error value (or of a platform code).
std::string_view engineErrorText(Code code);

class Error {
 public:
  Error() = default;
  explicit Error(std::string text, Code code = Code::Generic)
      : text_(std::move(text)), code_(code) {}

  // The complete message, including the text of every wrapped cause.
  const std::string& message() const { return text_; }
  Code code() const { return code_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error it wraps has the given code.
  bool is(Code code) const;

  // A new error whose text is `text` (which normally already contains this error's text) and
  // which wraps this one, keeping its identity recognisable.
  Error wrappedAs(std::string text) const;

 private:
  std::string text_;
  Code code_ = Code::Generic;
  std::shared_ptr<const Error> cause_;
};

// A value or the error that stands in its place. It is std::expected in all but name: a class of
// its own only so that it can be [[nodiscard]], since an ignored Result is an error nobody saw
// (our builds make that warning an error), and warn_unused, which flags a Result variable that is
// never read. Discard one on purpose with a (void) cast.
template <class T>
class [[nodiscard, gnu::warn_unused]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  using Base::operator=;

  Result() = default;
  // From the std::expected that the monadic members (and_then, transform...) return.
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};
using Status = Result<void>;

// One of the engine's fixed error values.
Error engineError(Code code);

// "context: cause".
Error wrap(std::string_view context, const Error& cause);

// A new generic error with a formatted text.
template <class... Args>
Error errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// A platform error in the form "<op> <path>: <strerror>", coded for the conditions callers test.
Error sysError(std::string_view op, std::string_view path, int errnum);

inline std::unexpected<Error> fail(Error err) { return std::unexpected<Error>(std::move(err)); }

}  // namespace korvex

#define KVX_CONCAT_INNER(a, b) a##b
#define KVX_CONCAT(a, b) KVX_CONCAT_INNER(a, b)

// Returns the error of a Result/Status expression from the enclosing function.
#define KVX_TRY(expr)                                                      \
  do {                                                                     \
    if (auto kvx_try_result = (expr); !kvx_try_result)                     \
      return std::unexpected<::korvex::Error>(std::move(kvx_try_result.error())); \
  } while (0)

// Declares `lhs` from the value of a Result expression, or returns its error.
#define KVX_ASSIGN(lhs, expr) KVX_ASSIGN_IMPL(KVX_CONCAT(kvx_assign_, __LINE__), lhs, expr)
#define KVX_ASSIGN_IMPL(tmp, lhs, expr)                                    \
  auto tmp = (expr);                                                       \
  if (!tmp) return std::unexpected<::korvex::Error>(std::move(tmp.error())); \
  lhs = std::move(*tmp)
