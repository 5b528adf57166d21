/*
 * Exercises the workspace's file helpers on real files: the read-only flag, placeholder detection,
 * symbolic links with their text-file fallback, and sparse files. Failures a normal disk would not
 * give are injected by arming an operation on a fault Guard before the helper is called. The tests
 * then look at the disk as well as the returned result, since a failed replacement has to keep the
 * old content and leave no extra file behind.
 */
#include "vesk-client/workspace/files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/clock.hpp"
#include "oslayer/fault.hpp"
#include "vesk-testing/captured_events.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client::workspace {
namespace workspace_files_test {

namespace fs = std::filesystem;
namespace attrs = oslayer::attributes;
using oslayer::fault::Guard;
using oslayer::fault::Op;
using oslayer::fault::Script;

// Directory iteration has no fixed order, so the names are sorted before they are compared with an
// expected list.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Also false when the attributes cannot be read, so a false answer alone does not show that the
// file exists.
bool is_readonly(const fs::path& p) {
  auto a = attrs::get_attributes(p, true);
  return a && a->readonly;
}

TEST(SetFileReadonly, TogglesFilesAndLeavesMissingPathsAndLinksAlone) {
  vesk_testing::TempDir dir;
  const fs::path file = dir / "a.txt";
  vesk_testing::write_file(file, "x");
  ASSERT_TRUE(set_file_readonly(file, true));
  EXPECT_TRUE(is_readonly(file));
  // Setting the flag a second time has to succeed and change nothing.
  ASSERT_TRUE(set_file_readonly(file, true));
  EXPECT_TRUE(is_readonly(file));
  ASSERT_TRUE(set_file_readonly(file, false));
  EXPECT_FALSE(is_readonly(file));

  // A missing path counts as success, and the call must not create it.
  ASSERT_TRUE(set_file_readonly(dir / "missing", true));
  EXPECT_FALSE(fs::exists(dir / "missing"));

  const fs::path target = dir / "target.txt";
  vesk_testing::write_file(target, "t");
  fs::create_symlink(target, dir / "link");
  // The call succeeds on a link without following it: the target stays writable and the link stays
  // a link.
  ASSERT_TRUE(set_file_readonly(dir / "link", true));
  EXPECT_FALSE(is_readonly(target));
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
}

TEST(FileMeta, PlaceholderOrReadonlyByAttributesAndSize) {
  struct Case {
    const char* name;
    std::uint32_t attributes;
    std::uint64_t size;
    bool expected;
  };
  // Any of the offline or recall bits decides alone, whatever the size. The read-only bit counts
  // only together with size 0, so 10 read-only bytes give false and an empty read-only file gives
  // true.
  const Case cases[] = {
      {"offline, large", attrs::kOfflineBit, 1 << 20, true},
      {"recall on open, empty", attrs::kRecallOnOpenBit, 0, true},
      {"recall on data access", attrs::kRecallOnDataAccessBit | attrs::kReadonlyBit, 10, true},
      {"non-empty read-only", attrs::kReadonlyBit, 10, false},
      {"empty read-only", attrs::kReadonlyBit, 0, true},
      {"empty writable", 0, 0, false},
      {"plain file", 0, 10, false},
  };
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  for (const auto& c : cases) EXPECT_EQ((FileMeta{c.attributes, c.size}.is_placeholder_or_readonly()), c.expected) << c.name;
}

TEST(FileMeta, ReadsTheEntryItself) {
  vesk_testing::TempDir dir;
  const fs::path p = dir / "placeholder.psd";
  vesk_testing::write_file(p, "");
  ASSERT_TRUE(attrs::set_placeholder_bits(p, attrs::kOfflineBit));
  auto meta = FileMeta::of_entry(p);
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->attributes & attrs::kOfflineBit);
  EXPECT_TRUE(meta->is_placeholder_or_readonly());

  vesk_testing::write_file(dir / "data.bin", "0123456789");
  ::chmod((dir / "data.bin").c_str(), 0444);
  // Mode 0444 must show up as the read-only bit, yet the 10 bytes of content keep the file from
  // counting as a placeholder.
  meta = FileMeta::of_entry(dir / "data.bin");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->size, 10u);
  EXPECT_TRUE(meta->attributes & attrs::kReadonlyBit);
  EXPECT_FALSE(meta->is_placeholder_or_readonly());

  EXPECT_FALSE(FileMeta::of_entry(dir / "missing"));
}

TEST(Symlinks, RealLinkRoundTripsAndReplacesAReadOnlyFile) {
  vesk_testing::TempDir dir;
  const fs::path link = dir / "sub" / "link";
  vesk_testing::write_file(link, "old");
  ::chmod(link.c_str(), 0444);
  // The path holds a read-only regular file at this point, so the link has to take the place of an
  // existing entry.
  ASSERT_TRUE(write_symlink(link, "../art/hero.psd"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), fs::path("../art/hero.psd"));
  EXPECT_EQ(read_symlink_target(link), "../art/hero.psd");
  // Rewriting a link replaces the link, not its target.
  ASSERT_TRUE(write_symlink(link, "other"));
  EXPECT_EQ(read_symlink_target(link), "other");
}

