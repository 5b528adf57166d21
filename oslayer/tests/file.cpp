/*
 * Runs the file, folder and link operations against real files in a fresh temporary directory,
 * then checks the outcome through separate helpers or std::filesystem. Where a failure or a
 * partial write is hard to provoke, a test arms a fault script for that operation kind, and the
 * guard limits it to the enclosing scope. Errors are compared by kind, Windows-style code or text,
 * since these are what callers branch on or show. Setup files are mostly written before arming, so
 * the scripted steps meet the call under test.
 */
#include "oslayer/file.hpp"
#include "oslayer/symlink.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "oslayer/dirs.hpp"
#include "oslayer/fault.hpp"
#include "vesk-testing/captured_events.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace file_test {

using oslayer::IoErrorKind;
using oslayer::file::Bytes;
using oslayer::file::File;
using oslayer::file::OpenMode;
namespace fault = oslayer::fault;
namespace win_error = oslayer::win_error;

// Reinterprets characters as bytes. The callers here pass string literals, whose storage lasts for
// the whole program, so the pointer stays valid.
Bytes bytes_of(std::string_view s) {
  return Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

TEST(File, OpenModesCreateTruncateOrRequireExisting) {
  vesk_testing::TempDir dir;
  const auto p = dir / "f.bin";

  // ReadOnly and ReadWrite both need an existing file. The error carries the Windows code 2 in
  // os_code and in its text.
  auto missing = File::open(p, OpenMode::ReadOnly);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
  EXPECT_EQ(missing.error().os_code, win_error::kFileNotFound);
  EXPECT_NE(missing.error().text.find("(os error 2)"), std::string::npos);
  EXPECT_FALSE(File::open(p, OpenMode::ReadWrite));

  {
    auto f = File::open(p, OpenMode::CreateNew);
    ASSERT_TRUE(f) << f.error().text;
    // The five bytes let the later opens show whether they keep or drop content: OpenAlways must
    // still see 5, CreateAlways must see 0.
    ASSERT_TRUE(f->write_all(bytes_of("hello")));
  }
  auto again = File::open(p, OpenMode::CreateNew);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, IoErrorKind::AlreadyExists);

  {
    auto f = File::open(p, OpenMode::OpenAlways);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->size().value(), 5u);  // never truncates
  }
  {
    auto f = File::open(p, OpenMode::CreateAlways);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->size().value(), 0u);
  }
}

TEST(File, CreatesWithRequestedPermissions) {
  vesk_testing::TempDir dir;
  auto f = File::open(dir / "secret", OpenMode::CreateNew, 0600);
  ASSERT_TRUE(f);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "secret").c_str(), &st), 0);
  // st_mode also holds the file type, so the mask keeps just the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(File, PositionalReadWriteAndReadExact) {
  vesk_testing::TempDir dir;
  auto f = File::open(dir / "f", OpenMode::CreateNew);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write_all_at(bytes_of("0123456789"), 0));
  // Overwrites offsets 4 and 5, giving "0123ab6789"; four bytes from offset 3 are then "3ab6".
  ASSERT_TRUE(f->write_all_at(bytes_of("ab"), 4));
  EXPECT_EQ(f->position().value(), 0u);  // positional writes leave the position alone

  std::array<std::uint8_t, 4> buf{};
  ASSERT_TRUE(f->read_exact_at(buf, 3));
  EXPECT_EQ(std::string(buf.begin(), buf.end()), "3ab6");

  // Only offsets 8 and 9 exist, so 2 of the 4 bytes can be read. That is an error here, not a
  // short count.
  auto eof = f->read_exact_at(buf, 8);
  ASSERT_FALSE(eof);
  EXPECT_EQ(eof.error().kind, IoErrorKind::UnexpectedEof);
  EXPECT_EQ(eof.error().text, "failed to fill whole buffer");
}

TEST(File, SetLenTruncatesAndExtendsWithZeros) {
  vesk_testing::TempDir dir;
  auto f = File::open(dir / "f", OpenMode::CreateNew);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write_all(bytes_of("abcdef")));
  ASSERT_TRUE(f->set_len(3));
  EXPECT_EQ(f->size().value(), 3u);
  // Growing from 3 to 5 must add two zero bytes and not bring back the old "de".
  ASSERT_TRUE(f->set_len(5));
  ASSERT_TRUE(f->sync_all());
  ASSERT_TRUE(f->sync_data());
  ASSERT_TRUE(f->close());
  // The explicit length 5 matters: without it the string would end at the first zero byte and hold
  // just "abc".
  EXPECT_EQ(vesk_testing::read_file(dir / "f"), std::string("abc\0\0", 5));
}

