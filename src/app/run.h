// The server process: from the command line to an orderly exit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/server.h"

namespace korvex {

// Parses the options, settles the configuration (command line > settings.json > environment
// fallbacks > defaults), prints the banner, serves HTTP until SIGINT or SIGTERM and shuts down in
// order. Returns the exit status: 0, or 2 for an option error; fatal start-up conditions end the
// process with status 1. `program` is argv[0]; `args` the arguments after it.
int runKorvex(const std::string& program, const std::vector<std::string>& args,
              std::vector<RouteGroup> groups = {});

// The memory budget for the process: KORVEX_MEM_LIMIT_MB when it is a positive integer, else 70% of
// the MemTotal of /proc/meminfo; never below 256 MiB; nullopt when neither source gives a value.
// `envValue` is the variable's value ("" when unset), `meminfo` the file's text ("" when unreadable).
std::optional<int64_t> defaultMemoryLimit(std::string_view envValue, std::string_view meminfo);

}  // namespace korvex
