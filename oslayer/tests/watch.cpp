#include "oslayer/watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "oslayer/fault.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace watch_test {

using namespace std::chrono_literals;
using oslayer::watch::Change;
using oslayer::watch::ChangeKind;
using oslayer::watch::DeliveryError;
using oslayer::watch::RecursiveWatcher;
using oslayer::watch::WatchItem;
namespace fs = std::filesystem;

// What the watcher's thread delivered, waited for with a bound.
class Collector {
 public:
  oslayer::watch::Callback callback() {
    return [this](const WatchItem& item) {
      std::lock_guard lock(mutex_);
      items_.push_back(item);
      changed_.notify_all();
    };
  }

  // Waits (at most 5 s) until a change of this kind names `path`.
  bool wait_for(ChangeKind kind, const fs::path& path) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return has_locked(kind, path); });
  }
  bool has(ChangeKind kind, const fs::path& path) {
    std::lock_guard lock(mutex_);
    return has_locked(kind, path);
  }
  std::vector<WatchItem> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }
  // Any change naming a path below `folder`.
  bool any_below(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    for (const WatchItem& item : items_) {
      const auto* change = std::get_if<Change>(&item);
      if (change == nullptr) continue;
      for (const fs::path& p : change->paths) {
        if (p.native().starts_with(folder.native() + "/")) return true;
      }
    }
    return false;
  }

 private:
  bool has_locked(ChangeKind kind, const fs::path& path) const {
    for (const WatchItem& item : items_) {
      const auto* change = std::get_if<Change>(&item);
      if (change == nullptr || change->kind != kind) continue;
      for (const fs::path& p : change->paths) {
        if (p == path) return true;
      }
    }
    return false;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WatchItem> items_;
};

TEST(RecursiveWatcher, ReportsChangesAtAnyDepthAndInFoldersMadeLater) {
  vesk_testing::TempDir dir;
  fs::create_directories(dir / "a/b/c");
  vesk_testing::write_file(dir / "a/b/c/deep.txt", "x");
  Collector seen;
  auto watcher = RecursiveWatcher::start(dir.path(), seen.callback());
  ASSERT_TRUE(watcher.has_value()) << watcher.error().text;
  EXPECT_EQ((*watcher)->watched_folders(), 4u);

  vesk_testing::write_file(dir / "a/b/c/deep.txt", "changed");
  EXPECT_TRUE(seen.wait_for(ChangeKind::Modify, dir / "a/b/c/deep.txt"));

  // A folder made after the start, one below it and a file in that at once:
  // whatever came before the new folders' watches is reported as created.
  fs::create_directories(dir / "later/inner");
  vesk_testing::write_file(dir / "later/inner/first.txt", "1");
  ASSERT_TRUE(seen.wait_for(ChangeKind::Create, dir / "later/inner/first.txt"));
  vesk_testing::write_file(dir / "later/inner/new.txt", "n");
  EXPECT_TRUE(seen.wait_for(ChangeKind::Modify, dir / "later/inner/new.txt"));

  fs::remove(dir / "a/b/c/deep.txt");
  EXPECT_TRUE(seen.wait_for(ChangeKind::Remove, dir / "a/b/c/deep.txt"));
}

TEST(RecursiveWatcher, ARenameCarriesBothPathsAndAFolderMovedInsideKeepsItsWatches) {
  vesk_testing::TempDir dir;
  fs::create_directories(dir / "from/sub");
  vesk_testing::write_file(dir / "x", "x");
  Collector seen;
  auto watcher = RecursiveWatcher::start(dir.path(), seen.callback());
  ASSERT_TRUE(watcher.has_value()) << watcher.error().text;

  fs::rename(dir / "x", dir / "y");
  ASSERT_TRUE(seen.wait_for(ChangeKind::Rename, dir / "y"));
  bool paired = false;
  for (const WatchItem& item : seen.items()) {
    const auto* change = std::get_if<Change>(&item);
    if (change != nullptr && change->kind == ChangeKind::Rename && change->paths.size() == 2)
      paired = change->paths[0] == dir / "x" && change->paths[1] == dir / "y";
  }
  EXPECT_TRUE(paired);

  fs::rename(dir / "from", dir / "to");
  ASSERT_TRUE(seen.wait_for(ChangeKind::Rename, dir / "to"));
  vesk_testing::write_file(dir / "to/sub/f.txt", "f");
  EXPECT_TRUE(seen.wait_for(ChangeKind::Modify, dir / "to/sub/f.txt"));
}