TEST(File, VectoredWriteKeepsOrderAcrossShortWrites) {
  vesk_testing::TempDir dir;
  auto f = File::open(dir / "f", OpenMode::CreateNew);
  ASSERT_TRUE(f);
  // The empty part checks that the write loop steps over a part with nothing to send instead of
  // taking it for a lack of progress.
  const std::array<Bytes, 4> parts{bytes_of("head-"), bytes_of(""), bytes_of("body-"),
                                   bytes_of("tail")};
  // The 14 bytes go out as 3, 3, 3, 3 and 2, so the 100 armed steps are more than enough. The
  // second cut takes "d-" and then "b", crossing the empty part.
  fault::Guard faults;
  // Every write is cut to 3 bytes: the loop must resume mid-part.
  faults.arm(fault::Op::Write, fault::Script().short_write(3, 100));
  ASSERT_TRUE(f->write_all_vectored(parts));
  faults.arm(fault::Op::Write, fault::Script());
  ASSERT_TRUE(f->close());
  EXPECT_EQ(vesk_testing::read_file(dir / "f"), "head-body-tail");
}

TEST(File, VectoredWriteOfManyPartsCompletes) {
  vesk_testing::TempDir dir;
  auto f = File::open(dir / "f", OpenMode::CreateNew);
  ASSERT_TRUE(f);
  // More parts than one writev call takes.
  const auto payload = vesk_testing::pattern_bytes(3000);
  std::vector<Bytes> parts;
  // Steps of 10 over 3000 bytes give 300 adjoining parts, so a lost or repeated part would change
  // the file's length.
  for (std::size_t i = 0; i < payload.size(); i += 10) parts.push_back(Bytes(payload).subspan(i, 10));
  ASSERT_TRUE(f->write_all_vectored(parts));
  ASSERT_TRUE(f->close());
  EXPECT_EQ(vesk_testing::read_bytes(dir / "f"), payload);
}

TEST(File, PositionalVectoredWriteLandsAtItsOffsetAndLeavesThePosition) {
  vesk_testing::TempDir dir;
  auto f = File::open(dir / "f", OpenMode::CreateNew);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write_all(bytes_of("0123456789")));
  // Position 2 is neither the start, the end nor the write offset 4, so finding it unchanged later
  // shows that the positional write did not move it.
  ASSERT_TRUE(f->seek(2));
  // Ten bytes written from offset 4 cover offsets 4 to 13. With cuts of 3 the calls start at 4, 7,
  // 10 and 13.
  const std::array<Bytes, 4> parts{bytes_of("ab"), bytes_of(""), bytes_of("cde"), bytes_of("fghij")};
  {
    // The inner scope ends the short writes before the large write below.
    fault::Guard faults;
    // Every write is cut to 3 bytes: each resumption must land where the
    // last one stopped, mid-part included.
    faults.arm(fault::Op::Write, fault::Script().short_write(3, 100));
    ASSERT_TRUE(f->write_all_vectored_at(parts, 4));
  }
  EXPECT_EQ(f->position().value(), 2u);
  // More parts than one call takes, past the end of the file.
  const auto payload = vesk_testing::pattern_bytes(3000);
  std::vector<Bytes> many;
  for (std::size_t i = 0; i < payload.size(); i += 10) many.push_back(Bytes(payload).subspan(i, 10));
  // The file ends at 14 and this write starts at 20, which leaves a gap of 6 bytes that must read
  // as zeros. The final size is 20 + 3000 = 3020.
  ASSERT_TRUE(f->write_all_vectored_at(many, 20));
  ASSERT_TRUE(f->close());
  const auto bytes = vesk_testing::read_bytes(dir / "f");
  ASSERT_EQ(bytes.size(), 3020u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 14), "0123abcdefghij");
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 14, bytes.begin() + 20), std::vector<std::uint8_t>(6, 0));
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 20, bytes.end()), payload);
}

