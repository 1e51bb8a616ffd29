// Process entry. The server itself is not built yet: only the version query works.
#include <cstdio>
#include <cstring>

namespace {
constexpr const char* kVersion = "";  // empty means a development build

const char* versionText() { return kVersion[0] == '\0' ? "dev" : kVersion; }
}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "-version") == 0 || std::strcmp(arg, "--version") == 0) {
      std::printf("Korvex %s\n", versionText());
      return 0;
    }
  }
  std::fprintf(stderr, "korvex: the server is not built yet; only -version is available\n");
  return 2;
}
