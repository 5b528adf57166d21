#include "vesk-client/locked_json.hpp"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/lock.hpp"
#include "vesk-core/fs_atomic.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client::locked_json {
namespace locked_json_test {

using namespace std::chrono_literals;
using vesk_core::error::CoreErrorKind;
using vesk_core::CoreResult;
using vesk_core::fs_atomic::lock_path_for;

struct Counter {
  std::uint32_t schema_version = 1;
  std::uint64_t count = 0;
  static constexpr auto describe() {
    using namespace vesk_core::codec;
    return record<Counter>("Counter", Missing::Default, field("schema_version", &Counter::schema_version),
                           field("count", &Counter::count));
  }
};

CoreResult<std::uint64_t> increment(const std::filesystem::path& file,
                                    std::chrono::milliseconds timeout = kDefaultLockTimeout) {
  return with_locked_json_file(lock_path_for(file), timeout, [&]() -> CoreResult<std::uint64_t> {
    Counter c = VESK_TRY(read_strict_document<Counter>(file, "counter.json"));
    ++c.count;
    VESK_TRY(write_pretty_document(file, c, false));
    return c.count;
  });
}

// Each thread and each process runs its own read-modify-write; an update is
// lost when two of them read the same count. Waiters are not queued, so under
// this constant contention one of them can wait longer than the usual 5 s:
// the wait limit here is generous, the exclusion is what is tested.
int increment_on_threads(const std::filesystem::path& file, int threads, int per_thread) {
  std::vector<std::thread> pool;
  std::atomic<int> failures{0};
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (int i = 0; i < per_thread; ++i) {
        auto r = increment(file, 300s);
        if (!r) {
          ++failures;
          std::fprintf(stderr, "increment failed: %s\n", r.error().to_string().c_str());
        }
      }
    });
  }
  for (auto& th : pool) th.join();
  return failures.load();
}

TEST(LockedJsonFile, TwoProcessesAndTwoThreadsEachNeverLoseAnUpdate) {
  vesk_testing::TempDir dir;
  const auto file = dir / "counter.json";
  constexpr int per_thread = 1000;

  auto child = vesk_testing::ChildProcess::fork(
      [&](vesk_testing::ChildLink&) { return increment_on_threads(file, 2, per_thread); });
  EXPECT_EQ(increment_on_threads(file, 2, per_thread), 0);
  EXPECT_EQ(child.wait(), 0);

  auto final_count = read_strict_document<Counter>(file, "counter.json");
  ASSERT_TRUE(final_count) << final_count.error().to_string();
  EXPECT_EQ(final_count->count, 4u * per_thread);
}

TEST(LockedJsonFile, HeldPastTheDeadlineFailsWithoutRunningTheBody) {
  vesk_testing::TempDir dir;
  const auto file = dir / "doc.json";
  vesk_testing::write_file(file, "{\"count\": 7}");
  const auto lock = lock_path_for(file);
  auto child = vesk_testing::ChildProcess::fork([&](vesk_testing::ChildLink& link) {
    auto held = oslayer::lock::FileLock::try_acquire(lock, oslayer::lock::LockKind::Exclusive);
    link.send(held ? "locked" : "failed");
    link.receive();
    return held ? 0 : 1;
  });
  ASSERT_EQ(child.receive(), "locked");

  bool ran = false;
  const auto start = std::chrono::steady_clock::now();
  auto r = with_locked_json_file(lock, 300ms, [&]() -> CoreResult<void> {
    ran = true;
    return {};
  });
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_FALSE(ran);
  EXPECT_EQ(r.error().kind(), CoreErrorKind::Database);
  EXPECT_EQ(r.error().to_string(),
            "Database error: Timed out acquiring lock `" + lock.string() + "` (held by another Vesk process)");
  EXPECT_GE(waited, 300ms);
  EXPECT_EQ(vesk_testing::read_file(file), "{\"count\": 7}");

  child.send("release");
  EXPECT_EQ(child.wait(), 0);
}

TEST(LockedJsonFile, LockReleasedBeforeTheDeadlineLetsTheOperationComplete) {
  vesk_testing::TempDir dir;
  const auto file = dir / "doc.json";
  const auto lock = lock_path_for(file);
  auto child = vesk_testing::ChildProcess::fork([&](vesk_testing::ChildLink& link) {
    auto held = oslayer::lock::FileLock::try_acquire(lock, oslayer::lock::LockKind::Exclusive);
    link.send(held ? "locked" : "failed");
    std::this_thread::sleep_for(200ms);
    return held ? 0 : 1;
  });
  ASSERT_EQ(child.receive(), "locked");
  auto r = increment(file);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, 1u);
  EXPECT_EQ(child.wait(), 0);
}

