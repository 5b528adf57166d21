// The shared chunk cache: where its folder is, one open store per folder in
// the process (and a fresh one after the last handle is gone), the fallback
// store of a process that finds the main store held by another process, and
// the sweep of fallback folders left behind by earlier processes.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "oslayer/env.hpp"
#include "oslayer/lock.hpp"
#include "vesk-cas/chunk_cache.hpp"
#include "vesk-cas/store.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace chunk_cache_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using oslayer::lock::FileLock;
using oslayer::lock::LockKind;
using vesk_cas::chunk_cache::fallback_store_dir;
using vesk_cas::chunk_cache::sweep_stale_fallbacks;
using vesk_cas::store::CasConfig;
using vesk_cas::store::CasStore;
using vesk_core::error::CoreErrorKind;

// Sets (or unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  // A null value unsets the variable. The old value is copied into a string, since setenv may
  // invalidate the pointer getenv returned.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A variable that was absent before is unset again, not left as an empty string.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, possibly after someone else had changed it.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers here pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// A store lock that someone else holds: flock locks of separate handles
// exclude each other even inside one process.
bool lock_is_held(const fs::path& store_dir) {
  // A lock obtained by this probe belongs to a temporary and is released when the statement ends,
  // so asking doesn't leave the store locked.
  return !FileLock::try_acquire(store_dir / ".cas.lock", LockKind::Exclusive);
}

std::string own_pid() { return std::to_string(oslayer::env::process_id()); }

// Runs in a child process with the store folder as its first argument. It reports the outcome,
// then keeps the store open until the parent lets it go, and its exit code tells whether the open
// succeeded.
VESK_TEST_HELPER(hold_store) {
  CasConfig cfg;
  cfg.sync_writes = false;
  auto store = CasStore::open(args.at(0), cfg, 0ms);
  link.send(store ? "open" : "failed: " + store.error().to_string());
  // Blocks while the parent keeps the input open; the tests end it with close_input(). The store
  // is closed only when the function returns.
  link.receive();
  return store ? 0 : 1;
}

TEST(ChunkCacheDir, EnvironmentValueUnlessBlankOrNotUtf8) {
  // Fixes the base of the default folder, so the expected path doesn't depend on the user's own
  // environment.
  ScopedEnv data_home("XDG_DATA_HOME", "/data-home");
  const fs::path fallback = fs::path("/data-home") / "Vesk" / "chunk-cache";
  struct Case {
    const char* what;
    const char* value;  // nullptr: unset
    fs::path expected;
  };
  // Blank means nothing but white space, the no-break space included. Blanks are tested for but
  // not trimmed: " /srv/cache " keeps both of its spaces.
  const Case cases[] = {
      {"unset", nullptr, fallback},
      {"empty", "", fallback},
      {"blanks", "   ", fallback},
      {"tabs and line feeds", "\t\n ", fallback},
      {"no-break space only", "\xC2\xA0", fallback},
      {"not UTF-8", "/cache/\xFF", fallback},
      {"plain path", "/srv/cache", "/srv/cache"},
      {"spaces kept as written", " /srv/cache ", " /srv/cache "},
  };
  for (const Case& c : cases) {
    // Ends with each iteration, so no case sees the value of the one before.
    ScopedEnv env("VESK_CACHE_DIR", c.value);
    EXPECT_EQ(vesk_cas::chunk_cache::chunk_cache_dir(), c.expected) << c.what;
  }
}

TEST(ChunkCacheDir, FallbackFolderIsASiblingNamedAfterTheStoreFolder) {
  struct Case {
    fs::path store_dir;
    fs::path expected;
  };
  // The folder's last component gets "-pid-4711" appended: a trailing slash is ignored, an
  // extension such as ".v2" stays, and a relative path stays relative. Names that aren't UTF-8,
  // and "..", are replaced by "chunk-cache".
  const Case cases[] = {
      {"/c/cas", "/c/cas-pid-4711"},
      {"/c/cas/", "/c/cas-pid-4711"},
      {"/c/store.v2", "/c/store.v2-pid-4711"},
      {"cas", "cas-pid-4711"},
      {"/c/\xFF\xFE", "/c/chunk-cache-pid-4711"},
      {"/c/..", "/c/chunk-cache-pid-4711"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fallback_store_dir(c.store_dir, 4711), c.expected) << c.store_dir;
  }
}

