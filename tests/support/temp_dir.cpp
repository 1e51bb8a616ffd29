/*
 * Creates a uniquely named scratch directory under the system temp path for one test and deletes
 * it, with everything inside, on destruction.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <system_error>

namespace korvex::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "korvex-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace korvex::testing
