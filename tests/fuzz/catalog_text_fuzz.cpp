// Fuzz target of the catalog text reader: the catalog is read from the database file on every
// open, so a damaged text must fail with an error, never crash. Whatever the reader accepts must
// be written back to a text it reads again to the same records (writing that text again gives the
// same bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/catalog_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvex;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<CatalogData> catalog = parseCatalog(text);
  if (!catalog) return 0;
  std::string written = serializeCatalog(*catalog);
  Result<CatalogData> reread = parseCatalog(written);
  if (!reread || serializeCatalog(*reread) != written) std::abort();
  return 0;
}
