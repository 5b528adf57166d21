/*
 * Checks when an overlay lookup asks the agent, waits for another thread's query or answers from a
 * stored entry. The number of queries the scripted agent has recorded tells a hit from a miss, and
 * entry age follows a counter moved by hand. Tests that need a query in flight hold the agent,
 * wait until the query is recorded, act, and only then release it. The last test brings its own
 * agent callback and the real monotonic clock.
 */
#include "vesk-shell-ext/overlay_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace overlay_cache_test {

using namespace std::chrono_literals;
namespace ov = vesk_shell_ext::overlay;
using ov::PathOverlayInfo;

// A stand-in agent: answers every path with a state derived from it, counts
// the queries per path, and can hold its answers until released.
struct FakeAgent {
  std::mutex mutex;
  // Serves two kinds of waiters, held answers and wait_for_queries, so both sides use notify_all.
  std::condition_variable changed;
  std::vector<std::string> asked;
  bool holding = false;
  // The tests set this flag and failing without the lock, so change them only while no query is
  // running.
  bool empty_answers = false;
  bool failing = false;

  std::optional<std::vector<PathOverlayInfo>> answer(const std::optional<std::string>& pipe, std::string_view path) {
    std::unique_lock lock(mutex);
    // Recorded before the wait, so a held query already counts and wait_for_queries can return
    // while it is still open.
    asked.emplace_back(path);
    changed.notify_all();
    changed.wait(lock, [&] { return !holding; });
    if (failing) return std::nullopt;
    if (empty_answers) return std::vector<PathOverlayInfo>{};
    PathOverlayInfo info;
    info.fs_path = std::string(path);
    // States run from 1 to 7: C:\Work\a.txt has 13 characters, and 13 % 7 + 1 = 7.
    info.state = static_cast<std::int32_t>(path.size() % 7) + 1;
    // Carries the pipe override back, so a test can see which agent name the query was made for.
    info.lock_owner = pipe.value_or("default");
    // The empty second item would show up in the checks if the cache took anything but the first.
    return std::vector<PathOverlayInfo>{info, PathOverlayInfo{}};
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return asked.size();
  }
  void hold() {
    std::lock_guard lock(mutex);
    holding = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      holding = false;
    }
    // Notified after the lock is dropped, so woken threads do not run straight into a held mutex.
    changed.notify_all();
  }
  void wait_for_queries(std::size_t n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return asked.size() >= n; });
  }
};

struct OverlayCacheTest : ::testing::Test {
  FakeAgent agent;
  std::atomic<std::int64_t> ticks{5'000'000'000};
  void advance(std::chrono::nanoseconds by) { ticks += by.count(); }
  // The callbacks point at the fixture, so a cache must not outlive it. Caches made in the same
  // test share one agent, one query count and one clock.
  ov::OverlayCache make(ov::CacheLimits limits = {}) {
    return ov::OverlayCache([this](const auto& pipe, std::string_view path) { return agent.answer(pipe, path); },
                            [this] { return oslayer::clock::MonotonicTime(std::chrono::nanoseconds(ticks.load())); },
                            limits);
  }
};

TEST_F(OverlayCacheTest, TwoThreadsAskingTogetherMakeOneQuery) {
  auto cache = make();
  agent.hold();
  std::optional<PathOverlayInfo> a, b;
  std::thread first([&] { a = cache.state(std::nullopt, "C:\\Work\\a.txt"); });
  // Makes sure the first thread owns the query before the second one starts.
  agent.wait_for_queries(1);
  std::thread second([&] { b = cache.state(std::nullopt, "C:\\Work\\a.txt"); });
  std::this_thread::sleep_for(20ms);  // the second thread is waiting (or, late, finds the entry)
  agent.release();
  first.join();
  second.join();
  EXPECT_EQ(agent.count(), 1u);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->state, b->state);
  EXPECT_EQ(a->fs_path, "C:\\Work\\a.txt") << "the agent gets the path as given, not the key";
}

