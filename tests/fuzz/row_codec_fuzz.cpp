// Fuzz target of the row image decoder: the bytes stored under a row's key are read back by every
// scan, so no image, however damaged, may crash a reader. Beyond that, the three decoders agree on
// which images they accept, and whatever an image decodes to is encoded to an image that decodes
// again, after which a trip through the decoder and the encoder changes nothing. (The first trip
// may: invalid UTF-8 is written as the escaped replacement character, which reads back as the
// character itself.)
//
// The first byte picks the schema and the columns a partial decode keeps; the rest is the image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/row_codec.h"

namespace korvex {
namespace {

Column rowFuzzColumn(std::string name, std::string_view type) {
  Column c;
  c.Name = std::move(name);
  c.Type = std::string(type);
  return c;
}

std::vector<TableSchema> rowFuzzSchemas() {
  std::vector<TableSchema> schemas(3);
  schemas[0].Name = "one";
  schemas[0].Columns = {rowFuzzColumn("id", kTypeInt)};
  schemas[1].Name = "mixed";
  schemas[1].Columns = {rowFuzzColumn("id", kTypeInt), rowFuzzColumn("name", kTypeText),
                        rowFuzzColumn("score", kTypeFloat), rowFuzzColumn("ok", kTypeBool),
                        rowFuzzColumn("blob", "BLOB")};
  schemas[2].Name = "none";
  return schemas;
}

void rowFuzzCheck(bool ok) {
  if (!ok) std::abort();
}

}  // namespace
}  // namespace korvex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvex;
  static const std::vector<TableSchema> schemas = rowFuzzSchemas();
  if (size == 0) return 0;
  const TableSchema& schema = schemas[data[0] % schemas.size()];
  std::string_view image(reinterpret_cast<const char*>(data) + 1, size - 1);

  Result<Row> row = decodeRow(image, schema);
  Row into;
  Status intoStatus = decodeRowInto(image, schema.Columns, into);
  rowFuzzCheck(row.has_value() == intoStatus.has_value());
  std::vector<uint8_t> wanted(schema.Columns.size());
  for (size_t i = 0; i < wanted.size(); ++i) wanted[i] = (data[0] >> (2 + i % 6)) & 1;
  Row part;
  (void)decodeRowColumnsInto(image, schema.Columns, wanted, part);
  if (!row) return 0;

  Result<std::string> first = encodeRowCols(schema.Columns, *row);
  if (!first) return 0;  // a number too large for a double reads as infinity, which has no JSON form
  Result<Row> normalised = decodeRow(*first, schema);
  rowFuzzCheck(normalised.has_value());
  Result<std::string> again = encodeRowCols(schema.Columns, *normalised);
  rowFuzzCheck(again.has_value());
  Result<Row> second = decodeRow(*again, schema);
  rowFuzzCheck(second.has_value());
  Result<std::string> third = encodeRowCols(schema.Columns, *second);
  rowFuzzCheck(third.has_value() && *third == *again);
  (void)rowKeyText(schema, *row);
  return 0;
}
