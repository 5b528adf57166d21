#include "oslayer/attributes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include "oslayer/fault.hpp"
#include "oslayer/file.hpp"
#include "oslayer/symlink.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace attributes_test {

namespace attr = oslayer::attributes;
using oslayer::IoErrorKind;

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(Attributes, KindsAndWindowsBits) {
  vesk_testing::TempDir dir;
  vesk_testing::write_file(dir / "f", "12345");
  std::filesystem::create_directory(dir / "d");
  std::filesystem::create_symlink("f", dir / "l");

  auto f = attr::get_attributes(dir / "f");
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->directory);
  EXPECT_FALSE(f->symlink);
  EXPECT_EQ(f->size, 5u);
  EXPECT_EQ(f->windows_bits(), 0u);

  auto d = attr::get_attributes(dir / "d");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->windows_bits(), attr::kDirectoryBit);

  auto link = attr::get_attributes(dir / "l", false);
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->symlink);
  EXPECT_EQ(link->windows_bits() & attr::kReparsePointBit, attr::kReparsePointBit);
  auto followed = attr::get_attributes(dir / "l", true);
  ASSERT_TRUE(followed);
  EXPECT_FALSE(followed->symlink);
  EXPECT_EQ(followed->size, 5u);

  auto missing = attr::get_attributes(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
}

TEST(Attributes, ReadOnlyClearsAllWriteBitsAndRestoresOwnerWrite) {
  vesk_testing::TempDir dir;
  const auto p = dir / "f";
  vesk_testing::write_file(p, "x");
  ASSERT_EQ(::chmod(p.c_str(), 0664), 0);
  ASSERT_TRUE(attr::set_readonly(p, true));
  EXPECT_EQ(mode_of(p), 0444u);
  EXPECT_TRUE(attr::get_attributes(p)->readonly);
  EXPECT_EQ(attr::get_attributes(p)->windows_bits() & attr::kReadonlyBit, attr::kReadonlyBit);
  ASSERT_TRUE(attr::set_readonly(p, false));
  EXPECT_EQ(mode_of(p), 0644u);
  EXPECT_FALSE(attr::get_attributes(p)->readonly);
  EXPECT_FALSE(attr::set_readonly(dir / "missing", true));
}

TEST(Attributes, SetFileReadonlyLeavesMissingPathsAndLinkTargetsAlone) {
  vesk_testing::TempDir dir;
  vesk_testing::write_file(dir / "f", "x");
  std::filesystem::create_symlink("f", dir / "l");

  EXPECT_TRUE(attr::set_file_readonly(dir / "missing", true));
  EXPECT_TRUE(attr::set_file_readonly(dir / "l", true));
  EXPECT_NE(mode_of(dir / "f") & 0200u, 0u);  // the target keeps its write bit

  ASSERT_TRUE(attr::set_file_readonly(dir / "f", true));
  EXPECT_EQ(mode_of(dir / "f") & 0222u, 0u);
  ASSERT_TRUE(attr::set_file_readonly(dir / "f", true));  // already so: nothing to do
  ASSERT_TRUE(attr::set_file_readonly(dir / "f", false));
  EXPECT_NE(mode_of(dir / "f") & 0200u, 0u);
}

TEST(Attributes, AnInjectedAttributeFailureLeavesTheFileAsItWas) {
  vesk_testing::TempDir dir;
  vesk_testing::write_file(dir / "f", "x");
  vesk_testing::write_file(dir / "g", "x");
  oslayer::fault::Guard faults;
  faults.arm(oslayer::fault::Op::Attributes,
             oslayer::fault::Script().fail(oslayer::win_error::kAccessDenied).on_path((dir / "f").native()));
  auto refused = attr::set_file_readonly(dir / "f", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, IoErrorKind::PermissionDenied);
  EXPECT_NE(mode_of(dir / "f") & 0200u, 0u);
  EXPECT_TRUE(attr::set_file_readonly(dir / "g", true));  // another path is not touched by the fault
  EXPECT_EQ(mode_of(dir / "g") & 0222u, 0u);
}