TEST_F(OverlayCacheTest, SpellingsOfOnePathShareAnEntryAndOverridesDoNot) {
  auto cache = make();
  for (const char* p : {"C:\\Work\\a.txt", "c:/work/a.txt", "\\\\?\\C:\\Work\\a.txt", "C:\\WORK\\A.TXT\\"})
    EXPECT_TRUE(cache.state(std::nullopt, p)) << p;
  EXPECT_EQ(agent.count(), 1u);
  // The pipe override is part of an entry's identity, so the same path is asked for once more.
  const auto other = cache.state(std::string("vesk-test-pipe"), "C:\\Work\\a.txt");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->lock_owner, "vesk-test-pipe");
  EXPECT_EQ(agent.count(), 2u);
}

// 100 + 49 = 149 ms is still fresh; one more millisecond makes 150 and the entry is stale. The
// hits in between do not restart the time.
TEST_F(OverlayCacheTest, EntriesLiveOneHundredAndFiftyMillisecondsFromStoringWhateverTheHits) {
  auto cache = make();
  ASSERT_TRUE(cache.state(std::nullopt, "/ws/a"));
  advance(100ms);
  ASSERT_TRUE(cache.state(std::nullopt, "/ws/a"));
  advance(49ms);
  ASSERT_TRUE(cache.state(std::nullopt, "/ws/a"));
  EXPECT_EQ(agent.count(), 1u);
  advance(1ms);
  ASSERT_TRUE(cache.state(std::nullopt, "/ws/a"));
  EXPECT_EQ(agent.count(), 2u);
}

TEST_F(OverlayCacheTest, NoItemsOrAFailureGiveNothingAndAreNotKept) {
  auto cache = make();
  agent.empty_answers = true;
  EXPECT_FALSE(cache.state(std::nullopt, "/ws/a"));
  EXPECT_FALSE(cache.state(std::nullopt, "/ws/a"));
  agent.empty_answers = false;
  agent.failing = true;
  EXPECT_FALSE(cache.state(std::nullopt, "/ws/a"));
  // Three lookups made three queries, so neither an empty answer nor a failure was remembered.
  EXPECT_EQ(agent.count(), 3u);
  EXPECT_EQ(cache.size(), 0u);
}

TEST_F(OverlayCacheTest, InvalidationRemovesExactlyItsPathsOrEverything) {
  auto cache = make();
  for (const char* p : {"/ws/dir", "/ws/dir/a", "/ws/dir/b"}) cache.state(std::nullopt, p);
  cache.state(std::string("other-pipe"), "/ws/dir");
  ASSERT_EQ(cache.size(), 4u);

  // Reduces to the same key as /ws/dir, so an invalidation does not need the original spelling.
  const std::vector<std::string> folder{"\\ws\\DIR\\"};
  cache.invalidate(folder);  // both overrides of the folder, not the files in it
  EXPECT_EQ(cache.size(), 2u);
  cache.state(std::nullopt, "/ws/dir/a");
  EXPECT_EQ(agent.count(), 4u);
  cache.state(std::nullopt, "/ws/dir");
  EXPECT_EQ(agent.count(), 5u);

  // An empty list means everything, not nothing.
  cache.invalidate({});
  EXPECT_EQ(cache.size(), 0u);
}

TEST_F(OverlayCacheTest, AQueryRunningDuringAnInvalidationAnswersButStoresNothing) {
  auto cache = make();
  agent.hold();
  std::optional<PathOverlayInfo> got;
  std::thread asker([&] { got = cache.state(std::nullopt, "/ws/a"); });
  agent.wait_for_queries(1);
  // The path differs from the one being asked for on purpose: an invalidation of any path keeps a
  // running query from storing its answer.
  const std::vector<std::string> paths{"/ws/unrelated"};
  cache.invalidate(paths);
  agent.release();
  asker.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(cache.size(), 0u);
  cache.state(std::nullopt, "/ws/a");
  EXPECT_EQ(agent.count(), 2u);
}