TEST(BufferedWriter, GathersSmallWritesAndPassesLargeOnesThrough) {
  vesk_testing::TempDir dir;
  auto f = File::open(dir / "f", OpenMode::CreateNew);
  ASSERT_TRUE(f);
  // With a capacity of 8, "abc" and "defg" fit as 7 bytes. Adding "hi" would make 9, so the 7 are
  // written out and "hi" stays in the buffer.
  oslayer::file::BufferedWriter w(*f, 8);
  ASSERT_TRUE(w.write(bytes_of("abc")));
  ASSERT_TRUE(w.write(bytes_of("defg")));
  EXPECT_EQ(vesk_testing::read_file(dir / "f"), "");  // still buffered
  ASSERT_TRUE(w.write(bytes_of("hi")));               // would pass 8: the buffer goes first
  EXPECT_EQ(vesk_testing::read_file(dir / "f"), "abcdefg");
  ASSERT_TRUE(w.write(bytes_of("0123456789")));       // larger than the buffer: straight out, in order
  // The held "hi" has to reach the file ahead of the ten bytes that bypass the buffer; otherwise
  // the output would be out of order.
  EXPECT_EQ(vesk_testing::read_file(dir / "f"), "abcdefghi0123456789");
  ASSERT_TRUE(w.write(bytes_of("z")));
  ASSERT_TRUE(w.flush());
  // A second flush has nothing to write. It must succeed and must not repeat the "z", as the final
  // comparison shows.
  ASSERT_TRUE(w.flush());
  ASSERT_TRUE(f->close());
  EXPECT_EQ(vesk_testing::read_file(dir / "f"), "abcdefghi0123456789z");
}

TEST(TempFileGuard, RemovesUnlessDisarmed) {
  vesk_testing::TempDir dir;
  vesk_testing::write_file(dir / "a.tmp", "x");
  vesk_testing::write_file(dir / "b.tmp", "x");
  { oslayer::file::TempFileGuard g(dir / "a.tmp"); }
  {
    oslayer::file::TempFileGuard g(dir / "b.tmp");
    // After disarming, the guard leaves the file in place, as a caller needs once the temporary
    // file has become the real one.
    g.disarm();
  }
  { oslayer::file::TempFileGuard g(dir / "never-created.tmp"); }
  // The third guard above names a file that was never created, so its cleanup also has to cope
  // with a missing path.
  EXPECT_FALSE(std::filesystem::exists(dir / "a.tmp"));
  EXPECT_TRUE(std::filesystem::exists(dir / "b.tmp"));
}

TEST(File, ZeroByteWritesFailWithWriteZero) {
  vesk_testing::TempDir dir;
  auto f = File::open(dir / "f", OpenMode::CreateNew);
  ASSERT_TRUE(f);
  fault::Guard faults;
  // One call passes and the next ten write 0 bytes. A zero-byte write makes no progress, so the
  // loops must give up with an error; retrying would use up the steps and then succeed.
  faults.arm(fault::Op::Write, fault::Script().pass(1).short_write(0, 10));
  const std::array<Bytes, 2> parts{bytes_of("ab"), bytes_of("cd")};
  ASSERT_TRUE(f->write_all_vectored(parts));  // the first call passes
  auto r = f->write_all_vectored(parts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::WriteZero);
  EXPECT_EQ(r.error().text, "write_vectored wrote 0 bytes");
  auto at = f->write_all_vectored_at(parts, 0);
  ASSERT_FALSE(at);
  EXPECT_EQ(at.error().kind, IoErrorKind::WriteZero);
  EXPECT_EQ(at.error().text, "write_vectored wrote 0 bytes");
  // The single-buffer write has to detect the same condition as the two vectored ones.
  auto r2 = f->write_all_at(bytes_of("x"), 0);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().kind, IoErrorKind::WriteZero);
}

TEST(File, ReadToEndFromPosition) {
  vesk_testing::TempDir dir;
  // 716803 bytes; the odd 3 are skipped by the seek below, which leaves 716800 to read.
  const auto payload = vesk_testing::pattern_bytes(700 * 1024 + 3);
  vesk_testing::write_file(dir / "f", payload);
  auto f = File::open(dir / "f", OpenMode::ReadOnly);
  ASSERT_TRUE(f);
  // seek returns the new absolute position, and read_to_end starts from there and not from the
  // start of the file.
  ASSERT_EQ(f->seek(3).value(), 3u);
  auto all = f->read_to_end();
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, std::vector<std::uint8_t>(payload.begin() + 3, payload.end()));
  EXPECT_EQ(f->seek_to_end().value(), payload.size());
}

