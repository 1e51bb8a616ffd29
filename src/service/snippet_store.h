// Saved SQL snippets: named SQL texts kept per database in a side file beside the database file
// (the database file's path with ".snippets" appended), so a snippet follows its database
// wherever the file lives, linked databases included. The side file is a JSON array of snippets
// in the order they were added, rewritten whole (atomically, owner-only) on every change.
//
// One store per side file for the whole process (snippetStoreFor); it stays cached until the
// process ends, so a database deleted and created again under its name finds its snippets.
//
// Locks: each store's mutex is held for the whole of every operation, file work included, so
// changes to one database's snippets are serialised; different databases never wait for each
// other. The cache's own mutex covers only the look-up.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_writer.h"
#include "base/timefmt.h"

namespace korvex {

// The times are RFC 3339 texts with up to nine fraction digits in the server's local offset, as
// they were written: the store never computes with them.
struct Snippet {
  std::string ID;         // "id": 16 hex characters from 8 random bytes
  std::string Name;       // "name"
  std::string SQL;        // "sql": exactly as sent
  std::string CreatedAt;  // "created_at"
  std::string UpdatedAt;  // "updated_at"

  void writeJson(JsonWriter& w) const;
};

// The name given to a snippet saved without one: the first line of the trimmed SQL without one
// trailing ";", cut to 47 bytes and "…" when longer than 50 bytes, else "Untitled snippet".
std::string autoSnippetName(std::string_view sql);

class SnippetStore {
 public:
  using Clock = std::function<TimePoint()>;

  // `sidePath` is the side file itself; `now` gives the times of changes.
  explicit SnippetStore(std::string sidePath, Clock now = [] { return std::chrono::system_clock::now(); });
  SnippetStore(const SnippetStore&) = delete;
  SnippetStore& operator=(const SnippetStore&) = delete;

  // A copy of the list; nullopt when the side file cannot be read or parsed.
  std::optional<std::vector<Snippet>> list();
  // Appends a snippet; a name of blanks only becomes autoSnippetName(sql). When the file cannot
  // be written the list is left as it was.
  Result<Snippet> add(std::string_view name, std::string_view sql);
  // Renames (a non-empty `name`, trimmed) and replaces the SQL (a non-empty `sql`) of the first
  // snippet with that id, and stamps it. A failed save keeps the change in memory.
  Result<Snippet> update(std::string_view id, std::string_view name, std::string_view sql);
  // Removes the first snippet with that id. A failed save keeps the removal in memory.
  Status remove(std::string_view id);

  const std::string& path() const { return path_; }

 private:
  // Both with `mu_` held. Loading does nothing once it has succeeded.
  Status loadLocked();
  Status saveLocked();
  std::string nowText() const;

  const std::string path_;
  const Clock now_;
  std::mutex mu_;
  std::vector<Snippet> snippets_;  // guarded by mu_
  bool loaded_ = false;            // guarded by mu_
};

// The store of the database opened from `dbPath`, created on first use.
std::shared_ptr<SnippetStore> snippetStoreFor(const std::string& dbPath);

}  // namespace korvex
