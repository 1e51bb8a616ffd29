/*
 * Checks the error type. Wrapping prefixes context onto the message while is() still finds the
 * original code. Each engine code has a fixed text. The KVX_ASSIGN macro unwraps a Result or
 * returns its error early. System errors map errno to a code and append the system message.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

TEST(ErrorTest, WrapKeepsIdentityThroughManyLayers) {
  Error base = engineError(Code::KeyNotFound);
  // Two wraps give "outer: inner: base". is() sees through both layers to KeyNotFound, but code()
  // on the outer error reports Generic, not the wrapped code.
  Error wrapped = wrap("load catalog", wrap("commit", base));
  EXPECT_EQ(wrapped.message(), "load catalog: commit: key not found");
  EXPECT_TRUE(wrapped.is(Code::KeyNotFound));
  EXPECT_FALSE(wrapped.is(Code::TableNotFound));
  EXPECT_EQ(wrapped.code(), Code::Generic);
}

TEST(ErrorTest, FixedTexts) {
  struct Case { Code code; const char* text; };
  // Every listed code must produce exactly this text from engineError, and the error must match
  // its own code with is().
  const Case cases[] = {
      {Code::SnapshotTooOld,
       "snapshot too old: retained undo exceeded 200000 rows and was evicted — re-run the transaction"},
      {Code::WriteTxAlreadyOpen, "a write transaction is already open"},
      {Code::FileLocked, "database file is locked"},
      {Code::DatabaseClosed, "database is closed"},
      {Code::DuplicateKey, "duplicate primary key"},
      {Code::UniqueViolation, "unique constraint violation"},
      {Code::Corrupted, "database file is corrupted"},
      {Code::KeyTooLong, "key exceeds maximum length"},
      {Code::KeyNotFound, "key not found"},
      {Code::TableExists, "table already exists"},
      {Code::TableNotFound, "table does not exist"},
      {Code::IndexNotFound, "index does not exist"},
      {Code::WalTxTooLarge, "transaction exceeds WAL size limit; split the work into smaller chunks"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engineError(c.code).message(), c.text);
    EXPECT_TRUE(engineError(c.code).is(c.code));
  }
}

TEST(ErrorTest, WrappedAsFormatsAroundTheCause) {
  Error e = engineError(Code::WalTxTooLarge);
  // wrappedAs swaps in a new message built around the cause's own text, yet the result still
  // matches WalTxTooLarge.
  Error full = e.wrappedAs(fmt::format("{}: tx wrote {} bytes, limit {}", e.message(), 268439552, 268435456));
  EXPECT_EQ(full.message(),
            "transaction exceeds WAL size limit; split the work into smaller chunks: tx wrote 268439552 "
            "bytes, limit 268435456");
  EXPECT_TRUE(full.is(Code::WalTxTooLarge));
}

Result<int> half(int v) {
  // fail carries the formatted error out as the Result's error side.
  if (v % 2 != 0) return fail(errorf("odd value {}", v));
  return v / 2;
}

Result<int> quarter(int v) {
  // For 6, half gives 3. The second KVX_ASSIGN then receives "odd value 3" and returns it from
  // quarter. For 8, the two halvings give 4 and then 2.
  KVX_ASSIGN(int h, half(v));
  KVX_ASSIGN(int q, half(h));
  return q;
}

TEST(ErrorTest, PropagationMacros) {
  EXPECT_EQ(quarter(8).value(), 2);
  ASSERT_FALSE(quarter(6).has_value());
  EXPECT_EQ(quarter(6).error().message(), "odd value 3");
}

TEST(ErrorTest, SysErrorCodes) {
  // ENOENT maps to Code::NotExist. The message is the operation, the path, then the system's text
  // for the errno.
  EXPECT_TRUE(sysError("open", "/x", ENOENT).is(Code::NotExist));
  EXPECT_EQ(sysError("open", "/x", ENOENT).message(), "open /x: No such file or directory");
}

}  // namespace
}  // namespace korvex