TEST(File, WritesOnReadOnlyHandleFail) {
  vesk_testing::TempDir dir;
  vesk_testing::write_file(dir / "f", "x");
  auto f = File::open(dir / "f", OpenMode::ReadOnly);
  ASSERT_TRUE(f);
  // The open succeeds and the refusal comes at the write, from the operating system, which is why
  // an OS error is expected.
  auto r = f->write_all(bytes_of("y"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_os_error());
}

TEST(MoveReplace, ReplacesTargetAndRemovesSource) {
  vesk_testing::TempDir dir;
  vesk_testing::write_file(dir / "tmp", "new");
  vesk_testing::write_file(dir / "target", "old");
  ASSERT_TRUE(oslayer::file::move_replace(dir / "tmp", dir / "target"));
  EXPECT_EQ(vesk_testing::read_file(dir / "target"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "tmp"));

  // With no source the move fails with NotFound, even though the target exists.
  auto r = oslayer::file::move_replace(dir / "nope", dir / "target");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::NotFound);
}

TEST(MoveReplace, InjectedFailuresFollowTheScriptThenSucceed) {
  vesk_testing::TempDir dir;
  vesk_testing::write_file(dir / "tmp", "new");
  fault::Guard faults;
  // Three failures in all, so the fourth attempt reaches the real rename. It can succeed only if
  // the refused attempts left the source in place.
  faults.arm(fault::Op::Rename, fault::Script()
                                    .fail(win_error::kAccessDenied, 2)
                                    .fail(win_error::kSharingViolation));
  std::vector<std::int32_t> codes;
  // Four attempts are expected. The fifth is spare, so an extra failure would show up in codes and
  // the loop still ends.
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto r = oslayer::file::move_replace(dir / "tmp", dir / "target");
    if (r) break;
    codes.push_back(r.error().os_code);
  }
  EXPECT_EQ(codes, (std::vector<std::int32_t>{5, 5, 32}));
  EXPECT_EQ(fault::hits(fault::Op::Rename), 4u);
  EXPECT_EQ(vesk_testing::read_file(dir / "target"), "new");
}

TEST(RemoveFile, RemovesAndMapsErrors) {
  vesk_testing::TempDir dir;
  vesk_testing::write_file(dir / "f", "x");
  ASSERT_TRUE(oslayer::file::remove_file(dir / "f"));
  // Removing a name that is already gone is reported as NotFound, not treated as success.
  auto r = oslayer::file::remove_file(dir / "f");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::NotFound);

  vesk_testing::write_file(dir / "g", "x");
  fault::Guard faults;
  // The injected refusal takes the place of the real removal, so the file must still exist
  // afterwards.
  faults.arm(fault::Op::Remove, fault::Script().fail(win_error::kAccessDenied));
  auto denied = oslayer::file::remove_file(dir / "g");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind, IoErrorKind::PermissionDenied);
  EXPECT_EQ(denied.error().text, "Access is denied. (os error 5)");
  EXPECT_TRUE(std::filesystem::exists(dir / "g"));
}

TEST(Status, KindsSizesAndLinks) {
  using Kind = oslayer::file::FileStatus::Kind;
  vesk_testing::TempDir dir;
  vesk_testing::write_file(dir / "f", "abc");
  std::filesystem::create_directory(dir / "d");
  std::filesystem::create_symlink(dir / "f", dir / "to_f");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");

  struct Case {
    const char* name;
    bool follow;
    Kind kind;
    std::uint64_t size;
  };
  // A path that leads nowhere is a successful status of Kind::None, not an error. That covers a
  // missing name, a followed dangling link and a name below a regular file. Size is filled in for
  // regular files and is 0 for folders and links.
  const Case cases[] = {
      {"f", true, Kind::Regular, 3},        {"d", true, Kind::Directory, 0},
      {"to_f", true, Kind::Regular, 3},     {"to_f", false, Kind::Symlink, 0},
      {"dangling", true, Kind::None, 0},    {"dangling", false, Kind::Symlink, 0},
      {"missing", true, Kind::None, 0},     {"f/below_a_file", true, Kind::None, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << (c.follow ? " followed" : " itself"));
    auto st = oslayer::file::status(dir / c.name, c.follow);
    ASSERT_TRUE(st) << st.error().text;
    EXPECT_EQ(st->kind, c.kind);
    EXPECT_EQ(st->size, c.size);
  }

  fault::Guard faults;
  // The filter is matched against the path the caller gives, not the link's target: "f" passes and
  // "to_f" is refused, though both lead to the same file.
  faults.arm(fault::Op::Stat, fault::Script().fail(win_error::kAccessDenied).on_path("to_f"));
  EXPECT_TRUE(oslayer::file::status(dir / "f"));
  auto denied = oslayer::file::status(dir / "to_f");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind, IoErrorKind::PermissionDenied);
  EXPECT_TRUE(oslayer::file::modified_time(dir / "f"));
  // Unlike status, modified_time reports a missing file as an error, since it has no time to
  // return.
  EXPECT_EQ(oslayer::file::modified_time(dir / "missing").error().kind, IoErrorKind::NotFound);
}