TEST(RecursiveWatcher, ReadingIsAnAccessChange) {
  vesk_testing::TempDir dir;
  vesk_testing::write_file(dir / "r.txt", "read me");
  Collector seen;
  auto watcher = RecursiveWatcher::start(dir.path(), seen.callback());
  ASSERT_TRUE(watcher.has_value()) << watcher.error().text;
  EXPECT_EQ(vesk_testing::read_file(dir / "r.txt"), "read me");
  EXPECT_TRUE(seen.wait_for(ChangeKind::Access, dir / "r.txt"));
  (*watcher)->stop();
  EXPECT_FALSE(seen.has(ChangeKind::Modify, dir / "r.txt"));
}

TEST(RecursiveWatcher, ListingAFolderIsNoAccess) {
  vesk_testing::TempDir dir;
  fs::create_directory(dir / "sub");
  Collector seen;
  auto watcher = RecursiveWatcher::start(dir.path(), seen.callback());
  ASSERT_TRUE(watcher.has_value()) << watcher.error().text;
  for (const auto& folder : {dir.path(), dir / "sub"})
    for (const auto& entry : fs::directory_iterator(folder)) (void)entry;
  vesk_testing::write_file(dir / "probe.txt", "p");
  ASSERT_TRUE(seen.wait_for(ChangeKind::Modify, dir / "probe.txt"));
  (*watcher)->stop();
  EXPECT_FALSE(seen.has(ChangeKind::Access, dir.path()));
  EXPECT_FALSE(seen.has(ChangeKind::Access, dir / "sub"));
}

TEST(RecursiveWatcher, SkippedFoldersAreNotWatchedButTheirCreationIsReported) {
  vesk_testing::TempDir dir;
  fs::create_directories(dir / "sub/.git");
  fs::create_directories(dir / ".git2");
  Collector seen;
  auto watcher = RecursiveWatcher::start(dir.path(), seen.callback(), {.skip_names = {".git", ".vesk"}});
  ASSERT_TRUE(watcher.has_value()) << watcher.error().text;
  EXPECT_EQ((*watcher)->watched_folders(), 3u);  // root, sub, .git2

  fs::create_directory(dir / ".vesk");
  ASSERT_TRUE(seen.wait_for(ChangeKind::Create, dir / ".vesk"));
  vesk_testing::write_file(dir / ".vesk/db", "d");
  vesk_testing::write_file(dir / "sub/.git/index", "i");
  vesk_testing::write_file(dir / ".git2/f", "f");
  // The last write is in a watched folder: once it is seen, the others
  // would have been too.
  ASSERT_TRUE(seen.wait_for(ChangeKind::Modify, dir / ".git2/f"));
  EXPECT_FALSE(seen.any_below(dir / ".vesk"));
  EXPECT_FALSE(seen.any_below(dir / "sub/.git"));
}

TEST(RecursiveWatcher, AShallowFolderReportsItsFilesButWatchesNothingBelowIt) {
  vesk_testing::TempDir dir;
  fs::create_directories(dir / ".vesk/conflicts");
  fs::create_directories(dir / "sub");
  Collector seen;
  auto watcher = RecursiveWatcher::start(dir.path(), seen.callback(), {.shallow_names = {".vesk"}});
  ASSERT_TRUE(watcher.has_value()) << watcher.error().text;
  EXPECT_EQ((*watcher)->watched_folders(), 3u);  // root, .vesk, sub

  vesk_testing::write_file(dir / ".vesk/oplog.mdb", "o");
  ASSERT_TRUE(seen.wait_for(ChangeKind::Modify, dir / ".vesk/oplog.mdb"));
  // A folder made later inside it is reported, not watched; one made under
  // sub is watched as ever.
  fs::create_directory(dir / ".vesk/later");
  ASSERT_TRUE(seen.wait_for(ChangeKind::Create, dir / ".vesk/later"));
  fs::create_directory(dir / "sub/.vesk");
  ASSERT_TRUE(seen.wait_for(ChangeKind::Create, dir / "sub/.vesk"));
  EXPECT_EQ((*watcher)->watched_folders(), 4u) << "sub/.vesk, shallow in its turn";
  vesk_testing::write_file(dir / ".vesk/conflicts/a", "a");
  vesk_testing::write_file(dir / ".vesk/later/b", "b");
  vesk_testing::write_file(dir / "sub/f", "f");
  ASSERT_TRUE(seen.wait_for(ChangeKind::Modify, dir / "sub/f"));
  EXPECT_FALSE(seen.any_below(dir / ".vesk/conflicts"));
  EXPECT_FALSE(seen.any_below(dir / ".vesk/later"));
}