TEST(Attributes, PlaceholderBitsLiveInTheXattr) {
  vesk_testing::TempDir dir;
  const auto p = dir / "f";
  vesk_testing::write_file(p, "x");
  EXPECT_EQ(attr::get_placeholder_bits(p).value(), 0u);

  ASSERT_TRUE(attr::set_placeholder_bits(p, attr::kOfflineBit | attr::kRecallOnDataAccessBit |
                                                attr::kReadonlyBit));
  // Stored as 32-bit little-endian; non-placeholder bits are not kept.
  std::array<std::uint8_t, 4> raw{};
  ASSERT_EQ(::getxattr(p.c_str(), attr::kPlaceholderXattr, raw.data(), raw.size()), 4);
  EXPECT_EQ(raw, (std::array<std::uint8_t, 4>{0x00, 0x10, 0x40, 0x00}));

  auto a = attr::get_attributes(p);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->is_placeholder());
  EXPECT_EQ(a->windows_bits(), 0x401000u);
  // The stat alone says everything else, and nothing of the bits.
  auto stat_only = attr::get_stat_attributes(p);
  ASSERT_TRUE(stat_only);
  EXPECT_FALSE(stat_only->is_placeholder());
  EXPECT_EQ(stat_only->size, a->size);
  EXPECT_EQ(stat_only->mtime_ns, a->mtime_ns);
  EXPECT_EQ(stat_only->creation_filetime, a->creation_filetime);
  EXPECT_EQ(stat_only->windows_bits(), a->windows_bits() & ~attr::kPlaceholderMask);

  ASSERT_TRUE(attr::set_placeholder_bits(p, attr::kRecallOnOpenBit));
  EXPECT_EQ(attr::get_placeholder_bits(p).value(), 0x40000u);
  ASSERT_TRUE(attr::set_placeholder_bits(p, 0));
  EXPECT_EQ(attr::get_placeholder_bits(p).value(), 0u);
  ASSERT_TRUE(attr::set_placeholder_bits(p, 0));  // removing twice is fine
}

TEST(Attributes, TimesComeFromStatxWithBirthTimeAsFiletime) {
  vesk_testing::TempDir dir;
  const auto p = dir / "f";
  vesk_testing::write_file(p, "x");
  const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);

  auto a = attr::get_attributes(p);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->mtime_ns, 1700000000123456789LL);

  struct statx sx {};
  ASSERT_EQ(::statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME, &sx), 0);
  if (sx.stx_mask & STATX_BTIME) {
    const std::int64_t btime_ns = sx.stx_btime.tv_sec * 1'000'000'000LL + sx.stx_btime.tv_nsec;
    EXPECT_EQ(a->creation_filetime,
              static_cast<std::uint64_t>(btime_ns / 100) + 116444736000000000ULL);
    // A chmod must not move it (it moves st_ctime).
    ASSERT_TRUE(attr::set_readonly(p, true));
    EXPECT_EQ(attr::get_attributes(p)->creation_filetime, a->creation_filetime);
  } else {
    EXPECT_EQ(a->creation_filetime, 0u);
  }
}