TEST(LockedJsonFile, CreatesMissingFoldersAndKeepsTheLockFile) {
  vesk_testing::TempDir dir;
  const auto file = dir / "a/b/pending-locks.json";
  ASSERT_TRUE(increment(file));
  EXPECT_TRUE(std::filesystem::exists(dir / "a/b/pending-locks.json.lock"));
  EXPECT_FALSE(std::filesystem::exists(dir / "a/b/pending-locks.lock"));

  // An existing, unlocked lock file is taken at once and stays untouched.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(increment(file));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(std::filesystem::file_size(dir / "a/b/pending-locks.json.lock"), 0u);
}

TEST(LockedJsonFile, FolderThatCannotBeCreatedIsAnIoErrorWithContext) {
  vesk_testing::TempDir dir;
  vesk_testing::write_file(dir / "plain", "x");
  auto r = with_locked_json_file(dir / "plain/sub/x.json.lock", 1s, []() -> CoreResult<int> { return 1; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreErrorKind::Io);
  EXPECT_TRUE(r.error().to_string().starts_with("I/O error: create lock parent dir '" +
                                                (dir / "plain/sub").string() + "': "))
      << r.error().to_string();
}

TEST(LockedJsonFile, BodyFailureComesBackUnchangedAndReleasesTheLock) {
  vesk_testing::TempDir dir;
  const auto lock = dir / "x.json.lock";
  auto r = with_locked_json_file(lock, 1s, []() -> CoreResult<int> {
    return vesk_core::fail(vesk_core::error::CoreError::not_found("thing"));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Not found: thing");
  EXPECT_TRUE(oslayer::lock::FileLock::try_acquire(lock, oslayer::lock::LockKind::Exclusive));
}

TEST(StrictRead, VersionsCorruptionAndUnknownMembers) {
  vesk_testing::TempDir dir;
  const auto file = dir / "doc.json";

  // Missing file: a new document of version 1.
  auto fresh = read_strict_document<Counter>(file, "doc.json");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->schema_version, 1u);

  // Version 0 is read and written back as 0; an unknown member is dropped.
  vesk_testing::write_file(file, R"({"schema_version": 0, "count": 3, "extra": {"a": [1]}})");
  ASSERT_TRUE(increment(file));
  EXPECT_EQ(vesk_testing::read_file(file), "{\n  \"schema_version\": 0,\n  \"count\": 4\n}");

  // Version 2 is refused and the file left alone.
  const std::string newer = R"({"schema_version": 2, "count": 3})";
  vesk_testing::write_file(file, newer);
  auto refused = increment(file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "Unsupported counter.json format version 2 (this Vesk binary supports versions 1..=1; "
            "upgrade Vesk to open this data safely)");
  EXPECT_EQ(vesk_testing::read_file(file), newer);

  // Unparsable: moved aside, named in the error; the next change starts afresh.
  vesk_testing::write_file(file, R"({"count": 1, "count": 2})");
  auto corrupt = increment(file);
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().kind(), CoreErrorKind::Serialization);
  EXPECT_FALSE(std::filesystem::exists(file));
  std::vector<std::filesystem::path> set_aside;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    if (e.path().filename().string().starts_with("doc.json.corrupt.")) set_aside.push_back(e.path());
  }
  ASSERT_EQ(set_aside.size(), 1u);
  EXPECT_EQ(vesk_testing::read_file(set_aside[0]), R"({"count": 1, "count": 2})");
  EXPECT_EQ(corrupt.error().to_string(), "Serialization error: Corrupt counter.json quarantined at Some(\"" +
                                             set_aside[0].string() +
                                             "\"): duplicate field `count` at line 1 column 21");
  auto after = increment(file);
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, 1u);
}

TEST(StrictRead, DebugNotationOfTheQuarantinePath) {
  EXPECT_EQ(debug_optional_path(std::nullopt), "None");
  EXPECT_EQ(debug_optional_path(std::filesystem::path(R"(C:\Users\a "b"\x.json)")),
            R"(Some("C:\\Users\\a \"b\"\\x.json"))");
}

}  // namespace locked_json_test
}  // namespace vesk_client::locked_json