TEST(RecursiveWatcher, StartFailsForWhatCannotBeWatched) {
  vesk_testing::TempDir dir;
  vesk_testing::write_file(dir / "file", "f");
  Collector seen;
  EXPECT_FALSE(RecursiveWatcher::start(dir / "missing", seen.callback()).has_value());
  EXPECT_FALSE(RecursiveWatcher::start(dir / "file", seen.callback()).has_value());

  oslayer::fault::Guard faults;
  faults.arm(oslayer::fault::Op::Watch, oslayer::fault::Script().fail(oslayer::win_error::kAccessDenied));
  auto refused = RecursiveWatcher::start(dir.path(), seen.callback());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().os_code, oslayer::win_error::kAccessDenied);
  // The script is spent: the next start works.
  EXPECT_TRUE(RecursiveWatcher::start(dir.path(), seen.callback()).has_value());
}

// An injected overflow turns one read into one overflow error, marked as no
// watch-limit loss; the reads after it deliver again.
TEST(RecursiveWatcher, AnOverflowedReadIsOneDeliveryError) {
  vesk_testing::TempDir dir;
  Collector seen;
  auto watcher = RecursiveWatcher::start(dir.path(), seen.callback());
  ASSERT_TRUE(watcher.has_value()) << watcher.error().text;
  oslayer::fault::Guard faults;
  faults.arm(oslayer::fault::Op::WatchQueue, oslayer::fault::Script().fail(oslayer::win_error::kAccessDenied));
  vesk_testing::write_file(dir / "lost.txt", "l");
  // The next read is the script's; a later write is seen again.
  for (int i = 0; i < 500 && oslayer::fault::hits(oslayer::fault::Op::WatchQueue) == 0; ++i)
    std::this_thread::sleep_for(10ms);
  vesk_testing::write_file(dir / "seen.txt", "s");
  ASSERT_TRUE(seen.wait_for(ChangeKind::Modify, dir / "seen.txt"));
  std::size_t errors = 0;
  for (const WatchItem& item : seen.items()) {
    if (const auto* e = std::get_if<DeliveryError>(&item)) {
      ++errors;
      EXPECT_FALSE(e->limit_reached);
      EXPECT_NE(e->text.find("overflowed"), std::string::npos) << e->text;
    }
  }
  EXPECT_EQ(errors, 1u);
}

TEST(RecursiveWatcher, NothingIsDeliveredAfterStop) {
  vesk_testing::TempDir dir;
  Collector seen;
  auto watcher = RecursiveWatcher::start(dir.path(), seen.callback());
  ASSERT_TRUE(watcher.has_value()) << watcher.error().text;
  (*watcher)->stop();
  (*watcher)->stop();
  vesk_testing::write_file(dir / "after.txt", "a");
  // The write's events would be queued at once; a running thread would have
  // had time to read them by the time a fresh watcher of the same folder
  // reports its own change.
  Collector probe;
  auto second = RecursiveWatcher::start(dir.path(), probe.callback());
  ASSERT_TRUE(second.has_value());
  vesk_testing::write_file(dir / "probe.txt", "p");
  ASSERT_TRUE(probe.wait_for(ChangeKind::Modify, dir / "probe.txt"));
  EXPECT_TRUE(seen.items().empty());
}

}  // namespace watch_test