// Both listings: the one with paths and the names-only one the walks use.
TEST(ListDir, NamesEveryEntryWithItsOwnKind) {
  using Kind = oslayer::file::FileStatus::Kind;
  vesk_testing::TempDir dir;
  vesk_testing::write_file(dir / "f", "x");
  std::filesystem::create_directory(dir / "d");
  std::filesystem::create_symlink(dir / "d", dir / "to_d");
  std::filesystem::create_symlink(dir / "missing", dir / "dangling");

  // Links are listed as links: "to_d" is not reported as a folder, and the dangling link is not
  // dropped. A walk that relies on these kinds will not enter a linked folder.
  auto listed = oslayer::dirs::list_dir(dir.path());
  ASSERT_TRUE(listed) << listed.error().text;
  std::vector<std::pair<std::string, Kind>> got;
  for (const auto& e : *listed) got.emplace_back(e.path.filename().string(), e.kind);
  // Directory order is not specified by the system, so both sides are compared sorted.
  std::sort(got.begin(), got.end());
  const std::vector<std::pair<std::string, Kind>> want = {
      {"d", Kind::Directory}, {"dangling", Kind::Symlink}, {"f", Kind::Regular}, {"to_d", Kind::Symlink}};
  EXPECT_EQ(got, want);
  EXPECT_EQ((*listed)[0].path.parent_path(), dir.path());

  auto names = oslayer::dirs::list_names(dir.path());
  ASSERT_TRUE(names) << names.error().text;
  got.clear();
  for (const auto& e : *names) got.emplace_back(e.name, e.kind);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);

  EXPECT_EQ(oslayer::dirs::list_dir(dir / "missing").error().kind, IoErrorKind::NotFound);
  EXPECT_EQ(oslayer::dirs::list_names(dir / "missing").error().kind, IoErrorKind::NotFound);
  EXPECT_FALSE(oslayer::dirs::list_names(dir / "f"));
  fault::Guard faults;
  // Both listings draw on the same ListDir script: the first failure goes to list_dir and the
  // second to list_names, after which both work again.
  faults.arm(fault::Op::ListDir, fault::Script().fail(win_error::kAccessDenied, 2));
  EXPECT_EQ(oslayer::dirs::list_dir(dir.path()).error().kind, IoErrorKind::PermissionDenied);
  EXPECT_EQ(oslayer::dirs::list_names(dir.path()).error().kind, IoErrorKind::PermissionDenied);
  EXPECT_TRUE(oslayer::dirs::list_dir(dir.path()));
  EXPECT_TRUE(oslayer::dirs::list_names(dir.path()));
}

TEST(RemoveAll, RemovesTreesNeverFollowsLinksAndTakesRemoveFaults) {
  vesk_testing::TempDir dir;
  vesk_testing::write_file(dir / "keep" / "k", "x");
  vesk_testing::write_file(dir / "tree" / "a" / "b", "x");
  // A link inside the tree to a folder outside it. Following it would delete keep/k, which has to
  // survive.
  std::filesystem::create_symlink(dir / "keep", dir / "tree" / "link");

  fault::Guard faults;
  // The failure hits the first removal, so nothing is gone yet. The second run confirms this by
  // still counting all 4 entries.
  faults.arm(fault::Op::Remove, fault::Script().fail(win_error::kSharingViolation));
  EXPECT_FALSE(oslayer::dirs::remove_all(dir / "tree"));
  EXPECT_TRUE(std::filesystem::exists(dir / "tree" / "a" / "b"));

  auto removed = oslayer::dirs::remove_all(dir / "tree");
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_EQ(*removed, 4u);  // tree, a, b and the link
  EXPECT_FALSE(std::filesystem::exists(dir / "tree"));
  EXPECT_TRUE(std::filesystem::exists(dir / "keep" / "k"));
  // A tree that does not exist counts as 0 removals and is not an error, so the call can be
  // repeated.
  EXPECT_EQ(oslayer::dirs::remove_all(dir / "tree").value(), 0u);
}