TEST(ChunkCache, OneStorePerFolderUntilTheLastHandleDrops) {
  vesk_testing::TempDir dir;
  const fs::path store_dir = dir / "cache" / "cas";
  fs::create_directories(dir.path() / "cache");
  // The link dangles at this point, because only the parent folder exists. The first open creates
  // its target, so the alias must be opened after that.
  fs::create_directory_symlink(store_dir, dir / "alias");

  auto first = vesk_cas::chunk_cache::open_chunk_cache(store_dir);
  ASSERT_TRUE(first) << first.error().to_string();
  auto second = vesk_cas::chunk_cache::open_chunk_cache(store_dir);
  auto through_link = vesk_cas::chunk_cache::open_chunk_cache(dir / "alias");
  ASSERT_TRUE(second && through_link);
  // Comparing raw pointers shows that the handles share one store object, also when the folder is
  // reached through the link.
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(first->get(), through_link->get());
  EXPECT_EQ((*first)->root(), store_dir);

  // Resets the handle inside the result. Two of three handles remain, so the lock must still be
  // held; it comes free only after the other two are reset.
  first->reset();
  EXPECT_TRUE(lock_is_held(store_dir)) << "closed while a handle is left";
  second->reset();
  through_link->reset();
  EXPECT_FALSE(lock_is_held(store_dir)) << "the last handle must close the store";

  // Opening again must give a working store, not a remembered entry for the closed one, and that
  // store must be shared in turn.
  auto reopened = vesk_cas::chunk_cache::open_chunk_cache(store_dir);
  ASSERT_TRUE(reopened) << reopened.error().to_string();
  EXPECT_TRUE(lock_is_held(store_dir));
  auto again = vesk_cas::chunk_cache::open_chunk_cache(store_dir);
  ASSERT_TRUE(again);
  EXPECT_EQ(reopened->get(), again->get());
}

TEST(ChunkCache, DefaultStoreLivesInTheCasFolderOfTheCacheDir) {
  vesk_testing::TempDir dir;
  // The space in the folder name checks that the path is used whole.
  ScopedEnv env("VESK_CACHE_DIR", (dir / "shared cache").c_str());
  auto store = vesk_cas::chunk_cache::open_chunk_cache();
  ASSERT_TRUE(store) << store.error().to_string();
  EXPECT_EQ((*store)->root(), dir / "shared cache" / "cas");
  EXPECT_TRUE(fs::is_directory(dir / "shared cache" / "cas" / "packs"));
}

TEST(ChunkCache, CacheFolderThatCannotBeCreatedIsAnIoError) {
  vesk_testing::TempDir dir;
  // A regular file stands where a parent folder is needed, so creating "cas" below it must fail.
  vesk_testing::write_file(dir / "file", std::string_view("not a folder"));
  auto store = vesk_cas::chunk_cache::open_chunk_cache(dir / "file" / "cas");
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), CoreErrorKind::Io) << store.error().to_string();
}

TEST(ChunkCache, StoreHeldByAnotherProcessGivesThisProcessItsOwnStore) {
  vesk_testing::TempDir dir;
  const fs::path store_dir = dir / "cas";
  auto holder = vesk_testing::ChildProcess::spawn_self("hold_store", {store_dir.string()});
  // Waiting for this message makes sure the child holds the lock before this process tries to open
  // the store.
  ASSERT_EQ(holder.receive(), "open");

  auto store = vesk_cas::chunk_cache::open_chunk_cache(store_dir);
  ASSERT_TRUE(store) << store.error().to_string();
  // The same "-pid-" naming as fallback_store_dir, with this process's real id.
  const fs::path own = dir / ("cas-pid-" + own_pid());
  EXPECT_EQ((*store)->root(), own);
  EXPECT_TRUE(fs::is_directory(own / "index"));

  // Later opens in this process keep getting the fallback store while it lives.
  auto later = vesk_cas::chunk_cache::open_chunk_cache(store_dir);
  ASSERT_TRUE(later);
  EXPECT_EQ(store->get(), later->get());

  // Lets the helper's receive() return; exit code 0 confirms that it had the store open.
  holder.close_input();
  EXPECT_EQ(holder.wait(), 0);
}

TEST(ChunkCache, WhenTheFallbackFailsTooItsErrorIsReturned) {
  vesk_testing::TempDir dir;
  const fs::path store_dir = dir / "cas";
  const fs::path own = dir / ("cas-pid-" + own_pid());
  auto holder = vesk_testing::ChildProcess::spawn_self("hold_store", {store_dir.string()});
  ASSERT_EQ(holder.receive(), "open");
  // The folder must exist before a lock file can be created in it.
  fs::create_directories(own);
  // This process blocks its own fallback: a lock taken through a separate handle excludes the
  // store's attempt even here. The main store is held by the child, so both choices are taken.
  auto own_held = FileLock::try_acquire(own / ".cas.lock", LockKind::Exclusive);
  ASSERT_TRUE(own_held);

  auto store = vesk_cas::chunk_cache::open_chunk_cache(store_dir);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), CoreErrorKind::Database);
  // The message names the fallback folder, which shows that the second error is returned and not
  // the one for the main store.
  EXPECT_EQ(store.error().message(),
            fmt::format("CAS store `{}` is locked by another Vesk process", own.string()));

  holder.close_input();
  EXPECT_EQ(holder.wait(), 0);
}

