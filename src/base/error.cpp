/*
 * Supplies the fixed texts of the engine's error codes and the chain operations: an Error wraps a
 * copy of its cause behind a shared pointer, is() walks that chain, and sysError maps errno values
 * to the codes callers test.
 */
#include "base/error.h"

#include <cerrno>
#include <cstring>

namespace korvex {

std::string_view engineErrorText(Code code) {
  switch (code) {
    case Code::Generic: return "error";
    // Built once on first use because the text embeds the cap; the static string outlives every
    // returned view.
    case Code::SnapshotTooOld: {
      static const std::string text = fmt::format(
          "snapshot too old: retained undo exceeded {} rows and was evicted — re-run the transaction",
          kDefaultRetainedUndoCap);
      return text;
    }
    case Code::WriteTxAlreadyOpen: return "a write transaction is already open";
    case Code::FileLocked: return "database file is locked";
    case Code::DatabaseClosed: return "database is closed";
    case Code::DuplicateKey: return "duplicate primary key";
    case Code::UniqueViolation: return "unique constraint violation";
    case Code::Corrupted: return "database file is corrupted";
    case Code::KeyTooLong: return "key exceeds maximum length";
    case Code::KeyNotFound: return "key not found";
    case Code::TableExists: return "table already exists";
    case Code::TableNotFound: return "table does not exist";
    case Code::IndexNotFound: return "index does not exist";
    case Code::WalTxTooLarge:
      return "transaction exceeds WAL size limit; split the work into smaller chunks";
    case Code::EndOfFile: return "EOF";
    case Code::FileClosed: return "file already closed";
    case Code::NotExist: return "file does not exist";
    case Code::IndexExists: return "index already exists";
    case Code::ColumnNotFound: return "column not found";
    case Code::UnexpectedEnd: return "unexpected end of input";
    case Code::BodyTooLarge: return "request body too large";
    case Code::ServerClosed: return "server closed";
  }
  // Reached only for a value that is none of the enumerators.
  return "error";
}

bool Error::is(Code code) const {
  // Follows cause_ links inward from this error, so wrap("commit", wrap("write", e)) still answers
  // true for e's code.
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->code_ == code) return true;
  }
  return false;
}

Error Error::wrappedAs(std::string text) const {
  Error out(std::move(text));
  // The cause is copied and shared immutably, so copies of the wrapper share one chain; the new
  // error's own code stays Generic.
  out.cause_ = std::make_shared<const Error>(*this);
  return out;
}

Error engineError(Code code) { return Error(std::string(engineErrorText(code)), code); }

Error wrap(std::string_view context, const Error& cause) {
  // The cause's message already holds its own causes' texts, so each layer adds just one prefix,
  // as in "commit: write x: ...".
  return cause.wrappedAs(fmt::format("{}: {}", context, cause.message()));
}

Error sysError(std::string_view op, std::string_view path, int errnum) {
  Code code = Code::Generic;
  // Only ENOENT and EBADF get codes; any other errno stays Generic and is known only by its text.
  if (errnum == ENOENT) code = Code::NotExist;
  if (errnum == EBADF) code = Code::FileClosed;
  return Error(fmt::format("{} {}: {}", op, path, std::strerror(errnum)), code);
}

}  // namespace korvex
