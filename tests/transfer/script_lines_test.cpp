/*
 * Tests the line readers that feed SQL scripts. TextLines over a string and FileLines over a file
 * must split lines identically, strip CRLF, refuse an over-long line by its number and report open
 * failures. ImportScriptReader and countImportOps then turn those lines into statements and COPY
 * blocks. readAll drains a reader until next yields no line and passes on the first error.
 */
#include "transfer/script_lines.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "transfer/sql_script.h"

namespace korvex {
namespace {

using Lines = std::vector<std::string>;

Result<Lines> readAll(ScriptLines& lines) {
  Lines out;
  for (;;) {
    KVX_ASSIGN(std::optional<std::string_view> line, lines.next());
    if (!line) return out;
    out.emplace_back(*line);
  }
}

class ScriptLinesTest : public ::testing::Test {
 protected:
  // The lines of `text` as a file gives them.
  Result<Lines> fromFile(const std::string& text) {
    // Each call overwrites the same script.sql in the fixture's temporary directory.
    const std::string path = dir_.file("script.sql");
    std::ofstream(path, std::ios::binary) << text;
    KVX_ASSIGN(std::unique_ptr<FileLines> file, FileLines::open(path));
    return readAll(*file);
  }

  testing::TempDir dir_;
};

TEST_F(ScriptLinesTest, FileAndTextGiveTheSameLines) {
  const std::string longLine(3 << 20, 'x');  // spans several reads of the file
  struct Case {
    std::string text;
    Lines want;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\r\n\r\n\nlast", {"a", "b", "", "", "last"}},
      {"\n", {""}},
      {"one\n" + longLine + "\r\ntwo", {"one", longLine, "two"}},
      {longLine, {longLine}},
  };
  // A trailing line feed adds no empty line, but every further line feed or CRLF does, so a lone
  // line feed is one empty line and an empty text gives no lines.
  for (const Case& c : cases) {
    TextLines text(c.text);
    Result<Lines> fromText = readAll(text);
    ASSERT_TRUE(fromText) << c.text.substr(0, 20);
    EXPECT_EQ(*fromText, c.want) << c.text.substr(0, 20);
    Result<Lines> file = fromFile(c.text);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(*file, c.want) << c.text.substr(0, 20);
  }
}

TEST_F(ScriptLinesTest, ALineOverTheLimitFailsAtItsNumber) {
  // A line of exactly kMaxScriptLine bytes is over the limit, while kMaxScriptLine - 1 fits, and
  // the error reports the line's number.
  const std::string over = "SELECT 1;\n" + std::string(kMaxScriptLine, 'x') + "\nSELECT 2;\n";
  const std::string atLimit = std::string(kMaxScriptLine - 1, ' ') + "\nSELECT 3";
  TextLines text(over);
  Result<Lines> t = readAll(text);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "script line 2 is longer than 64 MiB");
  Result<Lines> f = fromFile(over);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "script line 2 is longer than 64 MiB");
  Result<Lines> fits = fromFile(atLimit);
  ASSERT_TRUE(fits) << fits.error().message();
  EXPECT_EQ(fits->back(), "SELECT 3");
  // The last line counts without a line feed.
  Result<Lines> lastOver = fromFile("SELECT 1;\n" + std::string(kMaxScriptLine + 1, 'y'));
  ASSERT_FALSE(lastOver);
  EXPECT_EQ(lastOver.error().message(), "script line 2 is longer than 64 MiB");
}

TEST_F(ScriptLinesTest, MissingFileNamesTheReason) {
  Result<std::unique_ptr<FileLines>> f = FileLines::open(dir_.file("nope.sql"));
  ASSERT_FALSE(f);
  // The message carries the path and the system's error text.
  EXPECT_EQ(f.error().message(), "open " + dir_.file("nope.sql") + ": No such file or directory");
}

TEST(ImportScriptReader, SkipsTheUnreadRestOfACopyBlock) {
  // Reading one data line of a COPY block and then asking for the next op skips the remaining data
  // through the terminator. nextLine after a plain statement yields no line. A COPY block cut off
  // by the end of input still yields its op, followed by the end.
  TextLines lines("COPY t (a) FROM stdin;\n1\n2\n3\n\\.\nSELECT 1;\nCOPY u FROM stdin;\n9\n");
  ImportScriptReader reader(lines);
  Result<std::optional<ImportOp>> op = reader.nextOp();
  ASSERT_TRUE(op && *op && (*op)->copy);
  EXPECT_EQ((*op)->copy->table, "t");
  Result<std::optional<std::string_view>> line = reader.nextLine();
  ASSERT_TRUE(line && *line);
  EXPECT_EQ(**line, "1");
  op = reader.nextOp();  // lines 2 and 3 are skipped, not read as statements
  ASSERT_TRUE(op && *op);
  EXPECT_EQ((*op)->sql, "SELECT 1");
  line = reader.nextLine();
  ASSERT_TRUE(line);
  EXPECT_FALSE(*line) << "a statement has no data lines";
  op = reader.nextOp();
  ASSERT_TRUE(op && *op && (*op)->copy);
  EXPECT_EQ((*op)->copy->table, "u");
  op = reader.nextOp();
  ASSERT_TRUE(op);
  EXPECT_FALSE(*op);

  // Two statements on one line count as two, the backslash command line counts as one, and the
  // COPY block with its data as one, which gives 4.
  TextLines script("SELECT 1; SELECT 2;\n\\connect x\nCOPY t FROM stdin;\n1\n\\.\n");
  Result<int64_t> n = countImportOps(script);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 4);
}

}  // namespace
}  // namespace korvex
