// Process entry.
//
// With no arguments the server starts with its defaults (a tray launcher may take over that case on
// desktop platforms later); with arguments they are the server's options.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = korvex::runKorvex(argc > 0 ? argv[0] : "korvex", args);
  std::fflush(stdout);
  std::fflush(stderr);
  // Request threads that outlived the shutdown deadline may still run: leave without running
  // static destructors under their feet.
  std::_Exit(status);
}