TEST(SyncDir, SyncsFoldersAndReportsInjectedFailure) {
  vesk_testing::TempDir dir;
  ASSERT_TRUE(oslayer::file::sync_dir(dir.path()));
  EXPECT_FALSE(oslayer::file::sync_dir(dir / "missing"));
  fault::Guard faults;
  // The disk-full code has to come out as the kind StorageFull.
  faults.arm(fault::Op::Fsync, fault::Script().fail(win_error::kDiskFull));
  auto r = oslayer::file::sync_dir(dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::StorageFull);
}

TEST(SyncFilesystem, SyncsFromAFileOrAFolderAndReportsFailures) {
  vesk_testing::TempDir dir;
  vesk_testing::write_file(dir / "written", "data");
  EXPECT_TRUE(oslayer::file::sync_filesystem(dir.path()));
  EXPECT_TRUE(oslayer::file::sync_filesystem(dir / "written"));
  auto missing = oslayer::file::sync_filesystem(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
  fault::Guard faults;
  // The filter limits the failure to the file's path, so syncing the folder first succeeds and
  // leaves the step for the call after it.
  faults.arm(fault::Op::Fsync, fault::Script().fail(win_error::kDiskFull).on_path("written"));
  EXPECT_TRUE(oslayer::file::sync_filesystem(dir.path()));
  auto r = oslayer::file::sync_filesystem(dir / "written");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::StorageFull);
}

TEST(RenameReplace, ReplacesWithoutAFolderSyncAndTakesRenameFaults) {
  vesk_testing::TempDir dir;
  vesk_testing::write_file(dir / "src", "new");
  vesk_testing::write_file(dir / "dst", "old");
  fault::Guard faults;
  // An armed folder sync would fail; rename_replace never asks for one.
  faults.arm(fault::Op::Fsync, fault::Script().fail(win_error::kDiskFull));
  // Each operation kind has its own script, so both can be armed together. The rename is refused
  // once, leaving the old target intact, and passes the second time.
  faults.arm(fault::Op::Rename, fault::Script().fail(win_error::kAccessDenied));
  auto refused = oslayer::file::rename_replace(dir / "src", dir / "dst");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().os_code, win_error::kAccessDenied);
  EXPECT_EQ(vesk_testing::read_file(dir / "dst"), "old");
  ASSERT_TRUE(oslayer::file::rename_replace(dir / "src", dir / "dst"));
  EXPECT_EQ(vesk_testing::read_file(dir / "dst"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "src"));
  // Zero hits is the direct proof: a sync whose failure was merely swallowed would have been
  // counted.
  EXPECT_EQ(fault::hits(fault::Op::Fsync), 0u);
}

TEST(MoveReplace, FolderSyncFailureAfterRenameIsLoggedNotReported) {
  // The rename has taken effect; a caller told otherwise would retry and find
  // its source gone.
  vesk_testing::TempDir dir;
  vesk_testing::write_file(dir / "src", "new");
  vesk_testing::write_file(dir / "dst", "old");
  // Capturing starts before the move so that its warning is seen.
  vesk_testing::CapturedEvents events;
  fault::Guard faults;
  // Only the sync is armed, so the rename itself goes through and the failure comes after it.
  faults.arm(fault::Op::Fsync, fault::Script().fail(win_error::kDiskFull));
  ASSERT_TRUE(oslayer::file::move_replace(dir / "src", dir / "dst"));
  EXPECT_EQ(vesk_testing::read_file(dir / "dst"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "src"));
  EXPECT_EQ(events.warnings("oslayer::file").size(), 1u);
}

