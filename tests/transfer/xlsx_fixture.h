// Building XLSX archives in tests: members given as text, zipped in memory with libzip.
#pragma once

#include <zip.h>

#include <string>
#include <utility>
#include <vector>

namespace korvex::testing {

using ZipMember = std::pair<std::string, std::string>;

// Adds the members to an in-memory libzip source. zip_source_keep keeps that source alive after
// zip_close writes the archive into it, so its bytes can then be sized and read back. If stat or
// open fails, an empty string is returned.
inline std::string zipArchive(const std::vector<ZipMember>& members) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(out);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  for (const auto& [name, body] : members) {
    zip_source_t* s = zip_source_buffer(z, body.data(), body.size(), 0);
    zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
  }
  zip_close(z);
  std::string bytes;
  zip_stat_t st;
  if (zip_source_stat(out, &st) == 0 && zip_source_open(out) == 0) {
    bytes.resize(st.size);
    zip_source_read(out, bytes.data(), st.size);
    zip_source_close(out);
  }
  zip_source_free(out);
  zip_error_fini(&error);
  return bytes;
}

// A workbook listing two sheets, S and T, bound to relationship ids rId1 and rId2.
inline const char* kWorkbookXml =
    R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<sheets><sheet name="S" sheetId="1" r:id="rId1"/><sheet name="T" sheetId="2" r:id="rId2"/></sheets></workbook>)";

// Wraps the given row XML in a worksheet's sheetData element.
inline std::string sheetXml(const std::string& rows) {
  return R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
         "<sheetData>" + rows + "</sheetData></worksheet>";
}

}  // namespace korvex::testing
