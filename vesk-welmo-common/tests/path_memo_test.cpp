/*
 * Checks a memo of file existence answers by passing it chosen instants, so that no test has to
 * sleep. The tests ask about paths in a temporary directory, change the disk without telling the
 * memo and ask again: an answer that contradicts the disk must have come from the memo. Each body
 * runs on a thread of its own, which keeps entries from leaking between tests.
 */
#include "vesk-welmo-common/widgets/path_memo.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace path_memo_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesk_welmo_common::widgets::path_exists_cached;
using Clock = std::chrono::steady_clock;

// The memo belongs to the calling thread: each test starts from an empty one.
void on_fresh_thread(const std::function<void()>& body) { std::thread(body).join(); }

// Well after the clock's epoch, so subtracting five seconds still gives a time after it.
const Clock::time_point t0 = Clock::time_point() + 1000s;

// Age is cut down to whole seconds and an answer expires at 2: after 1999 ms it counts as 1 and
// stays, at exactly 2 s the disk is asked again. Negative answers are kept just as long as
// positive ones.
TEST(PathMemo, AnswersStayForUnderTwoWholeSeconds) {
  on_fresh_thread([] {
    vesk_testing::TempDir tmp("vesk-path-memo");
    const std::string file = (tmp / "asset.psd").string();
    vesk_testing::write_file(file, "x");
    EXPECT_TRUE(path_exists_cached(file, t0));
    fs::remove(file);
    EXPECT_TRUE(path_exists_cached(file, t0 + 500ms));
    EXPECT_TRUE(path_exists_cached(file, t0 + 1999ms)) << "one whole second";
    EXPECT_FALSE(path_exists_cached(file, t0 + 2100ms));
    // An instant before the answer counts as no time at all.
    EXPECT_FALSE(path_exists_cached(file, t0 - 5s));

    const std::string later = (tmp / "later.png").string();
    EXPECT_FALSE(path_exists_cached(later, t0));
    vesk_testing::write_file(later, "y");
    EXPECT_FALSE(path_exists_cached(later, t0 + 1900ms));
    EXPECT_TRUE(path_exists_cached(later, t0 + 2s));
  });
}

TEST(PathMemo, SpellingsOfOnePathShareAnEntry) {
  on_fresh_thread([] {
    vesk_testing::TempDir tmp("vesk-path-memo");
    fs::create_directories(tmp / "a" / "b");
    const std::string base = tmp.path().string();
    EXPECT_TRUE(path_exists_cached(base + "/a/./b", t0));
    fs::remove(tmp / "a" / "b");
    // The directory is gone by now, so a true answer means the spelling led to the stored entry.
    // The last one matches although a/c was never created.
    for (const char* spelling : {"/a/b/", "/a/b", "//a//b", "/a/c/../b"})
      EXPECT_TRUE(path_exists_cached(base + spelling, t0 + 1s)) << spelling;
    EXPECT_FALSE(path_exists_cached(base + "/a/b/", t0 + 2s));
    EXPECT_FALSE(path_exists_cached("", t0));
  });
}

TEST(PathMemo, SixtyFifthFreshPathEmptiesTheMemo) {
  on_fresh_thread([] {
    vesk_testing::TempDir tmp("vesk-path-memo");
    std::vector<std::string> paths;
    for (int i = 0; i < 65; ++i) {
      paths.push_back((tmp / ("f" + std::to_string(i))).string());
      vesk_testing::write_file(paths.back(), "");
    }
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(path_exists_cached(paths[i], t0 + 100ms));
    // With the files gone, a true answer below can come from the memo alone.
    for (int i = 0; i < 64; ++i) fs::remove(paths[i]);
    // 64 entries, all fresh: still answered from the memo.
    EXPECT_TRUE(path_exists_cached(paths[0], t0 + 200ms));
    EXPECT_TRUE(path_exists_cached(paths[63], t0 + 200ms));
    // The 65th path finds more than 63 fresh entries: all go, it alone stays.
    EXPECT_TRUE(path_exists_cached(paths[64], t0 + 300ms));
    fs::remove(paths[64]);
    EXPECT_TRUE(path_exists_cached(paths[64], t0 + 400ms)) << "the one kept";
    for (int i : {0, 1, 62, 63}) EXPECT_FALSE(path_exists_cached(paths[i], t0 + 400ms)) << i << " asked again";
  });
}

// At t0 + 3s the 63 answers are 3 s old and the one for keep is 1 s old. Dropping the stale ones
// makes enough room, so the memo need not be emptied as in the test above.
TEST(PathMemo, StaleEntriesGoFirst) {
  on_fresh_thread([] {
    vesk_testing::TempDir tmp("vesk-path-memo");
    const std::string keep = (tmp / "keep").string();
    vesk_testing::write_file(keep, "");
    // 63 stale answers and one fresh one.
    for (int i = 0; i < 63; ++i) (void)path_exists_cached((tmp / ("gone" + std::to_string(i))).string(), t0);
    EXPECT_TRUE(path_exists_cached(keep, t0 + 2s));
    fs::remove(keep);
    EXPECT_FALSE(path_exists_cached((tmp / "new").string(), t0 + 3s));
    EXPECT_TRUE(path_exists_cached(keep, t0 + 3s)) << "the fresh entry survived the pruning";
  });
}

}  // namespace path_memo_test