TEST(FileId, SameFileThroughLinksAndHandles) {
  vesk_testing::TempDir dir;
  vesk_testing::write_file(dir / "a", "x");
  // Same content as "a" but a separate file, so an id based on content would wrongly match.
  vesk_testing::write_file(dir / "b", "x");
  std::filesystem::create_hard_link(dir / "a", dir / "hard");
  std::filesystem::create_symlink(dir / "a", dir / "soft");
  auto f = File::open(dir / "a", OpenMode::ReadOnly);
  ASSERT_TRUE(f);
  // The id taken from an open handle must compare equal to the one looked up by path, through a
  // hard link as well as a symbolic one.
  const auto a = f->id().value();
  EXPECT_EQ(oslayer::file::file_id(dir / "hard").value(), a);
  EXPECT_EQ(oslayer::file::file_id(dir / "soft").value(), a);
  EXPECT_NE(oslayer::file::file_id(dir / "b").value(), a);
  EXPECT_FALSE(oslayer::file::file_id(dir / "missing"));
}

TEST(Canonicalize, ResolvesLinksAndDots) {
  vesk_testing::TempDir dir;
  std::filesystem::create_directories(dir / "a/b");
  std::filesystem::create_directory_symlink(dir / "a/b", dir / "link");
  // The link must be resolved before "..": link is a/b, its parent is a, and then b gives a/b.
  // Cancelling "link/.." as text would give dir/b, which does not exist.
  auto c = oslayer::file::canonicalize(dir / "link/../b/.");
  ASSERT_TRUE(c);
  // The expected path is made canonical too, because the temporary directory may itself be reached
  // through a link.
  EXPECT_EQ(*c, std::filesystem::canonical(dir / "a/b"));
  EXPECT_FALSE(oslayer::file::canonicalize(dir / "missing"));
}

TEST(File, NoFollowOpenRefusesALinkAndStatusDescribesTheOpenFile) {
  vesk_testing::TempDir dir;
  const auto target = dir / "target";
  {
    auto f = oslayer::file::File::open(target, oslayer::file::OpenMode::CreateNew);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all(std::vector<std::uint8_t>(5, 1)));
  }
  ASSERT_TRUE(oslayer::symlink::create_symlink(target, dir / "link"));
  // The no-follow mode fails on the link itself, while ReadOnly opens its target. On a path that
  // is not a link, the mode opens normally.
  EXPECT_FALSE(oslayer::file::File::open(dir / "link", oslayer::file::OpenMode::ReadOnlyNoFollow));
  EXPECT_TRUE(oslayer::file::File::open(dir / "link", oslayer::file::OpenMode::ReadOnly));
  auto f = oslayer::file::File::open(target, oslayer::file::OpenMode::ReadOnlyNoFollow);
  ASSERT_TRUE(f);
  const auto st = f->status();
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->is_regular());
  EXPECT_EQ(st->size, 5u);
  // Opened through the link, the file still knows where it really is.
  auto via = oslayer::file::File::open(dir / "link", oslayer::file::OpenMode::ReadOnly);
  ASSERT_TRUE(via);
  ASSERT_TRUE(via->real_path());
  EXPECT_EQ(*via->real_path(), std::filesystem::canonical(target));
  // Folders can be opened in this mode too, so a caller can open first and then ask the handle
  // what it got.
  auto d = oslayer::file::File::open(dir.path(), oslayer::file::OpenMode::ReadOnlyNoFollow);
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->status());
  EXPECT_TRUE(d->status()->is_directory());
}

}  // namespace file_test

namespace file_test {

// A FIFO with no writer would hold a plain read-only open forever; the
// non-blocking mode opens it at once and says what it is.
TEST(File, NonBlockingOpenOfAFifoReturnsAtOnce) {
  vesk_testing::TempDir dir;
  const auto fifo = dir / "pipe";
  // Nothing ever opens the write end, so an open that waits for a writer would hang the test here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto f = oslayer::file::File::open(fifo, oslayer::file::OpenMode::ReadOnlyNonBlocking);
  ASSERT_TRUE(f);
  // Asking the handle tells the caller that this is not a regular file before any read is tried.
  const auto st = f->status();
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->is_regular());

  const auto plain = dir / "plain";
  vesk_testing::write_file(plain, "abc");
  // On a regular file the mode makes no difference to reading: all 3 bytes arrive.
  auto g = oslayer::file::File::open(plain, oslayer::file::OpenMode::ReadOnlyNonBlocking);
  ASSERT_TRUE(g);
  auto bytes = g->read_to_end();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 3u);
}

}  // namespace file_test
