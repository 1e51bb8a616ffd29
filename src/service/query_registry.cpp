#include "service/query_registry.h"

#include "base/random_id.h"

namespace korvex {
namespace {

constexpr size_t kQueryTokenBytes = 12;

// A new token: 24 hexadecimal characters of secure random bytes. They are drawn for many tokens
// at a time, per thread: one draw from the secure generator per statement cost more than all the
// rest of registering it, and tokens cut from a larger draw are just as unpredictable.
std::string newQueryToken() {
  constexpr size_t kTokensPerDraw = 64;
  constexpr size_t kTokenChars = 2 * kQueryTokenBytes;
  thread_local std::string drawn;
  thread_local size_t used = 0;
  if (used + kTokenChars > drawn.size()) {
    drawn = randomHex(kQueryTokenBytes * kTokensPerDraw);
    used = 0;
  }
  std::string token = drawn.substr(used, kTokenChars);
  used += kTokenChars;
  return token;
}

QueryRegistry::Now queryRegistrySystemNow() {
  return {std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
}

}  // namespace

// ---- QueryContext ----

void QueryContext::cancel() {
  cancelled_.store(true, std::memory_order_release);
  changed_.notify();
}

bool QueryContext::cancelled() const {
  // Asked at every check of a running statement: a flag read, no lock.
  if (cancelled_.load(std::memory_order_acquire)) return true;
  return parent_ && parent_->cancelled();
}

void QueryContext::notify() { changed_.notify(); }

bool QueryContext::waitFor(std::chrono::milliseconds d, const std::function<bool()>& ready) {
  changed_.waitFor(d, [&] { return cancelled_.load(std::memory_order_acquire) || ready(); });
  return ready();
}

// ---- entries ----

std::string queryRegistryText(std::string_view sql) {
  if (sql.size() <= kQueryRegistrySQLBytes) return std::string(sql);
  // Cut by bytes, even inside a multi-byte character.
  return std::string(sql.substr(0, kQueryRegistrySQLBytes)) + "\u2026";
}

void QueryInfo::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("token");
  w.string(token);
  if (!user.empty()) {
    w.key("user");
    w.string(user);
  }
  w.key("sql");
  w.string(sql);
  w.key("started");
  w.string(formatRfc3339Nano(started, TimeZone::Local));
  w.key("elapsed_ms");
  w.int64(elapsedMs);
  w.endObject();
}

QueryRegistry::QueryRegistry() : clock_(queryRegistrySystemNow) {}

QueryRegistry::Shard& QueryRegistry::shardOf(const std::string& token) {
  // Any text may come back as a token to cancel: each picks some shard.
  return shards_[std::hash<std::string_view>{}(token) % kShards];
}

QueryRegistry::Registration QueryRegistry::registerQuery(std::shared_ptr<CancelToken> parent,
                                                         std::string user, std::string_view sql) {
  Registration reg{newQueryToken(), std::make_shared<QueryContext>(std::move(parent))};
  // The entry's node is made before the lock is taken: the lock is held for the link alone.
  thread_local std::unordered_map<std::string, Entry> staging;
  staging.try_emplace(reg.token, Entry{reg.ctx, std::move(user), queryRegistryText(sql), clock_()});
  auto node = staging.extract(staging.begin());
  Shard& shard = shardOf(reg.token);
  std::lock_guard lock(shard.mu);
  shard.entries.insert(std::move(node));
  return reg;
}

void QueryRegistry::unregister(const std::string& token) {
  // Every statement passes here: the entry is cancelled and freed after the lock, which other
  // connections' statements wait for.
  Shard& shard = shardOf(token);
  std::unordered_map<std::string, Entry>::node_type gone;
  {
    std::lock_guard lock(shard.mu);
    auto it = shard.entries.find(token);
    if (it == shard.entries.end()) return;
    gone = shard.entries.extract(it);
  }
  gone.mapped().ctx->cancel();
}

bool QueryRegistry::cancel(const std::string& token) {
  Shard& shard = shardOf(token);
  std::lock_guard lock(shard.mu);
  auto it = shard.entries.find(token);
  if (it == shard.entries.end()) return false;
  it->second.ctx->cancel();
  return true;
}

std::vector<QueryInfo> QueryRegistry::list() const {
  std::vector<QueryInfo> out;
  for (const Shard& shard : shards_) {
    std::lock_guard lock(shard.mu);
    const Now now = clock_();  // read under the lock: every entry of the shard started before it
    for (const auto& [token, e] : shard.entries) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now.mono - e.started.mono);
      out.push_back(QueryInfo{token, e.user, e.sql, e.started.wall, elapsed.count()});
    }
  }
  return out;
}

}  // namespace korvex
