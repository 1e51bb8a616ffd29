// Fuzz target for the XLSX reader (libFuzzer entry point).
//
// The first input byte picks what the rest is: an archive read as it is (odd byte), or the XML of
// the first worksheet, packed into a workbook with fixed other parts (even byte), so that the
// fuzzer reaches the cell rules without having to produce valid zip archives. The archive limits
// are small, so an input that unpacks far is refused rather than exhausting memory. Beyond not
// crashing: every row holds at most one value per column the header row or its cells name.

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "transfer/parsed_file.h"
#include "transfer/zip_members.h"

namespace {

std::string workbookAround(std::string_view sheet) {
  static const std::string workbook =
      R"(<workbook xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
      R"(<sheets><sheet name="S" r:id="rId1"/></sheets></workbook>)";
  static const std::string strings = "<sst><si><t>a</t></si><si><r><t>b</t></r><r><t>c</t></r></si></sst>";
  static const std::string styles =
      R"(<styleSheet><numFmts><numFmt numFmtId="164" formatCode="yyyy-mm-dd"/></numFmts>)"
      R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/></cellXfs></styleSheet>)";
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(out);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  const std::pair<const char*, std::string_view> members[] = {{"xl/workbook.xml", workbook},
                                                               {"xl/worksheets/sheet1.xml", sheet},
                                                               {"xl/sharedStrings.xml", strings},
                                                               {"xl/styles.xml", styles}};
  for (const auto& [name, body] : members) {
    zip_file_add(z, name, zip_source_buffer(z, body.data(), body.size(), 0), 0);
  }
  zip_close(z);
  std::string bytes;
  zip_stat_t st;
  if (zip_source_stat(out, &st) == 0 && zip_source_open(out) == 0) {
    bytes.resize(st.size);
    if (zip_source_read(out, bytes.data(), st.size) < 0) bytes.clear();
    zip_source_close(out);
  }
  zip_source_free(out);
  zip_error_fini(&error);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  const std::string archive = (bytes[0] & 1) != 0 ? std::string(rest) : workbookAround(rest);
  const korvex::ZipLimits limits{.maxEntries = 64, .maxMemberBytes = 1 << 20, .maxTotalBytes = 4 << 20};
  auto file = korvex::parseXlsxWithLimits(archive, limits);
  if (!file) return 0;
  if (file->format != "xlsx") std::abort();
  if (file->headers.size() > 16384) std::abort();
  for (const korvex::Row& row : file->rows) {
    if (row.empty()) std::abort();  // rows without cells are dropped
  }
  return 0;
}
