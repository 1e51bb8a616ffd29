// A state file of the data directory (users, dashboards, linked databases, saved snippets...) held
// in memory: one value of type `State`, read under the store's lock and changed as a whole — the
// change is made on a copy, the file is rewritten (indented JSON, atomically, owner-only), and only
// then does the copy become the state, so memory and file never disagree after a failed write.
//
// `State` provides:
//   static Result<State> fromJson(const boost::json::value& doc);   // the parsed file
//   void writeJson(JsonWriter& w) const;                           // the file's content
// and a default-constructed State is the empty store.
//
// A store whose file could not be read is started empty without being marked loaded (see
// service/store_load.h): it then refuses every change rather than overwrite the data it could not
// read.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/state_file.h"
#include "service/store_load.h"

namespace korvex {

template <class State>
class JsonFileStore final : public DataStore {
 public:
  explicit JsonFileStore(std::string path) : path_(std::move(path)) {}
  JsonFileStore(const JsonFileStore&) = delete;
  JsonFileStore& operator=(const JsonFileStore&) = delete;

  const std::string& path() const override { return path_; }

  // Reads the file; a missing file is the empty store. On failure the state is left as it was.
  Status load() override {
    KVX_ASSIGN(std::optional<std::string> text, readFileIfExists(path_));
    State next{};
    if (text) {
      KVX_ASSIGN(boost::json::value doc, parseJson(*text));
      KVX_ASSIGN(next, State::fromJson(doc));
    }
    std::unique_lock lock(mu_);
    state_ = std::move(next);
    loaded_ = true;
    return {};
  }

  void resetEmpty(bool markLoaded) override {
    std::unique_lock lock(mu_);
    state_ = State{};
    loaded_ = markLoaded;
  }

  // Calls `f(const State&)` under the shared lock and returns what it returns.
  template <class F>
  auto read(F&& f) const {
    std::shared_lock lock(mu_);
    return std::forward<F>(f)(std::as_const(state_));
  }

  // Calls `f(State&) -> Status` on a copy of the state; when it succeeds, writes the copy to the
  // file and makes it the state. Changes are serialised; readers see the old state until then.
  template <class F>
  Status update(F&& f) {
    std::unique_lock lock(mu_);
    if (!loaded_) return fail(Error("store " + path_ + " was not loaded; refusing to overwrite it"));
    State next = state_;
    if (Status changed = std::forward<F>(f)(next); !changed) return changed;
    std::string text;
    JsonWriter w(text, JsonStyle{.indent = true});
    next.writeJson(w);
    if (!w.ok()) return fail(wrap("encode " + path_, w.status().error()));
    if (Status written = writeStateFile(path_, text); !written) return written;
    state_ = std::move(next);
    return {};
  }

 private:
  const std::string path_;
  mutable std::shared_mutex mu_;
  State state_{};        // guarded by mu_
  bool loaded_ = false;  // guarded by mu_
};

}  // namespace korvex
