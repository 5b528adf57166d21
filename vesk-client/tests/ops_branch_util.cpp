/*
 * Exercises the file and record helpers behind branch operations on real files in a temporary
 * directory. The cases cover telling text from binary, moving and copying files, writing the
 * folder of a binary conflict, deciding whether dehydrated entries can still be relied on, and
 * turning a wire branch into a record. Rare failures, such as a refused rename or open, are forced
 * through fault scripts that last as long as their Guard. The conflict tests share a chunk cache
 * that the fixture opens on first use.
 */
#include "vesk-client/ops/branch_util.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/fault.hpp"
#include "oslayer/file.hpp"
#include "vesk-cas/store.hpp"
#include "vesk-client/workspace/conflicts.hpp"
#include "vesk-client/workspace/files.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client::ops {
namespace ops_branch_util_test {

namespace fs = std::filesystem;
using vesk_core::records::FileManifest;
using vesk_core::records::NodeKind;
using ByteVec = std::vector<std::uint8_t>;

// Looks at the owner's write bit alone and follows links. A missing path has unknown permissions,
// which count as not read-only.
bool is_readonly(const fs::path& p) {
  return (fs::status(p).permissions() & fs::perms::owner_write) == fs::perms::none;
}

// Gives each test a temporary directory with a workspace root inside it. Files beside the root
// play the part of sources and incoming copies.
class BranchUtilTest : public ::testing::Test {
 public:
  // The directory has to exist before canonical() can resolve it. Afterwards root_ holds no links,
  // so paths built from it compare equal to paths a helper has resolved.
  BranchUtilTest() {
    fs::create_directories(root_);
    root_ = fs::canonical(root_);
  }
  // Opens the store on the first call and returns the same one later, so chunks put by one step of
  // a test are there for the next.
  std::shared_ptr<vesk_cas::store::CasStore> cache() {
    if (!cache_) {
      vesk_cas::store::CasConfig config;
      // The store lasts no longer than the test, so its writes need not be forced to disk.
      config.sync_writes = false;
      auto opened = vesk_cas::store::CasStore::open(dir_ / "cas", config, std::chrono::seconds(5));
      // An ASSERT would not compile here, as it needs a function that returns void.
      EXPECT_TRUE(opened.has_value());
      cache_ = *opened;
    }
    return cache_;
  }

