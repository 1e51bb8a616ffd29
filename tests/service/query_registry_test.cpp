// The running-query registry: tokens, the stored text, cancelling and listing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "service/query_registry.h"

namespace korvex {
namespace {

TEST(QueryRegistryText, CutsAfter200Bytes) {
  EXPECT_EQ(queryRegistryText(std::string(200, 'x')), std::string(200, 'x'));
  EXPECT_EQ(queryRegistryText(std::string(201, 'x')), std::string(200, 'x') + "\u2026");
  // The cut counts bytes, even inside a character: 199 bytes, then the first byte of "я".
  std::string text = std::string(199, 'x') + "яя";
  EXPECT_EQ(queryRegistryText(text), std::string(199, 'x') + "\xd1" + "\u2026");
}

TEST(QueryRegistry, TokensCancelAndUnregister) {
  QueryRegistry reg;
  auto parent = std::make_shared<CancelToken>();
  QueryRegistry::Registration a = reg.registerQuery(parent, "", "SELECT 1");
  QueryRegistry::Registration b = reg.registerQuery(parent, "", "SELECT 2");
  EXPECT_EQ(a.token.size(), 24u);
  EXPECT_EQ(a.token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a.token, b.token);

  EXPECT_FALSE(a.ctx->cancelled());
  EXPECT_TRUE(reg.cancel(a.token));
  EXPECT_TRUE(reg.cancel(a.token));  // still registered until its request answers
  EXPECT_TRUE(a.ctx->cancelled());
  EXPECT_FALSE(b.ctx->cancelled());
  EXPECT_EQ(reg.list().size(), 2u);

  reg.unregister(a.token);
  EXPECT_FALSE(reg.cancel(a.token));
  EXPECT_FALSE(reg.cancel("unknown"));
  reg.unregister("unknown");  // nothing happens

  reg.unregister(b.token);  // leaving cancels the context too
  EXPECT_TRUE(b.ctx->cancelled());
  EXPECT_TRUE(reg.list().empty());
}

TEST(QueryRegistry, ContextFollowsTheRequest) {
  QueryRegistry reg;
  auto parent = std::make_shared<CancelToken>();
  auto ctx = reg.registerQuery(parent, "", "SELECT 1").ctx;
  EXPECT_FALSE(ctx->cancelled());
  parent->cancel();  // the client went away
  EXPECT_TRUE(ctx->cancelled());
}

TEST(QueryRegistry, ListsEntriesWithElapsedTime) {
  const auto wall = std::chrono::system_clock::from_time_t(1700000000) + std::chrono::milliseconds(250);
  const auto mono = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  auto now = QueryRegistry::Now{wall, mono};
  QueryRegistry reg([&now] { return now; });
  auto anonymous = reg.registerQuery(nullptr, "", "SELECT 1");
  auto named = reg.registerQuery(nullptr, "alice", std::string(205, 'y'));
  now.mono += std::chrono::microseconds(1500999);

  std::vector<QueryInfo> infos = reg.list();
  ASSERT_EQ(infos.size(), 2u);
  for (const QueryInfo& info : infos) {
    EXPECT_EQ(info.elapsedMs, 1500);  // whole milliseconds, truncated
    std::string json;
    JsonWriter jw(json);
    info.writeJson(jw);
    const std::string started = formatRfc3339Nano(wall, TimeZone::Local);
    if (info.token == anonymous.token) {
      EXPECT_EQ(json, "{\"token\":\"" + info.token + "\",\"sql\":\"SELECT 1\",\"started\":\"" + started +
                          "\",\"elapsed_ms\":1500}");
    } else {
      EXPECT_EQ(info.token, named.token);
      EXPECT_EQ(json, "{\"token\":\"" + info.token + "\",\"user\":\"alice\",\"sql\":\"" + std::string(200, 'y') +
                          "\u2026\",\"started\":\"" + started + "\",\"elapsed_ms\":1500}");
    }
  }
}

}  // namespace
// A finished task's notify and a cancellation each wake the waiter, however they race with its
// wait: neither takes the lock when nobody waits, so a lost wake-up would leave the waiter asleep
// for its hour-long wait and the test would run into its time limit.
TEST(QueryContextTest, NotifyAndCancelWakeTheWaiterHoweverTheyRace) {
  for (int round = 0; round < 2000; ++round) {
    QueryContext ctx(nullptr);
    std::atomic<bool> ready{false};
    const bool cancel = round % 2 == 1;
    std::thread task([&] {
      if (cancel) {
        ctx.cancel();
      } else {
        ready.store(true, std::memory_order_release);
        ctx.notify();
      }
    });
    const bool got = ctx.waitFor(std::chrono::hours(1), [&] { return ready.load(std::memory_order_acquire); });
    task.join();
    ASSERT_EQ(got, !cancel) << round;
    ASSERT_EQ(ctx.cancelled(), cancel) << round;
  }
}

}  // namespace korvex