TEST(Attributes, FiletimeConversion) {
  struct Case {
    std::int64_t unix_ns;
    std::uint64_t filetime;
  };
  const Case cases[] = {
      {0, 116444736000000000ULL},
      {1'000'000'000, 116444736010000000ULL},
      {199, 116444736000000001ULL},  // sub-100 ns is dropped
      {-1'000'000'000, 116444735990000000ULL},
      {INT64_MIN, 24211015631452242ULL},  // the earliest time an i64 holds (1677)
  };
  for (const Case& c : cases) EXPECT_EQ(attr::filetime_from_unix_ns(c.unix_ns), c.filetime) << c.unix_ns;
}

TEST(Attributes, OwnerOnlyAndOwnerFull) {
  vesk_testing::TempDir dir;
  vesk_testing::write_file(dir / "f", "x");
  std::filesystem::create_directory(dir / "d");
  ASSERT_EQ(::chmod((dir / "f").c_str(), 0666), 0);
  ASSERT_EQ(::chmod((dir / "d").c_str(), 0777), 0);
  ASSERT_TRUE(attr::restrict_to_owner(dir / "f"));
  ASSERT_TRUE(attr::restrict_to_owner(dir / "d"));
  EXPECT_EQ(mode_of(dir / "f"), 0600u);
  EXPECT_EQ(mode_of(dir / "d"), 0700u);

  ASSERT_EQ(::chmod((dir / "f").c_str(), 0044), 0);
  ASSERT_TRUE(attr::grant_owner_full(dir / "f"));
  EXPECT_EQ(mode_of(dir / "f"), 0644u);
  EXPECT_FALSE(attr::restrict_to_owner(dir / "missing"));
}

// Entries stat'ed through their open folder say what a stat of the full
// path says, links included (never followed).
TEST(Attributes, FolderStatsItsEntriesLikeTheirFullPaths) {
  vesk_testing::TempDir dir;
  std::filesystem::create_directory(dir / "d");
  std::filesystem::create_directory(dir / "d" / "sub");
  vesk_testing::write_file(dir / "d" / "f", "content");
  ASSERT_TRUE(oslayer::symlink::create_symlink("f", dir / "d" / "l"));
  // A folder reached through a link is opened through it.
  ASSERT_TRUE(oslayer::symlink::create_symlink("d", dir / "via"));

  for (const char* folder_name : {"d", "via"}) {
    SCOPED_TRACE(folder_name);
    auto folder = attr::Folder::open(dir / folder_name);
    ASSERT_TRUE(folder) << folder.error().text;
    for (const char* name : {"f", "l", "sub"}) {
      SCOPED_TRACE(name);
      auto relative = folder->stat_entry(name);
      auto full = attr::get_stat_attributes(dir / "d" / name, false);
      ASSERT_TRUE(relative);
      ASSERT_TRUE(full);
      EXPECT_EQ(relative->directory, full->directory);
      EXPECT_EQ(relative->symlink, full->symlink);
      EXPECT_EQ(relative->readonly, full->readonly);
      EXPECT_EQ(relative->size, full->size);
      EXPECT_EQ(relative->mtime_ns, full->mtime_ns);
    }
    EXPECT_TRUE(folder->stat_entry("l")->symlink);
    auto missing = folder->stat_entry("missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
  }
  EXPECT_FALSE(attr::Folder::open(dir / "d" / "f"));
  EXPECT_FALSE(attr::Folder::open(dir / "missing"));
}

TEST(Symlink, CreateReadAndInjectedRefusal) {
  vesk_testing::TempDir dir;
  ASSERT_TRUE(oslayer::symlink::create_symlink("../some/target", dir / "l"));
  EXPECT_EQ(oslayer::symlink::read_symlink(dir / "l").value(), "../some/target");

  const std::string long_target(1000, 'a');
  ASSERT_TRUE(oslayer::symlink::create_symlink(long_target, dir / "long"));
  EXPECT_EQ(oslayer::symlink::read_symlink(dir / "long").value(), long_target);

  vesk_testing::write_file(dir / "plain", "x");
  auto not_link = oslayer::symlink::read_symlink(dir / "plain");
  ASSERT_FALSE(not_link);
  EXPECT_EQ(not_link.error().kind, IoErrorKind::InvalidInput);

  auto exists = oslayer::symlink::create_symlink("x", dir / "l");
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().kind, IoErrorKind::AlreadyExists);

  oslayer::fault::Guard faults;
  faults.arm(oslayer::fault::Op::Symlink,
             oslayer::fault::Script().fail(oslayer::win_error::kAccessDenied));
  auto refused = oslayer::symlink::create_symlink("t", dir / "refused");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, IoErrorKind::PermissionDenied);
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "refused"));
}

TEST(Sparse, SucceedsUnlessInjected) {
  vesk_testing::TempDir dir;
  auto f = oslayer::file::File::open(dir / "s", oslayer::file::OpenMode::CreateNew);
  ASSERT_TRUE(f);
  ASSERT_TRUE(oslayer::file::mark_sparse(*f));
  ASSERT_TRUE(f->set_len(64 << 20));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "s").c_str(), &st), 0);
  EXPECT_LT(st.st_blocks * 512, 1 << 20);  // a hole, not 64 MiB of blocks

  oslayer::fault::Guard faults;
  faults.arm(oslayer::fault::Op::Sparse, oslayer::fault::Script().fail(50));
  EXPECT_FALSE(oslayer::file::mark_sparse(*f));
}

}  // namespace attributes_test