// Each test gets a temporary folder with an empty "cas" store folder, next to which it places
// candidates for the sweep. Ages are counted back from one fixed time, so limits can be tested
// exactly.
class FallbackSweep : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(store_dir); }

  fs::path sibling(std::string_view name) const { return dir.path() / name; }

  // The folder gets a pack file inside, so the sweep has to delete a tree and not just an empty
  // folder.
  fs::path make_dir(std::string_view name) {
    const fs::path p = sibling(name);
    fs::create_directories(p / "packs");
    vesk_testing::write_file(p / "packs" / "pack-000001-00000001-000000000000.pack",
                             std::string_view("frames"));
    return p;
  }

  vesk_testing::TempDir dir;
  // Initialized from dir, so it must stay declared after it.
  const fs::path store_dir = dir / "cas";
  const fs::file_time_type now = fs::file_time_type::clock::now();
};

TEST_F(FallbackSweep, RemovesOnlyOtherProcessesUnlockedFoldersOlderThan600Seconds) {
  struct Case {
    std::string name;
    enum Kind { Dir, File, Link } kind;
    fs::file_time_type::duration age;
    bool removed;
  };
  // Age is subtracted from now: 600 s plus 1 ns is just over the limit and goes, exactly 600 s
  // stays, and -3600 s gives a time one hour ahead. The file, the link, the foreign prefix and the
  // own pid are old enough but must stay for what they are.
  const std::vector<Case> cases = {
      {"cas-pid-101", Case::Dir, 601s, true},
      {"cas-pid-102", Case::Dir, 600s + 1ns, true},
      {"cas-pid-103", Case::Dir, 600s, false},  // strictly more than 600 s
      {"cas-pid-104", Case::Dir, 599s, false},
      {"cas-pid-105", Case::Dir, -3600s, false},  // in the future
      {"cas-pid-" + own_pid(), Case::Dir, 10'000s, false},
      {"cas-pid-106", Case::File, 10'000s, false},
      {"cas-pid-107", Case::Link, 10'000s, false},
      {"other-pid-108", Case::Dir, 10'000s, false},
      {"cas-pid-", Case::Dir, 10'000s, true},  // the remainder is not own pid
  };
  // Its name lacks the "cas-pid-" prefix, so it could only be lost if the sweep followed the link
  // to it.
  const fs::path link_target = make_dir("link-target");
  for (const Case& c : cases) {
    const fs::path p = sibling(c.name);
    switch (c.kind) {
      case Case::Dir: make_dir(c.name); break;
      case Case::File: vesk_testing::write_file(p, std::string_view("x")); break;
      case Case::Link: fs::create_directory_symlink(link_target, p); break;
    }
  }
  // Times last: creating the content moves a folder's time.
  fs::last_write_time(link_target, now - 10'000s);
  for (const Case& c : cases) {
    // Links are skipped because last_write_time follows them and would change the target's time
    // instead.
    if (c.kind != Case::Link) fs::last_write_time(sibling(c.name), now - c.age);
  }

  // Passing the same now as above keeps the exact 600 s case from drifting while the test runs.
  sweep_stale_fallbacks(store_dir, now);

  for (const Case& c : cases) {
    // symlink_status looks at the link itself, so the link case doesn't depend on its target.
    EXPECT_EQ(!fs::exists(fs::symlink_status(sibling(c.name))), c.removed) << c.name;
  }
  EXPECT_TRUE(fs::is_directory(store_dir));
  EXPECT_TRUE(fs::exists(link_target / "packs"));
}

TEST_F(FallbackSweep, LeavesAFolderWhoseStoreIsStillOpenElsewhere) {
  const fs::path live = make_dir("cas-pid-201");
  auto holder = vesk_testing::ChildProcess::spawn_self("hold_store", {live.string()});
  ASSERT_EQ(holder.receive(), "open");
  const fs::path idle = make_dir("cas-pid-202");
  // A lock file that nobody holds must not protect its folder; what counts is the lock, not the
  // file.
  vesk_testing::write_file(idle / ".cas.lock", std::string_view(""));
  // Set after the child has opened the store, since creating entries in the folder moves its time.
  // Both folders are now an hour old and differ in whether the lock is held.
  fs::last_write_time(live, now - 3600s);
  fs::last_write_time(idle, now - 3600s);

  sweep_stale_fallbacks(store_dir, now);
  EXPECT_TRUE(fs::exists(live / "packs"));
  EXPECT_FALSE(fs::exists(idle));

  holder.close_input();
  EXPECT_EQ(holder.wait(), 0);
  // The closing store may have touched the folder, so the sweep is given a time an hour ahead
  // instead of relying on the age set earlier.
  sweep_stale_fallbacks(store_dir, fs::file_time_type::clock::now() + 3600s);
  EXPECT_FALSE(fs::exists(live));
}

TEST_F(FallbackSweep, RunsWhenTheCacheIsOpened) {
  const fs::path stale = make_dir("cas-pid-301");
  const fs::path fresh = make_dir("cas-pid-302");
  // The open below reads the clock later than the fixture did, so this folder is at least 601 s
  // old by then, while fresh keeps the time of its creation.
  fs::last_write_time(stale, now - 601s);

  auto store = vesk_cas::chunk_cache::open_chunk_cache(store_dir);
  ASSERT_TRUE(store) << store.error().to_string();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));
}

}  // namespace chunk_cache_test
