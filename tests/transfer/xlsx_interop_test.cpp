// Workbooks written by real spreadsheet programs read as the hand-made ones do. The fixtures are
// made at test time: by openpyxl, and re-saved by LibreOffice when it is installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "transfer/parsed_file.h"
#include "transfer/value_text.h"

namespace korvex {
namespace {

using testing::describeValue;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class XlsxInteropTest : public ::testing::Test {
 protected:
  // The openpyxl fixture's path; skips the test when python3 or openpyxl is missing.
  std::string openpyxlFixture() {
    const std::string script = (std::filesystem::path(__FILE__).parent_path() / "make_xlsx_fixture.py").string();
    const std::string out = dir.file("openpyxl.xlsx");
    const int rc = std::system(("/usr/bin/python3 '" + script + "' '" + out + "' 2>/dev/null").c_str());
    if (rc != 0 || !std::filesystem::exists(out)) return {};
    return out;
  }

  void expectFixtureRows(const std::string& path) {
    Result<ParsedFile> f = parseFile(path, readAll(path));
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->format, "xlsx");
    EXPECT_EQ(f->headers, (std::vector<std::string>{"id", "name", "when", "day", "flag", "amount", "note"}));
    ASSERT_EQ(f->rows.size(), 3u);
    struct Case {
      size_t row;
      std::string key, value;
    } cases[] = {
        {0, "id", "int:1"},
        {0, "name", "text:Ann"},  // shared strings
        {0, "when", "text:2024-02-29 13:45:00"},
        {0, "day", "text:2024-02-29"},
        {0, "flag", "bool:true"},
        {0, "amount", "float:2.5"},
        {1, "when", "text:1999-12-31 00:00:01"},
        {1, "day", "text:1900-03-01"},
        {1, "flag", "bool:false"},
        {1, "amount", "int:3"},
        {1, "note", "absent"},  // an empty cell is not written, so the row has no key for it
        {2, "name", "text:Ann"},
        {2, "amount", "float:-0.125"},
        {2, "note", "text:long text with spaces  "},
        {2, "col_9", "text:beyond"},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(describeValue(f->rows[c.row].get(c.key)), c.value) << path << " row " << c.row << " " << c.key;
    }
  }

  korvex::testing::TempDir dir;
};

TEST_F(XlsxInteropTest, OpenpyxlWorkbook) {
  const std::string path = openpyxlFixture();
  if (path.empty()) GTEST_SKIP() << "/usr/bin/python3 with openpyxl (python3-openpyxl) is not installed";
  expectFixtureRows(path);
}

TEST_F(XlsxInteropTest, LibreOfficeResavedWorkbook) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  const std::string source = openpyxlFixture();
  if (source.empty()) GTEST_SKIP() << "/usr/bin/python3 with openpyxl (python3-openpyxl) is not installed";
  // Converted through ODS and back, so the workbook is written by LibreOffice's own XLSX filter.
  const std::string home = dir.file("home");
  const std::string ods = dir.file("ods"), xlsx = dir.file("xlsx");
  const std::string soffice = "HOME='" + home + "' soffice --headless --norestore --convert-to ";
  ASSERT_EQ(std::system((soffice + "ods --outdir '" + ods + "' '" + source + "' >/dev/null 2>&1").c_str()), 0);
  ASSERT_EQ(std::system((soffice + "xlsx --outdir '" + xlsx + "' '" + ods + "/openpyxl.ods' >/dev/null 2>&1").c_str()), 0);
  expectFixtureRows(xlsx + "/openpyxl.xlsx");
}

}  // namespace
}  // namespace korvex
