// Small files the server keeps its state in (users, settings, saved items).
//
// A state file is replaced atomically: readers see either the old or the new contents, never a
// mix, and after a crash the file holds one of the two. The contents may be secret, so the file is
// readable by its owner only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvex {

// Writes `bytes` to `<path>.tmp` (mode 0600), syncs it, renames it over `path` and syncs the
// folder. On failure the temporary file is removed and the error names the step that failed.
Status writeStateFile(const std::string& path, std::string_view bytes);

// The whole file, or nullopt when it does not exist. Any other failure is an error.
Result<std::optional<std::string>> readFileIfExists(const std::string& path);

}  // namespace korvex