TEST(Symlinks, RefusedLinkBecomesPlaceholderFileWithWarning) {
  vesk_testing::TempDir dir;
  const fs::path link = dir / "a" / "b" / "link";
  vesk_testing::write_file(link, "read-only old content");
  ::chmod(link.c_str(), 0444);
  // Capturing starts before the call, so that the warning it logs is recorded.
  vesk_testing::CapturedEvents events;
  Guard faults;
  faults.arm(Op::Symlink, Script().fail(oslayer::win_error::kAccessDenied, 10));
  ASSERT_TRUE(write_symlink(link, "art\\sub/hero.psd"));
  EXPECT_FALSE(fs::is_symlink(link));
  // The placeholder stores the target text unchanged after its prefix. Backslashes turn into
  // forward slashes only on reading, which is why the next check expects art/sub/hero.psd.
  EXPECT_EQ(vesk_testing::read_file(link), "vesk-symlink:art\\sub/hero.psd");
  EXPECT_EQ(read_symlink_target(link), "art/sub/hero.psd");
  const auto warnings = events.warnings("vesk_client::workspace");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message,
            "NTFS symlink fallback for " + link.string() + ": Access is denied. (os error 5)");
}

TEST(Symlinks, ReadsPlaceholdersOnlyWhenSmallAndPrefixed) {
  vesk_testing::TempDir dir;
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> target;
  };
  const std::string prefix = "vesk-symlink:";
  // The limit covers the whole file, prefix included. The prefix is 13 bytes, so 4083 letters make
  // 4096 bytes and are accepted, while 4084 make 4097 and are refused. A bare prefix yields an
  // empty target, which is different from no target.
  const Case cases[] = {
      {"4096 bytes", prefix + std::string(4096 - prefix.size(), 'a'), std::string(4096 - prefix.size(), 'a')},
      {"4097 bytes", prefix + std::string(4097 - prefix.size(), 'a'), std::nullopt},
      {"empty target", prefix, std::string()},
      {"other text", "hello", std::nullopt},
      {"prefix not at start", " vesk-symlink:x", std::nullopt},
      {"invalid UTF-8", prefix + "\xff\xfe", std::nullopt},
  };
  for (const auto& c : cases) {
    // The case name doubles as the file name, so names must be unique and free of slashes.
    const fs::path p = dir / c.name;
    vesk_testing::write_file(p, c.content);
    EXPECT_EQ(read_symlink_target(p), c.target) << c.name;
  }
  fs::create_directory(dir / "folder");
  // A folder or a missing path gives no target, the same answer as an ordinary file.
  EXPECT_EQ(read_symlink_target(dir / "folder"), std::nullopt);
  EXPECT_EQ(read_symlink_target(dir / "missing"), std::nullopt);
}

TEST(SparseFiles, CreatesSizedFileThenAppliesReadOnly) {
  vesk_testing::TempDir dir;
  const fs::path p = dir / "deep" / "big.bin";
  // The test does not create the folder "deep", so the helper has to. The read-only flag must not
  // get in the way of setting the size, here 2 MiB.
  ASSERT_TRUE(create_sparse_file(p, 2 << 20, true));
  EXPECT_EQ(fs::file_size(p), 2u << 20);
  EXPECT_TRUE(is_readonly(p));
  // An existing read-only file is replaced.
  ASSERT_TRUE(create_sparse_file(p, 5, false));
  EXPECT_EQ(fs::file_size(p), 5u);
  EXPECT_FALSE(is_readonly(p));
  // A single name left in the folder shows that no temporary file remains after either call.
  EXPECT_EQ(names_in(p.parent_path()), std::vector<std::string>{"big.bin"});
}

TEST(SparseFiles, VolumeWithoutSparseSupportRefusesOnlyAboveOneMiB) {
  struct Case {
    std::uint64_t size;
    bool ok;
  };
  // Exactly 1 MiB (1,048,576 bytes) is still written without sparse support; one byte more is
  // refused.
  const Case cases[] = {{512 * 1024, true}, {1 << 20, true}, {(1 << 20) + 1, false}, {2 << 20, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    vesk_testing::TempDir dir;
    const fs::path p = dir / "asset.bin";
    // Old content is in place first, so a refusal can be shown to leave it untouched.
    vesk_testing::write_file(p, "old");
    Guard faults;
    faults.arm(Op::Sparse, Script().fail(oslayer::win_error::kInvalidParameter));
    auto r = create_sparse_file(p, c.size, false);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(fs::file_size(p), c.size);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), vesk_core::error::CoreErrorKind::Vfs);
      EXPECT_EQ(r.error().message(),
                "Volume hosting '" + p.string() +
                    "' does not support NTFS sparse files (FSCTL_SET_SPARSE failed: The parameter is "
                    "incorrect. (os error 87)); refusing to allocate " +
                    std::to_string(c.size) + " zero bytes");
      EXPECT_EQ(vesk_testing::read_file(p), "old");
    }
    // Holds for both outcomes: success replaces the file under its own name, and refusal leaves
    // nothing next to it.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"asset.bin"});
  }
}

TEST(SparseFiles, FailedReplaceRemovesTheTemporaryFile) {
  vesk_testing::TempDir dir;
  const fs::path p = dir / "asset.bin";
  vesk_testing::write_file(p, "old");
  Guard faults;
  // Only the rename fails, so the new file has already been prepared when the error comes. The
  // error kind is Io, not the Vfs kind used for a volume without sparse support.
  faults.arm(Op::Rename, Script().fail(oslayer::win_error::kDiskFull));
  auto r = create_sparse_file(p, 4096, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), vesk_core::error::CoreErrorKind::Io);
  EXPECT_EQ(vesk_testing::read_file(p), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"asset.bin"});
}

TEST(UnixNowNanos, FollowsTheSystemClock) {
  // Readings taken before and after bracket the tested one, so no time tolerance is needed.
  // Equality is allowed because the clock may not advance between two calls.
  const auto before = static_cast<unsigned __int128>(oslayer::clock::unix_now_nanos());
  const unsigned __int128 now = unix_now_nanos();
  const auto after = static_cast<unsigned __int128>(oslayer::clock::unix_now_nanos());
  EXPECT_TRUE(before <= now && now <= after);
}

}  // namespace workspace_files_test
}  // namespace vesk_client::workspace
