// Row images (the bytes stored under a row's key in its table's tree) and row key texts.
//
// An image is a compact JSON array with one element per schema column, in schema order: the row's
// value for that column, or null when the row has none. Images written by older versions are JSON
// objects from column name to value; they are still read. Reading gives numbers back as 64-bit
// floats, whatever they were written from, so an integer 5 comes back as the float 5. The one
// exception keeps integers exact: an integer beyond 2^53 (which no float holds exactly, and which
// the writer stores digit for digit) comes back as that 64-bit integer in an INT column and in a
// column whose type word stores values as given. There a whole float beyond 2^53 also comes back
// as the integer its digits write, which converts back to the same float. FLOAT, TEXT and BOOL
// columns read every number as a float.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/row.h"
#include "engine/schema.h"

namespace korvex {

// The image of a row for the given columns. A NaN or infinite float has no JSON form and fails
// with "json: unsupported value: NaN" (or +Inf / -Inf).
Result<std::string> encodeRowCols(std::span<const Column> columns, const Row& row);

// As encodeRowCols, appending to `out`; on failure `out` is left as it was.
Status appendRowImage(std::string& out, std::span<const Column> columns, const Row& row);

// The row held by an image. Array form: element i becomes the value of column i; columns beyond
// the array's length stay absent (images written before a column was added), elements beyond the
// column count are ignored. Object form (anything not starting with "["): the object's members.
// Invalid JSON fails with the parser's text ("unexpected end of JSON input",
// "invalid character 'x' at offset N", ...). Only the schema's column list is used.
Result<Row> decodeRow(std::string_view image, const TableSchema& schema);

// As decodeRow, into an existing row, whose entries and names are reused where they already
// match (scans decoding one row after another into the same object skip most allocations).
// Column names of a schema are unique. On failure the row is left empty.
Status decodeRowInto(std::string_view image, std::span<const Column> columns, Row& row);

// As decodeRowInto, keeping only the columns whose flag in `wanted` (one per column) is set;
// the other values are checked and skipped. An image in the older object form is read whole.
Status decodeRowColumnsInto(std::string_view image, std::span<const Column> columns,
                            std::span<const uint8_t> wanted, Row& row);

// As decodeRowColumnsInto, for a scan that tests a few columns of each row before decoding the
// rows that pass whole: reading stops after the last wanted column, so the elements after it are
// not checked, numbers before it are stepped over by their characters without being checked,
// and a damaged image can pass the probe that its whole decode then refuses. With no column
// wanted, nothing of an array image is read.
Status probeRowColumnsInto(std::string_view image, std::span<const Column> columns,
                           std::span<const uint8_t> wanted, Row& row);

// The text of element `index` of an array-form image when it begins as a number does: up to the
// comma or the closing bracket after it, white space excluded, not checked. None for any other
// element, an image in the object form, or one that ends or breaks before it.
std::optional<std::string_view> arrayNumberText(std::string_view image, size_t index);

// The key text of a column value: its default text form, and "<nil>" for an absent value.
std::string keyText(const Value* v);
void appendKeyText(std::string& out, const Value* v);

// The text under which a row is stored: the key text of its key-column value (see findPK).
std::string rowKeyText(const TableSchema& schema, const Row& row);

}  // namespace korvex