  // The order of the members matters: root_ is built from dir_, and cache_, being last, is
  // released before the directory it lives in.
  vesk_testing::TempDir dir_{"vesk-branch-util"};
  fs::path root_ = dir_ / "ws";
  std::shared_ptr<vesk_cas::store::CasStore> cache_;
};

// Two rules decide. A file above the size limit is binary whatever it holds; any other file is
// binary when a zero byte lies in its first 8192 bytes.
TEST_F(BranchUtilTest, BinaryTestBySizeAndFirstRead) {
  struct Case {
    const char* name;
    std::uint64_t size;
    std::optional<std::uint64_t> zero_at;  // offset of a zero byte
    bool binary;
  };
  // The rows sit on both sides of each edge. Offset 8191 is the last byte looked at and makes the
  // file binary; offset 8192 is one past it and does not. The limit itself still counts as text.
  const Case cases[] = {
      {"empty", 0, std::nullopt, false},
      {"plain text", 100, std::nullopt, false},
      {"zero in the first byte", 100, 0, true},
      {"zero at the last sniffed byte", 9000, 8191, true},
      {"zero just after the sniffed bytes", 9000, 8192, false},
      {"exactly the text limit", kMaxTextFileBytes, std::nullopt, false},
      {"one byte above the limit", kMaxTextFileBytes + 1, std::nullopt, true},
  };
  for (const auto& c : cases) {
    const fs::path p = dir_ / "sniff.bin";
    {
      // Sizes are set, not written: the large rows hold no bytes on disk.
      auto f = oslayer::file::File::open(p, oslayer::file::OpenMode::CreateAlways);
      ASSERT_TRUE(f.has_value());
      // At most 9000 letters are written, which covers the 8192 sniffed bytes. Growing a file with
      // set_len() fills the rest with zeros, and in the row at exactly the limit those zeros must
      // lie behind the sniffed part or the file would count as binary.
      ASSERT_TRUE(f->write_all(ByteVec(std::min<std::uint64_t>(c.size, 9000), 'a')));
      ASSERT_TRUE(f->set_len(c.size));
      if (c.zero_at) {
        ASSERT_TRUE(f->write_all_at(ByteVec{0}, *c.zero_at));
      }
    }
    EXPECT_EQ(is_binary_file(p), c.binary) << c.name;
  }
  // A file above the limit is binary without being read: even unreadable.
  {
    const fs::path big = dir_ / "big.bin";
    // The length is given because the text holds a zero byte; without it the view would end after
    // the first letter.
    vesk_testing::write_file(dir_ / "small.bin", std::string_view("a\0b", 3));
    EXPECT_TRUE(is_binary_file(dir_ / "small.bin"));
    auto f = oslayer::file::File::open(big, oslayer::file::OpenMode::CreateAlways);
    ASSERT_TRUE(f->set_len(kMaxTextFileBytes + 1));
    oslayer::fault::Guard faults;
    // Refuses the next ten opens, more than the two checks below need.
    faults.arm(oslayer::fault::Op::Open, oslayer::fault::Script().fail(oslayer::win_error::kAccessDenied, 10));
    EXPECT_TRUE(is_binary_file(big));
    vesk_testing::write_file(dir_ / "small.bin", std::string_view("a\0b", 3));
    // The same bytes counted as binary above, when the file could be opened. This shows that the
    // fault really bites, so the answer for the big file must have come from its size.
    EXPECT_FALSE(is_binary_file(dir_ / "small.bin"));  // an open that fails counts as text
  }
  // A missing file cannot be opened either, so it gets the same answer as one that is refused.
  EXPECT_FALSE(is_binary_file(dir_ / "missing.bin"));
}

// Moving has to work in three situations: onto a read-only file, where a rename is refused, and
// where the source cannot be deleted after the copy. It fails when neither the rename nor the copy
// is possible.
TEST_F(BranchUtilTest, MoveReplacesReadOnlyDestinationAndFallsBackToCopy) {
  const fs::path src = dir_ / "src.bin";
  const fs::path dst = dir_ / "deep/er/dst.bin";
  vesk_testing::write_file(src, "new content");
  vesk_testing::write_file(dst, "old content");
  ASSERT_TRUE(workspace::set_file_readonly(src, true));
  // Both ends are read-only, so a move that cleared the flag on one of them alone would fail here
  // or in the check at the end.
  ASSERT_TRUE(workspace::set_file_readonly(dst, true));
  ASSERT_TRUE(move_file(src, dst)) << "read-only destination";
  EXPECT_EQ(vesk_testing::read_file(dst), "new content");
  EXPECT_FALSE(fs::exists(src));
  // The source's read-only flag does not travel with it: the moved file ends up writable.
  EXPECT_FALSE(is_readonly(dst));

  // A failing rename (another volume) copies and deletes the source; a
  // source delete that fails too leaves the source and still succeeds.
  struct Case {
    const char* name;
    bool delete_fails;
  };
  // The first round finds no "other" folder, so the move has to create it. The second round finds
  // the first one's copy there and has to replace it.
  for (const Case c : {Case{"copy and delete", false}, Case{"copy, delete refused", true}}) {
    vesk_testing::write_file(src, std::string(200'000, 'x'));
    oslayer::fault::Guard faults;
    // Refuses a single rename, which is enough to push the move onto the copy.
    faults.arm(oslayer::fault::Op::Rename, oslayer::fault::Script().fail(oslayer::win_error::kAccessDenied, 1));
    if (c.delete_fails)
      faults.arm(oslayer::fault::Op::Remove,
                 oslayer::fault::Script().fail(oslayer::win_error::kSharingViolation, 1).on_path("src.bin"));
    auto moved = move_file(src, dir_ / "other" / "copied.bin");
    ASSERT_TRUE(moved) << c.name << ": " << moved.error().to_string();
    EXPECT_EQ(vesk_testing::read_file(dir_ / "other" / "copied.bin"), std::string(200'000, 'x')) << c.name;
    // The source may stay behind only when its delete was refused. The copy is complete in both
    // rounds, so a leftover source is no reason to report failure.
    EXPECT_EQ(fs::exists(src), c.delete_fails) << c.name;
  }

  // Both ways failing is an error.
  vesk_testing::write_file(src, "x");
  oslayer::fault::Guard faults;
  faults.arm(oslayer::fault::Op::Rename, oslayer::fault::Script().fail(oslayer::win_error::kAccessDenied, 1));
  // Tied to the destination's name, so the source can still be opened and it is the writing of the
  // copy that fails. The source must then still be there, as it is the one place that holds the
  // content.
  faults.arm(oslayer::fault::Op::Open,
             oslayer::fault::Script().fail(oslayer::win_error::kAccessDenied, 1).on_path("never.bin"));
  EXPECT_FALSE(move_file(src, dir_ / "never.bin"));
  EXPECT_TRUE(fs::exists(src));
}

// A link at either end of a copy leaves what it points at alone: one at the
// destination is replaced by the copy, one as the source fails the copy.
TEST_F(BranchUtilTest, CopyNeverFollowsALink) {
  const fs::path outside = dir_ / "outside.bin";
  vesk_testing::write_file(outside, "outside");
  vesk_testing::write_file(root_ / "x.bin", "side file");
  // Plants the link under the very name the copy is to be written to. Writing through it would
  // change a file outside the workspace.
  fs::create_symlink(outside, root_ / "x.bin.theirs");
  ASSERT_TRUE(copy_file_contents(root_ / "x.bin", root_ / "x.bin.theirs"));
  EXPECT_FALSE(fs::is_symlink(root_ / "x.bin.theirs"));
  EXPECT_EQ(vesk_testing::read_file(root_ / "x.bin.theirs"), "side file");
  // The content shows that the link was swapped for a new file; a write through the link would
  // have left "side file" here.
  EXPECT_EQ(vesk_testing::read_file(outside), "outside");

  fs::create_symlink(outside, root_ / "linked.bin");
  // The refusal must come without leftovers: neither the destination nor a temporary file may
  // remain in the root.
  EXPECT_FALSE(copy_file_contents(root_ / "linked.bin", root_ / "copy.bin"));
  EXPECT_FALSE(fs::exists(root_ / "copy.bin"));
  for (const auto& e : fs::directory_iterator(root_))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// A conflict gets a folder holding local, remote and base copies, each with the suffix of the
// conflicting file, and a meta.json that load_conflict_meta() can read back.
TEST_F(BranchUtilTest, BinaryConflictFolderNamesAndContents) {
  struct Case {
    std::string rel;
    std::string suffix;
  };
  // The suffix keeps its case but loses characters other than letters and digits: ".tar gz!"
  // becomes ".targz". A name without a dot gives no suffix, and a backslash separates folders as a
  // slash does.
  const Case cases[] = {{"Art/Hero.PSD", ".PSD"}, {"pack/data.tar gz!", ".targz"}, {"Makefile", ""},
                        {"dir\\win.bin", ".bin"}};
  for (const auto& c : cases) {
    // The path is part of the content, so a file that ended up in another case's folder would be
    // noticed.
    vesk_testing::write_file(dir_ / "local.tmp", "LOCAL " + c.rel);
    vesk_testing::write_file(dir_ / "incoming.tmp", "REMOTE " + c.rel);
    ASSERT_TRUE(record_binary_conflict(root_, c.rel, 7, *cache(), std::nullopt, dir_ / "local.tmp",
                                       dir_ / "incoming.tmp"))
        << c.rel;
    const fs::path folder = workspace::conflict_sidecar_dir(root_, c.rel);
    EXPECT_EQ(vesk_testing::read_file(folder / ("local" + c.suffix)), "LOCAL " + c.rel);
    EXPECT_EQ(vesk_testing::read_file(folder / ("remote" + c.suffix)), "REMOTE " + c.rel);
    EXPECT_EQ(vesk_testing::read_file(folder / ("base" + c.suffix)), "") << "no manifest: empty base";
    // The originals stay where they were.
    EXPECT_TRUE(fs::exists(dir_ / "local.tmp"));
    const auto side = workspace::load_conflict_meta(root_, c.rel);
    ASSERT_TRUE(side.has_value()) << c.rel;
    // The values come back through the loader, which shows that writer and reader agree on the
    // format and on the names in the folder.
    EXPECT_EQ(side->base_rev, 7u);
    EXPECT_EQ(side->local_path, folder / ("local" + c.suffix));
  }
  const std::string meta = vesk_testing::read_file(workspace::conflict_sidecar_dir(root_, "dir\\win.bin") / "meta.json");
  // The path is stored with forward slashes even when it was given with a backslash. The search
  // text also pins the two-space indent.
  EXPECT_NE(meta.find("\n  \"rel_path\": \"dir/win.bin\""), std::string::npos) << meta;

  // No base revision: null.
  vesk_testing::write_file(dir_ / "local.tmp", "l");
  ASSERT_TRUE(record_binary_conflict(root_, "norev.bin", std::nullopt, *cache(), std::nullopt, dir_ / "local.tmp",
                                     dir_ / "incoming.tmp"));
  const std::string norev = vesk_testing::read_file(workspace::conflict_sidecar_dir(root_, "norev.bin") / "meta.json");
  // The key is written with null rather than left out, so a reader can tell that there is no base
  // revision.
  EXPECT_NE(norev.find("\"base_rev\": null"), std::string::npos) << norev;

  // A missing incoming file fails the call.
  EXPECT_FALSE(record_binary_conflict(root_, "gone.bin", 1, *cache(), std::nullopt, dir_ / "local.tmp",
                                      dir_ / "nothing-here"));
}

// The base is put together from cached chunks, and it is all or nothing: a chunk that is missing
// gives an empty base, not a part of one.
TEST_F(BranchUtilTest, BinaryConflictBaseFromTheChunkCache) {
  const std::string a = "first chunk ", b = "second chunk";
  FileManifest::Flat flat;
  // Both chunks are 12 bytes long. The first covers offsets 0 to 11, the second starts at 12, and
  // the total is 24.
  flat.total_size = a.size() + b.size();
  flat.whole_file_blake3 = vesk_core::hash::blake3_digest(a + b);
  flat.chunks = {{vesk_core::hash::blake3_digest(a), 0, static_cast<std::uint32_t>(a.size())},
                 {vesk_core::hash::blake3_digest(b), a.size(), static_cast<std::uint32_t>(b.size())}};
  const std::optional<FileManifest> manifest = FileManifest(flat);
  vesk_testing::write_file(dir_ / "local.tmp", "l");
  vesk_testing::write_file(dir_ / "incoming.tmp", "r");

  // One chunk missing: empty base.
  const ByteVec a_bytes(a.begin(), a.end()), b_bytes(b.begin(), b.end());
  // With the first chunk alone in the cache, a careless rebuild would leave "first chunk " as the
  // base and pass it off as the whole file.
  ASSERT_TRUE(cache()->put(std::vector<vesk_cas::store::ChunkToPut>{{flat.chunks[0].chunk_hash, a_bytes}}, false));
  ASSERT_TRUE(record_binary_conflict(root_, "m.uasset", 3, *cache(), manifest, dir_ / "local.tmp", dir_ / "incoming.tmp"));
  EXPECT_EQ(vesk_testing::read_file(workspace::conflict_sidecar_dir(root_, "m.uasset") / "base.uasset"), "");

  ASSERT_TRUE(cache()->put(std::vector<vesk_cas::store::ChunkToPut>{{flat.chunks[1].chunk_hash, b_bytes}}, false));
  // The same conflict is recorded again into the folder that already exists, and the empty base
  // from the first call is replaced by the full 24 bytes.
  ASSERT_TRUE(record_binary_conflict(root_, "m.uasset", 3, *cache(), manifest, dir_ / "local.tmp", dir_ / "incoming.tmp"));
  EXPECT_EQ(vesk_testing::read_file(workspace::conflict_sidecar_dir(root_, "m.uasset") / "base.uasset"), a + b);

  // A two-level manifest is never rebuilt.
  FileManifest::TwoLevel two;
  // The size is the same and both chunks are in the cache by now, so the empty base comes from the
  // kind of manifest and not from missing data.
  two.total_size = flat.total_size;
  ASSERT_TRUE(record_binary_conflict(root_, "t.uasset", 3, *cache(), FileManifest(two), dir_ / "local.tmp",
                                     dir_ / "incoming.tmp"));
  EXPECT_EQ(vesk_testing::read_file(workspace::conflict_sidecar_dir(root_, "t.uasset") / "base.uasset"), "");
}

// One changed entry makes the answer true. The test adds entries that must not count first and
// keeps them in the state, so each later answer is due to the entry just added.
TEST_F(BranchUtilTest, DehydratedEntriesTrustedOnlyWhileStillPlaceholders) {
  auto created = workspace::create_workspace_store(root_);
  ASSERT_TRUE(created.has_value());
  const workspace::WorkspaceStore store = *created;
  // Builds an entry with just the two values this check turns on, the size and the dehydrated
  // flag.
  const auto file_entry = [](std::uint64_t size, bool dehydrated) {
    workspace::WorkspaceEntrySnapshot e;
    NodeKind::File f;
    f.logical_size = size;
    e.kind = NodeKind(f);
    e.is_dehydrated = dehydrated;
    return e;
  };
  workspace::WorkspaceState state;
  // The entries are written as a plain map and asked of the table made of it.
  const auto changed = [&](const workspace::WorkspaceState& s) {
    // The table is made anew on each call, so entries added or erased between two calls are seen.
    return dehydrated_entries_changed(store, workspace::TrackedTable::from_maps(s.entries, s.manifests));
  };
  EXPECT_FALSE(changed(state)) << "no entries";

  // Neither file exists on disk. If one of them were examined it would count as unreadable and
  // turn the answer to true.
  state.entries["plain.bin"] = file_entry(10, false);  // missing, but not dehydrated: never examined
  state.entries["zero.bin"] = file_entry(0, true);     // size 0: never examined
  EXPECT_FALSE(changed(state));

  // An empty read-only file is what the agent leaves for an unfilled placeholder.
  vesk_testing::write_file(root_ / "holder.bin", "");
  ASSERT_TRUE(workspace::set_file_readonly(root_ / "holder.bin", true));
  // The entry says 50 bytes and the file holds none. That is no change, because being empty and
  // read-only is what marks the placeholder.
  state.entries["holder.bin"] = file_entry(50, true);
  EXPECT_FALSE(changed(state));

  state.entries["gone.bin"] = file_entry(50, true);
  EXPECT_TRUE(changed(state)) << "unreadable working file";
  // Taken out again, or the next answer would be true because of this entry whatever filled.bin
  // looked like.
  state.entries.erase("gone.bin");

  vesk_testing::write_file(root_ / "filled.bin", "real content now");
  // The content is exactly 16 bytes, the size in the entry. A matching size does not save it: a
  // file with content that can be written to is no longer a placeholder.
  state.entries["filled.bin"] = file_entry(16, true);
  EXPECT_TRUE(changed(state)) << "ordinary writable file";
}

// Checks that each wire field lands in its own place, that a missing protection becomes the empty
// rule, and that the current branch is found by comparing names.
TEST(BranchRecord, FromWire) {
  vesk_core::rpc::BranchInfo wire;
  wire.name = "main";
  wire.head_rev = 12;
  wire.head_root_node_rev_id = vesk_core::pb::Bytes::copy_of(std::string_view("root"));
  wire.description = "trunk";
  wire.is_default = true;
  wire.created_by = "alice";
  // A negative time has to come through as it is, which would fail if the value passed through an
  // unsigned type.
  wire.created_at_utc = -5;
  wire.updated_at_utc = 99;
  const BranchRecord main = BranchRecord::from_wire(wire, "main");
  EXPECT_EQ(main.name, "main");
  EXPECT_EQ(main.description, "trunk");
  EXPECT_EQ(main.created_by, "alice");
  EXPECT_EQ(main.head_rev, 12u);
  EXPECT_EQ(main.created_at_utc, -5);
  EXPECT_EQ(main.updated_at_utc, 99);
  EXPECT_TRUE(main.is_default);
  EXPECT_TRUE(main.is_current);
  // The wire message sets no protection. The record still holds a rule, so callers can read it
  // without asking first whether there is one, and an empty rule counts as unprotected.
  EXPECT_EQ(main.protection, vesk_core::rpc::BranchProtectionRule{}) << "absent: the empty rule";
  EXPECT_FALSE(main.is_protected());

  struct Case {
    const char* wire_name;
    const char* current;
    bool is_current;
  };
  // Names must match in full and in case. The rows rule out a prefix match in either direction,
  // and a name with a slash is compared whole.
  for (const Case c : {Case{"main2", "main", false}, Case{"main", "main2", false}, Case{"Main", "main", false},
                       Case{"feature/ui", "feature/ui", true}}) {
    vesk_core::rpc::BranchInfo w;
    w.name = c.wire_name;
    EXPECT_EQ(BranchRecord::from_wire(w, c.current).is_current, c.is_current) << c.wire_name << " vs " << c.current;
  }

  vesk_core::rpc::BranchInfo guarded;
  guarded.name = "release";
  // The flags are not all alike, so allow_delete() and allow_amend() have to give different
  // answers and mixing them up would show.
  guarded.protection = vesk_core::rpc::BranchProtectionRule{true, false, true, true, {"bob"}};
  const BranchRecord r = BranchRecord::from_wire(guarded, "main");
  EXPECT_TRUE(r.is_protected());
  EXPECT_TRUE(r.allow_delete());
  EXPECT_FALSE(r.allow_amend());
  EXPECT_EQ(r.protection.allowed_writers, std::vector<std::string>{"bob"});
}

}  // namespace ops_branch_util_test
}  // namespace vesk_client::ops