TEST_F(OverlayCacheTest, AFullMapDropsTheEntriesLeastRecentlyStoredOrHit) {
  auto cache = make();
  for (int i = 0; i < 4096; ++i) cache.state(std::nullopt, "/ws/f" + std::to_string(i));
  // Hits move the first ten past the rest.
  for (int i = 0; i < 10; ++i) cache.state(std::nullopt, "/ws/f" + std::to_string(i));
  ASSERT_EQ(cache.size(), 4096u);
  ASSERT_EQ(agent.count(), 4096u);
  cache.state(std::nullopt, "/ws/one-more");
  // Room is made in bulk: 4096 - 512 + 1 = 3585. With f0 to f9 refreshed by their hits, the 512
  // oldest are f10 to f521, which gives the boundaries checked below. The clock has not moved, so
  // the order comes from use and not from age.
  EXPECT_EQ(cache.size(), 3585u);

  // A miss stores the path again, so each call can change the cache for the next one.
  auto queried = [&](const std::string& p) {
    const std::size_t before = agent.count();
    cache.state(std::nullopt, p);
    return agent.count() > before;
  };
  EXPECT_FALSE(queried("/ws/f0"));
  EXPECT_FALSE(queried("/ws/f9"));
  EXPECT_TRUE(queried("/ws/f10"));
  EXPECT_TRUE(queried("/ws/f521"));
  EXPECT_FALSE(queried("/ws/f522"));
  EXPECT_FALSE(queried("/ws/f4095"));

  // Stale entries go first when the map fills again.
  auto second = make();
  for (int i = 0; i < 4096; ++i) second.state(std::nullopt, "/ws/g" + std::to_string(i));
  advance(150ms);
  second.state(std::nullopt, "/ws/fresh");
  // All 4096 entries had reached 150 ms and went together; dropping only a batch would have left
  // 3585.
  EXPECT_EQ(second.size(), 1u);
}

TEST_F(OverlayCacheTest, AWaiterGivesUpAtItsLimitAndTheAnswerIsStillStored) {
  // The cap runs in real time while entries age by ticks. The ticks stand still here, so the late
  // answer is still fresh for the last lookup.
  auto cache = make(ov::CacheLimits{.waiter_cap = 50ms});
  agent.hold();
  std::thread asker([&] { cache.state(std::nullopt, "/ws/slow"); });
  agent.wait_for_queries(1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(cache.state(std::nullopt, "/ws/slow"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  agent.release();
  asker.join();
  EXPECT_TRUE(cache.state(std::nullopt, "/ws/slow"));
  EXPECT_EQ(agent.count(), 1u);
}

TEST_F(OverlayCacheTest, AnAskerThatFailsReleasesItsWaiters) {
  // Tells the first query from later ones and also signals that the asker is inside the callback.
  std::atomic<bool> entered{false};
  std::atomic<bool> go{false};
  ov::OverlayCache cache(
      [&](const auto&, std::string_view) -> std::optional<std::vector<PathOverlayInfo>> {
        // Only the first query breaks; a waiter that comes late asks afresh.
        if (entered.exchange(true)) return std::nullopt;
        while (!go) std::this_thread::sleep_for(1ms);
        throw std::runtime_error("agent client broke");
      },
      oslayer::clock::monotonic_now, ov::CacheLimits{.waiter_cap = 10s});
  // The exception reaches the caller of state and has to be caught inside this thread; leaving it
  // would end the program.
  std::thread asker([&] { EXPECT_THROW(cache.state(std::nullopt, "/ws/a"), std::runtime_error); });
  while (!entered) std::this_thread::sleep_for(1ms);
  std::thread waiter([&] {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(cache.state(std::nullopt, "/ws/a"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "woken by the release, not the limit";
  });
  std::this_thread::sleep_for(20ms);
  go = true;
  asker.join();
  waiter.join();
}

}  // namespace overlay_cache_test
