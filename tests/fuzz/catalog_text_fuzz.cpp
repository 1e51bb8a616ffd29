// Fuzz target of the catalog text reader: the catalog is read from the database file on every
// open, so a damaged text must fail with an error, never crash. Whatever the reader accepts is
// written back to a text that it reads again, and from then on a trip through the reader and the
// writer changes nothing. (The first trip may: invalid UTF-8 in a name is written as the
// escaped replacement character, which reads back as the character itself.)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/catalog_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvex;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<CatalogData> catalog = parseCatalog(text);
  if (!catalog) return 0;
  Result<CatalogData> normalised = parseCatalog(serializeCatalog(*catalog));
  if (!normalised) {
    std::fprintf(stderr, "written catalog not read back: %s\n", normalised.error().message().c_str());
    std::abort();
  }
  std::string written = serializeCatalog(*normalised);
  Result<CatalogData> reread = parseCatalog(written);
  if (!reread) {
    std::fprintf(stderr, "written catalog not read back: %s\n%s\n", reread.error().message().c_str(), written.c_str());
    std::abort();
  }
  if (std::string again = serializeCatalog(*reread); again != written) {
    std::fprintf(stderr, "catalog changed on a second trip:\n%s\n%s\n", written.c_str(), again.c_str());
    std::abort();
  }
  return 0;
}
