// Loading the JSON-file stores of the data directory (users, dashboards, linked databases...) at
// start-up. A store that cannot be loaded must not stop the server, but neither may its file be
// lost: the next save of the (then empty) store would overwrite it. So the unreadable file is first
// moved aside as "<file>.corrupt-<UTC time>", where the operator can inspect or restore it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/timefmt.h"

namespace korvex {

// What the loader needs of a store.
class DataStore {
 public:
  virtual ~DataStore() = default;
  virtual const std::string& path() const = 0;
  // Reads the file into the store; a missing file is an empty store, not an error.
  virtual Status load() = 0;
  // Empties the store. `markLoaded` lets later saves write the file.
  virtual void resetEmpty(bool markLoaded) = 0;
};

// Loads the store. On failure: logs `failMessage` at error level with the attribute "error", moves
// the file aside and starts the store empty. When the file cannot be moved aside either, the store
// starts empty but is not marked loaded, so it refuses to save over data it could not read.
void loadStoreOrStartEmpty(DataStore& store, std::string_view failMessage);

// Logs `failMessage` at error level with the cause as "error", then moves the unreadable file at
// `path` aside. Succeeds when it was moved or is gone already; otherwise logs and returns why, and
// the caller must not save over the file.
Status moveUnreadableFileAside(const std::string& path, std::string_view failMessage, const Error& cause);

// "<path>.corrupt-20250301T140509Z"
std::string corruptFileName(const std::string& path, TimePoint when);

}  // namespace korvex
