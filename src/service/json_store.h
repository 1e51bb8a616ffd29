// A state file of the data directory (users, dashboards, linked databases, saved snippets...) held
// in memory: one value of type `State`, read under the store's lock and changed as a whole — the
// change is made on a copy, the file is rewritten (indented JSON, atomically, owner-only), and only
// then does the copy become the state, so memory and file never disagree after a failed write.
//
// A `Codec` turns the parsed file into the state and back:
//   Result<State> decode(const boost::json::value& doc) const;     // the parsed file
//   Status encode(JsonWriter& w, const State& state) const;        // the file's content
// The default one asks `State` itself (`static Result<State> fromJson(doc)`, `void writeJson(w)
// const`); a codec object serves stores that need more than the file to read it (a key to open
// sealed values, say). A default-constructed State is the empty store.
//
// Load errors name the file: "read <file name>: <cause>", "parse <file name>: <cause>".
//
// A store whose file could not be read is started empty without being marked loaded (see
// service/store_load.h): it then refuses every change rather than overwrite the data it could not
// read.
#pragma once

#include <filesystem>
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
struct StateJsonCodec {
  Result<State> decode(const boost::json::value& doc) const { return State::fromJson(doc); }
  Status encode(JsonWriter& w, const State& state) const {
    state.writeJson(w);
    return {};
  }
};

template <class State, class Codec = StateJsonCodec<State>>
class JsonFileStore final : public DataStore {
 public:
  explicit JsonFileStore(std::string path, Codec codec = {})
      : path_(std::move(path)), fileName_(std::filesystem::path(path_).filename().string()), codec_(std::move(codec)) {}
  JsonFileStore(const JsonFileStore&) = delete;
  JsonFileStore& operator=(const JsonFileStore&) = delete;

  const std::string& path() const override { return path_; }

  // Reads the file; a missing file is the empty store. On failure the state is left as it was.
  Status load() override {
    Result<std::optional<std::string>> text = readFileIfExists(path_);
    if (!text) return fail(wrap("read " + fileName_, text.error()));
    State next{};
    if (*text) {
      auto decode = [&]() -> Result<State> {
        KVX_ASSIGN(boost::json::value doc, parseJson(**text));
        return codec_.decode(doc);
      };
      Result<State> decoded = decode();
      if (!decoded) return fail(wrap("parse " + fileName_, decoded.error()));
      next = std::move(*decoded);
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
    KVX_TRY(codec_.encode(w, next));
    if (!w.ok()) return fail(wrap("encode " + path_, w.status().error()));
    if (Status written = writeStateFile(path_, text); !written) return written;
    state_ = std::move(next);
    return {};
  }

 private:
  const std::string path_;
  const std::string fileName_;  // names the file in load errors
  const Codec codec_;
  mutable std::shared_mutex mu_;
  State state_{};        // guarded by mu_
  bool loaded_ = false;  // guarded by mu_
};

}  // namespace korvex
