/*
 * Checks that a FileLock excludes other holders whether they are handles, threads or processes,
 * and that it ends on release, on destruction or with the death of its process. Tests that involve
 * a child process first wait for its "locked" message, so the parent's attempt cannot run before
 * the lock is taken. try_acquire answers at once, while acquire keeps trying until its timeout,
 * and the last test counts those tries through injected faults.
 */
#include "oslayer/lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "oslayer/fault.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace lock_test {

using namespace std::chrono_literals;
using oslayer::IoErrorKind;
using oslayer::file::File;
using oslayer::file::OpenMode;
using oslayer::lock::FileLock;
using oslayer::lock::LockKind;

// Holds an exclusive lock on args[0] until the parent says so.
VESK_TEST_HELPER(hold_lock) {
  // The lock lives as long as this local, so the blocking receive below is what keeps it held
  // until the parent sends something.
  auto held = FileLock::try_acquire(args.at(0), LockKind::Exclusive);
  link.send(held ? "locked" : "failed");
  link.receive();
  return held ? 0 : 1;
}

TEST(FileLock, TwoHandlesInOneProcessExcludeEachOther) {
  vesk_testing::TempDir dir;
  const auto p = dir / ".cas.lock";
  auto first = FileLock::try_acquire(p, LockKind::Exclusive);
  ASSERT_TRUE(first) << first.error().text;

  auto second = FileLock::try_acquire(p, LockKind::Exclusive);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, IoErrorKind::WouldBlock);
  EXPECT_EQ(second.error().os_code, oslayer::win_error::kLockViolation);
  EXPECT_TRUE(oslayer::lock::is_lock_contended(second.error()));

  // Another descriptor of the same file closing does not drop the lock.
  { auto other = File::open(p, OpenMode::ReadOnly); ASSERT_TRUE(other); }
  // The refusal shows that the first lock is still in force, and that an exclusive holder keeps
  // shared requests out too.
  EXPECT_FALSE(FileLock::try_acquire(p, LockKind::Shared));

  first->release();
  // The lock taken here is a temporary and is gone at the end of the statement.
  EXPECT_TRUE(FileLock::try_acquire(p, LockKind::Exclusive));
}

TEST(FileLock, SharedLocksCoexistAndBlockExclusive) {
  vesk_testing::TempDir dir;
  const auto p = dir / "x.lock";
  auto a = FileLock::try_acquire(p, LockKind::Shared);
  auto b = FileLock::try_acquire(p, LockKind::Shared);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_FALSE(FileLock::try_acquire(p, LockKind::Exclusive));
  a->release();
  // Both shared holders have to let go before an exclusive request can succeed.
  b->release();
  EXPECT_TRUE(FileLock::try_acquire(p, LockKind::Exclusive));
}

TEST(FileLock, ThreadsContendForOneLock) {
  vesk_testing::TempDir dir;
  const auto p = dir / "counter.lock";
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        auto held = FileLock::acquire(p, LockKind::Exclusive, 10s);
        if (!held) {
          ++failures;
          continue;
        }
        // fetch_add returns the count before this thread came in, so anything but 0 means that two
        // threads held the lock together. The matching fetch_sub must run before held is destroyed
        // at the end of the iteration; otherwise the next holder could enter first and be counted
        // as an overlap.
        if (inside.fetch_add(1) != 0) ++overlaps;
        std::this_thread::sleep_for(100us);
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(overlaps.load(), 0);
}

TEST(FileLock, TimesOutWhileAnotherHandleHoldsIt) {
  vesk_testing::TempDir dir;
  const auto p = dir / "x.lock";
  auto held = FileLock::try_acquire(p, LockKind::Exclusive);
  ASSERT_TRUE(held);
  // Taken before the call, so the elapsed time covers the whole wait and can be checked against
  // the 60 ms minimum.
  const auto start = std::chrono::steady_clock::now();
  auto waited = FileLock::acquire(p, LockKind::Exclusive, 60ms);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().kind, IoErrorKind::TimedOut);
  EXPECT_EQ(waited.error().text, "timed out after 60 ms waiting for a file lock");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
}

TEST(FileLock, WaiterGetsTheLockOnceReleased) {
  vesk_testing::TempDir dir;
  const auto p = dir / "x.lock";
  auto held = FileLock::try_acquire(p, LockKind::Exclusive);
  ASSERT_TRUE(held);
  std::thread releaser([&] {
    std::this_thread::sleep_for(30ms);
    held->release();
  });
  auto waited = FileLock::acquire(p, LockKind::Exclusive, 10s);
  // The thread uses held by reference, so it must have finished before this scope ends.
  releaser.join();
  EXPECT_TRUE(waited) << waited.error().text;
}

TEST(FileLock, ProcessesContendForOneLock) {
  vesk_testing::TempDir dir;
  const auto p = dir / "x.lock";
  auto child = vesk_testing::ChildProcess::spawn_self("hold_lock", {p.string()});
  ASSERT_EQ(child.receive(), "locked");

  auto mine = FileLock::try_acquire(p, LockKind::Exclusive);
  ASSERT_FALSE(mine);
  EXPECT_EQ(mine.error().os_code, oslayer::win_error::kLockViolation);

  // The message wakes the child from its receive; it then returns 0, which wait reports, and its
  // lock goes with it.
  child.send("release");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(FileLock::acquire(p, LockKind::Exclusive, 5s));
}

TEST(FileLock, LockDiesWithAKilledHolder) {
  vesk_testing::TempDir dir;
  const auto p = dir / "x.lock";
  auto child = vesk_testing::ChildProcess::fork([&](vesk_testing::ChildLink& link) {
    auto held = FileLock::try_acquire(p, LockKind::Exclusive);
    link.send(held ? "locked" : "failed");
    link.receive();
    return 0;
  });
  ASSERT_EQ(child.receive(), "locked");
  EXPECT_FALSE(FileLock::try_acquire(p, LockKind::Exclusive));
  // The child is blocked in receive with the lock held, so it dies without running the destructor
  // of held. Only the system can drop the lock here.
  child.kill();
  // 137 is 128 plus signal number 9, which tells the kill apart from the child's own return of 0.
  EXPECT_EQ(child.wait(), 128 + 9);
  EXPECT_TRUE(FileLock::try_acquire(p, LockKind::Exclusive));
}

TEST(FileLock, InjectedSharingViolationCountsAsContention) {
  vesk_testing::TempDir dir;
  oslayer::fault::Guard faults;
  faults.arm(oslayer::fault::Op::Lock,
             oslayer::fault::Script().fail(oslayer::win_error::kSharingViolation, 3));
  auto once = FileLock::try_acquire(dir / "x.lock", LockKind::Exclusive);
  ASSERT_FALSE(once);
  EXPECT_EQ(once.error().kind, IoErrorKind::ResourceBusy);
  // The timed wait polls through the two remaining failures.
  EXPECT_TRUE(FileLock::acquire(dir / "x.lock", LockKind::Exclusive, 5s));
  // One failure went to try_acquire, two to the polls inside acquire, and the fourth attempt got
  // the lock: 1 + 2 + 1 = 4.
  EXPECT_EQ(oslayer::fault::hits(oslayer::fault::Op::Lock), 4u);
}

}  // namespace lock_test
