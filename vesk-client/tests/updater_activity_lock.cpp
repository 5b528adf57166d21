/*
 * Checks a file lock that client operations share and that an updater needs for itself alone.
 * Guards release the lock when they are destroyed, so the tests steer it through scopes and
 * reset() calls. Shared requests block while an exclusive guard exists, try_acquire_exclusive
 * answers at once, and wait_exclusive retries until its time limit. The lock file lies under
 * VESK_CONFIG_DIR, which each test points into its own temporary folder.
 */
#include "vesk-client/updater/activity_lock.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "oslayer/env.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace updater_activity_lock_test {

using vesk_client::updater::client_activity_lock_path;
using vesk_client::updater::ClientActivityLock;
using vesk_core::error::CoreErrorKind;
using namespace std::chrono_literals;

class ClientActivityLockTest : public ::testing::Test {
 protected:
  // The retry interval is a static setting that outlives the fixture, so the destructor has to put
  // the default back for later tests.
  ClientActivityLockTest() { ClientActivityLock::set_retry_for_tests(20ms); }
  ~ClientActivityLockTest() override { ClientActivityLock::set_retry_for_tests(std::nullopt); }

  vesk_testing::TempDir dir_{"vesk-activity-lock"};
  // Must stay below dir_, whose path its initialiser reads. Members are destroyed in reverse
  // order, so the variable is restored before the folder object goes away.
  oslayer::env::ScopedVariables env_{oslayer::env::VariableMap{{"VESK_CONFIG_DIR", (dir_.path() / "cfg").string()}}};
};

TEST_F(ClientActivityLockTest, PathAndSharedGuardBlocksExclusiveUntilDropped) {
  EXPECT_EQ(client_activity_lock_path(), dir_.path() / "cfg" / "updates" / "client-activity.lock");
  {
    auto shared = ClientActivityLock::acquire();
    ASSERT_TRUE(shared.has_value()) << shared.error().to_string();
    auto second_shared = ClientActivityLock::acquire();
    ASSERT_TRUE(second_shared.has_value());
    // The result has two layers: the outer one reports errors, and the inner one is empty when
    // somebody else holds the lock. A conflict is therefore a success with no guard inside.
    auto excl = ClientActivityLock::try_acquire_exclusive();
    ASSERT_TRUE(excl.has_value());
    EXPECT_FALSE(excl->has_value());
  }
  auto excl = ClientActivityLock::try_acquire_exclusive();
  ASSERT_TRUE(excl.has_value());
  EXPECT_TRUE(excl->has_value());
  // An exclusive holder makes a second try see a conflict too.
  auto again = ClientActivityLock::try_acquire_exclusive();
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->has_value());
}

TEST_F(ClientActivityLockTest, WaitExclusiveTimesOutOrFollowsARelease) {
  vesk_client::runtime::Runtime rt(1);
  {
    auto shared = ClientActivityLock::acquire();
    ASSERT_TRUE(shared.has_value());
    // The limit is in seconds, and running out of time is reported with the Network kind.
    auto got = rt.block_on(ClientActivityLock::wait_exclusive(1));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), CoreErrorKind::Network);
    EXPECT_EQ(got.error().message(),
              "Timed out after 1s waiting for active Vesk client operations to finish before updating");
  }
  // Wrapped in an optional so that reset() can drop the guard in the middle of the test, while the
  // spawned wait is still running.
  auto shared = std::make_optional(ClientActivityLock::acquire());
  ASSERT_TRUE(shared->has_value());
  auto fut = rt.spawn(ClientActivityLock::wait_exclusive(60));
  // 100 ms covers several retries at the 20 ms interval, so the wait has to survive failed
  // attempts.
  EXPECT_EQ(fut.wait_for(100ms), std::future_status::timeout);
  shared.reset();
  // One retry after the release; the generous bound only guards a loaded machine.
  ASSERT_EQ(fut.wait_for(30s), std::future_status::ready);
  auto got = fut.get();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->held());
}

TEST_F(ClientActivityLockTest, SharedRequestWaitsForTheExclusiveHolder) {
  auto excl = ClientActivityLock::try_acquire_exclusive();
  ASSERT_TRUE(excl.has_value() && excl->has_value());
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    auto shared = ClientActivityLock::acquire();
    acquired = shared.has_value();
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(acquired.load());
  // Empties the inner optional and so releases the lock; join() would otherwise wait for a thread
  // still blocked in acquire().
  excl->reset();
  other.join();
  EXPECT_TRUE(acquired.load());
}

TEST_F(ClientActivityLockTest, TwoProcessesHoldSharedGuardsTogether) {
  auto mine = ClientActivityLock::acquire();
  ASSERT_TRUE(mine.has_value());
  auto child = vesk_testing::ChildProcess::fork([](vesk_testing::ChildLink& link) {
    auto shared = ClientActivityLock::acquire();
    if (!shared) return 1;
    link.send("held");
    // Keeps the child, and with it its shared guard, alive until the parent has made its exclusive
    // attempt and sends "go".
    link.receive();
    return 0;
  });
  ASSERT_EQ(child.receive(), "held");
  auto excl = ClientActivityLock::try_acquire_exclusive();
  ASSERT_TRUE(excl.has_value());
  EXPECT_FALSE(excl->has_value());
  child.send("go");
  EXPECT_EQ(child.wait(), 0);
}

// A regular file named blocker stands where a parent folder is needed, so the folders for the lock
// file cannot be made below it.
TEST(ClientActivityLockFolder, FolderThatCannotBeCreatedIsAnIoErrorAndLeavesNoFile) {
  vesk_testing::TempDir dir("vesk-activity-lock");
  { std::ofstream(dir.path() / "blocker") << "x"; }
  oslayer::env::ScopedVariables env(oslayer::env::VariableMap{{"VESK_CONFIG_DIR", (dir.path() / "blocker" / "cfg").string()}});
  auto shared = ClientActivityLock::acquire();
  ASSERT_FALSE(shared.has_value());
  EXPECT_EQ(shared.error().kind(), CoreErrorKind::Io);
  auto excl = ClientActivityLock::try_acquire_exclusive();
  ASSERT_FALSE(excl.has_value());
  EXPECT_EQ(excl.error().kind(), CoreErrorKind::Io);
  EXPECT_FALSE(std::filesystem::exists(client_activity_lock_path()));
}

}  // namespace updater_activity_lock_test
