/*
 * Follows a file conflict through its whole life: a three-way merge writes the working file and
 * its side copies, a scan looks for markers left in the text, and resolving picks one version and
 * cleans up. Recording works on a tracked table and a folder under .vesk/conflicts, which
 * resolving later reads to find the chosen version. Resolving then saves the state and logs the
 * command, either through load and save functions supplied by the test or through the workspace
 * database. A conflict must therefore be recorded, or the entry marked as conflicted, before it
 * can be resolved.
 */
#include "vesk-client/workspace/conflicts.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/recorded_snapshots.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-testing/counting_allocator.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace workspace_conflicts_test {

namespace fs = std::filesystem;
using namespace vesk_client::workspace;
using vesk_core::error::CoreErrorKind;
using vesk_testing::read_file;
using vesk_testing::write_file;

// The span borrows the text. Passing a temporary is fine only within the same full expression, as
// in the calls that consume the bytes before returning.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Sets only the scheduled state and the map key; other fields keep their defaults, which is enough
// for recording a conflict.
WorkspaceState state_with(const std::string& rel, const std::string& scheduled) {
  WorkspaceState state;
  vesk_core::oplog_records::WorkspaceEntrySnapshot entry;
  entry.scheduled_state = scheduled;
  state.entries[rel] = entry;
  return state;
}

// The recording on a table made of a plain state's entries, which then
// takes the table's entries back.
vesk_core::CoreResult<bool> record_into(const fs::path& root, std::optional<std::uint64_t> base_rev,
                                        WorkspaceState& state, std::string_view rel, const fs::path& working,
                                        std::span<const std::uint8_t> base, std::span<const std::uint8_t> local,
                                        std::span<const std::uint8_t> remote) {
  TrackedTable tracked = TrackedTable::from_maps(state.entries, state.manifests);
  auto recorded = record_conflict(root, base_rev, tracked, rel, working, base, local, remote);
  // Copied back on failure as well as on success, so that a test can see whether a failed
  // recording changed the entries.
  state.entries = tracked.entries();
  state.manifests = tracked.manifests();
  return recorded;
}

// ---- recording ------------------------------------------------------------------

struct RecordCase {
  // Becomes part of the generated test name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  std::string rel, base, local, remote;
  std::string expected_working;  // empty: the file must stay untouched
  // The value returned by the recording: false covers both nothing to do and a merge that went
  // through without overlap.
  bool conflict;
  std::string expected_state;
  // Whether the three versions are kept under .vesk/conflicts; in these rows that happens exactly
  // when there is a conflict.
  bool side_folder;
};

class RecordConflict : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordConflict, WritesWorkingFileStateAndSideFiles) {
  const auto& c = GetParam();
  vesk_testing::TempDir root;
  const fs::path working = root / c.rel;
  // Seeded with text that no case produces, so a file left alone can be told from one rewritten
  // with equal content.
  write_file(working, "untouched");
  WorkspaceState state = state_with(c.rel, "clean");

  const auto r = record_into(root.path(), 7, state, c.rel, working, bytes(c.base), bytes(c.local), bytes(c.remote));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(*r, c.conflict);
  EXPECT_EQ(read_file(working), c.expected_working.empty() ? "untouched" : c.expected_working);
  EXPECT_EQ(state.entries.at(c.rel).scheduled_state, c.expected_state);

  // Reading the folder back through its metadata checks both that the copies exist and that the
  // metadata names them correctly.
  const auto side = load_conflict_meta(root.path(), c.rel);
  ASSERT_EQ(side.has_value(), c.side_folder);
  if (side) {
    EXPECT_EQ(side->base_rev, 7u);
    EXPECT_EQ(read_file(side->base_path), c.base);
    EXPECT_EQ(read_file(side->local_path), c.local);
    EXPECT_EQ(read_file(side->remote_path), c.remote);
  }

  // Into a table holding another entry: the same files and the same state,
  // and the other entry stays as it was.
  vesk_testing::TempDir table_root;
  const fs::path table_working = table_root / c.rel;
  write_file(table_working, "untouched");
  WorkspaceState before = state_with(c.rel, "clean");
  // A second entry with a different state would reveal an update that touches more than the given
  // path.
  before.entries["other.txt"].scheduled_state = "modified";
  auto tracked = TrackedTable::from_maps(before.entries, before.manifests);
  const auto t = record_conflict(table_root.path(), 7, tracked, c.rel, table_working, bytes(c.base), bytes(c.local),
                                 bytes(c.remote));
  ASSERT_TRUE(t.has_value()) << t.error().to_string();
  EXPECT_EQ(*t, c.conflict);
  EXPECT_EQ(read_file(table_working), read_file(working));
  EXPECT_EQ(tracked.entry(c.rel)->scheduled_state, c.expected_state);
  EXPECT_EQ(tracked.entry("other.txt"), before.entries.at("other.txt"));
  EXPECT_EQ(load_conflict_meta(table_root.path(), c.rel).has_value(), c.side_folder);
}

// Equal sides need no write and leave the entry clean. If one side equals the base, the other side
// wins. When both changed, text is merged by line: A on line one and C on line three combine to A,
// b, C, whereas X and Y on the same line give markers. Bytes that are not text get no markers; the
// local version stays in place.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordConflict,
    testing::Values(
        RecordCase{"SidesEqual", "a.txt", "base\n", "same\n", "same\n", "", false, "clean", false},
        RecordCase{"OnlyRemoteChanged", "a.txt", "base\n", "base\n", "remote\n", "remote\n", false, "modified", false},
        RecordCase{"OnlyLocalChanged", "a.txt", "base\n", "local\n", "base\n", "local\n", false, "modified", false},
        RecordCase{"CleanTextMerge", "a.txt", "a\nb\nc\n", "A\nb\nc\n", "a\nb\nC\n", "A\nb\nC\n", false, "modified",
                   false},
        RecordCase{"TextConflict", "art/notes.txt", "a\nb\n", "a\nX\n", "a\nY\n",
                   "a\n<<<<<<< OURS\nX\n=======\nY\n>>>>>>> THEIRS\n", true, "conflicted", true},
        RecordCase{"BinaryConflict", "art/hero.png", std::string("\x89PNG\xff", 5), std::string("\x89PNG\xfe", 5),
                   std::string("\x89PNG\xfd", 5), std::string("\x89PNG\xfe", 5), true, "conflicted", true}),
    [](const testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

TEST(ConflictSideFolder, TextConflictLayout) {
  vesk_testing::TempDir root;
  WorkspaceState state = state_with("art/notes.txt", "clean");
  // No base revision is given, which must appear as null in the metadata. The assertion covers
  // only the success of the call, not its conflict flag.
  ASSERT_TRUE(record_into(root.path(), std::nullopt, state, "art/notes.txt", root / "art/notes.txt", bytes("a\n"),
                              bytes("b\n"), bytes("c\n")));
  const fs::path dir = conflict_sidecar_dir(root.path(), "art/notes.txt");
  EXPECT_EQ(dir.parent_path(), root.path() / ".vesk" / "conflicts");
  // The folder name is a short hash of the relative path, so nested paths need no nested folders.
  // Backslashes are turned into slashes before hashing, which is why both spellings lead to the
  // same folder.
  EXPECT_EQ(dir.filename().string(), vesk_core::hash::blake3_digest(std::string_view("art/notes.txt")).short_hex());
  EXPECT_EQ(conflict_sidecar_dir(root.path(), "art\\notes.txt"), dir);
  for (const char* name : {"base.txt", "local.txt", "remote.txt"}) EXPECT_TRUE(fs::is_regular_file(dir / name)) << name;
  EXPECT_EQ(read_file(dir / "meta.json"),
            "{\n  \"rel_path\": \"art/notes.txt\",\n  \"base_rev\": null,\n  \"base_name\": \"base.txt\",\n"
            "  \"local_name\": \"local.txt\",\n  \"remote_name\": \"remote.txt\"\n}");
  // Only a binary conflict puts the other version beside the file; for text the markers already
  // show it.
  EXPECT_FALSE(fs::exists(root / "art/notes.txt.theirs"));
}

TEST(ConflictSideFolder, BinaryConflictKeepsTheirsNextToFile) {
  vesk_testing::TempDir root;
  WorkspaceState state = state_with("art/hero.png", "clean");
  const std::string base("\xff\x01", 2), local("\xff\x02", 2), remote("\xff\x03", 2);
  // The dereference makes this assert that a conflict was reported, not merely that the call
  // succeeded.
  ASSERT_TRUE(*record_into(root.path(), 3, state, "art/hero.png", root / "art/hero.png", bytes(base), bytes(local),
                               bytes(remote)));
  // Without markers the user needs both versions at hand: the local one keeps the name and the
  // remote one gets the .theirs suffix.
  EXPECT_EQ(read_file(root / "art/hero.png"), local);
  EXPECT_EQ(read_file(root / "art/hero.png.theirs"), remote);
  const fs::path dir = conflict_sidecar_dir(root.path(), "art/hero.png");
  EXPECT_EQ(read_file(dir / "base.png"), base);
  EXPECT_EQ(read_file(dir / "remote.png"), remote);
}

TEST(ConflictSideFolder, WorkingFileWriteFailureLeavesStateUnchanged) {
  vesk_testing::TempDir root;
  // A plain file stands where the parent folder would have to be, so the write must fail whatever
  // the permissions are.
  write_file(root / "blocker", "a file where a folder is needed");
  WorkspaceState state = state_with("blocker/x.txt", "clean");
  // The remote equals the base, so this is no conflict but a plain write of the local text. Its
  // failure must come before the entry is marked modified, or the state would describe a file that
  // was never written.
  const auto r = record_into(root.path(), 1, state, "blocker/x.txt", root / "blocker/x.txt", bytes("a\n"),
                                 bytes("b\n"), bytes("a\n"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(state.entries.at("blocker/x.txt").scheduled_state, "clean");
}

// Only the part after the last dot counts, and a leading dot starts no extension. Letters, digits,
// underscore and hyphen are kept and the rest dropped, so "p+n g" becomes "png". At most 16
// characters remain: the alphabet is cut after p. If nothing is left, the dot goes too.
TEST(ConflictSideFolder, ExtensionSanitising) {
  const struct {
    const char* path;
    const char* ext;
  } cases[] = {
      {"art/hero.png", ".png"},     {"pkg/data.tar.gz", ".gz"},         {"a.abcdefghijklmnopqrstuvwxyz", ".abcdefghijklmnop"},
      {"weird.@#$", ""},            {"README", ""},                     {"dir.d/.bashrc", ""},
      {"x.p+n g", ".png"},          {"win\\path\\file.Tx_t-1", ".Tx_t-1"}, {"bad.\xff\xfe", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(conflict_side_extension(c.path), c.ext) << c.path;

  vesk_testing::TempDir root;
  const auto side = write_conflict_sidecar(root.path(), "pkg/data.tar.gz", 2, bytes("b"), bytes("l"), bytes("r"));
  ASSERT_TRUE(side.has_value());
  EXPECT_EQ(side->base_path.filename(), "base.gz");
  // With no usable extension the side files are named by their role alone. Loading them again must
  // give a value equal to the one returned by the write.
  const auto plain = write_conflict_sidecar(root.path(), "weird.@#$", 2, bytes("b"), bytes("l"), bytes("r"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->remote_path.filename(), "remote");
  EXPECT_EQ(load_conflict_meta(root.path(), "weird.@#$"), plain);
}

// The path and the base revision may be absent, unknown keys are skipped, and an array is read by
// position: path, revision, then the three names. A repeated key, text that is not JSON, or a name
// without a file makes the load give nothing.
TEST(ConflictSideFolder, MetaReading) {
  const struct {
    const char* name;
    std::string json;
    bool loads;
    std::optional<std::uint64_t> base_rev;
  } cases[] = {
      {"no base_rev", R"({"rel_path":"f","base_name":"base","local_name":"local","remote_name":"remote"})", true,
       std::nullopt},
      {"keys in other order", R"({"remote_name":"remote","local_name":"local","base_rev":9,"base_name":"base"})", true,
       9},
      {"array form", R"(["f", 4, "base", "local", "remote"])", true, 4},
      {"unknown key", R"({"x":[1],"base_name":"base","local_name":"local","remote_name":"remote"})", true,
       std::nullopt},
      {"base_rev twice", R"({"base_rev":1,"base_rev":2,"base_name":"base","local_name":"local","remote_name":"remote"})",
       false, std::nullopt},
      {"not json", "not json", false, std::nullopt},
      {"names a missing file", R"({"base_name":"base","local_name":"gone","remote_name":"remote"})", false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    vesk_testing::TempDir root;
    const fs::path dir = conflict_sidecar_dir(root.path(), "f");
    // The same three files exist for each row, so the outcome depends on the metadata alone;
    // "gone" is the one name with no file behind it.
    for (const char* name : {"base", "local", "remote"}) write_file(dir / name, "x");
    write_file(dir / "meta.json", c.json);
    const auto side = load_conflict_meta(root.path(), "f");
    ASSERT_EQ(side.has_value(), c.loads) << c.name;
    if (side) {
      EXPECT_EQ(side->base_rev, c.base_rev) << c.name;
      EXPECT_EQ(side->local_path, dir / "local") << c.name;
    }
  }
  // A workspace with no conflicts folder simply has no side files to load.
  vesk_testing::TempDir empty;
  EXPECT_FALSE(load_conflict_meta(empty.path(), "f").has_value());
  remove_conflict_sidecar(empty.path(), "f");  // nothing there: no failure
}

// A marker must start its line. The separator must be exactly seven equals signs once trailing
// carriage returns are dropped, so eight do not count. One byte that is not UTF-8 makes the answer
// false for the whole text, even when it comes after a marker.
TEST(ConflictMarkers, LineTests) {
  const struct {
    std::string text;
    bool markers;
  } cases[] = {
      {"a\n=======\nb\n", true},
      {"a\n========\nb\n", false},
      {"<<<<<<< OURS\n", true},
      {"x\r\n>>>>>>> THEIRS\r\n", true},
      {"=======\r\r", true},
      {" =======\n", false},
      {"a <<<<<<< b\n", false},
      {"", false},
      {std::string("=======\n\xff", 9), false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_conflict_markers(bytes(c.text)), c.markers) << c.text;
}

// The rule fed in pieces of every small size gives what it gives the whole
// text: lines, carriage returns and the sequences of longer characters cut
// anywhere.
TEST(ConflictMarkers, PiecesOfAnySizeGiveTheWholeTextsAnswer) {
  // The texts put a cut in awkward places. In "=======\r=\n" a piece may end right after the
  // carriage return, when it is still unknown whether the line goes on. The last text ends in a
  // marker with no newline, so that line can be judged only at the end.
  const std::string texts[] = {
      "a\n=======\nb\n",
      "=======\r\r",
      "=======\r=\n",
      "\xc3\xa9=======\n",
      "x\r\n>>>>>>> THEIRS\r\n",
      "caf\xc3\xa9\n<<<<<<< mine \xf0\x9f\x8e\xa8\nx\n",
      "<<<<<<< mine\n\xe9t\xe9\n>>>>>>> theirs\n",  // Latin-1: no markers
      "<<<<<<< mine\n\xe2\x82",                       // ends inside a character
      "no markers \xe2\x82\xac here\n=======x\n",
      std::string(70, 'x') + "\n<<<<<<<",
  };
  for (const std::string& text : texts) {
    const bool whole = has_conflict_markers(bytes(text));
    // Markers are seven bytes wide, so sizes from one to nine cut before, inside and after them.
    // The last piece may be shorter, since substr stops at the end of the text.
    for (std::size_t piece = 1; piece <= 9; ++piece) {
      // A scan carries its line and character state from one feed to the next, so each size needs
      // a new one.
      ConflictMarkerScan scan;
      for (std::size_t at = 0; at < text.size(); at += piece)
        scan.feed(bytes(text.substr(at, piece)));
      EXPECT_EQ(scan.finish(), whole) << text << " in pieces of " << piece;
    }
  }
  // Fixed answers are needed as well: the loop only compares two ways of scanning and would pass
  // if both were wrong alike.
  EXPECT_TRUE(has_conflict_markers(bytes("caf\xc3\xa9\n<<<<<<< mine \xf0\x9f\x8e\xa8\nx\n")));
  EXPECT_FALSE(has_conflict_markers(bytes("<<<<<<< mine\n\xe9t\xe9\n>>>>>>> theirs\n")));
  EXPECT_FALSE(has_conflict_markers(bytes("<<<<<<< mine\n\xe2\x82")));
}

// The working file as the workbench and "Mark Resolved" read it: streamed,
// whatever its size, and only when it is a regular file.
TEST(ConflictMarkers, FilesAreScannedInBoundedPiecesAndOnlyWhenRegular) {
  vesk_testing::TempDir dir;
  // Markers past the first piece; a byte that cannot be UTF-8 past them.
  std::string big(3 * kConflictScanPieceBytes + 11, 'a');
  // The newline goes into the second piece and the marker right after it, so that it starts a
  // line. Eight characters replace eight, which keeps the length at three pieces and 11 bytes.
  big[kConflictScanPieceBytes + 5] = '\n';
  big.replace(kConflictScanPieceBytes + 6, 8, ">>>>>>> ");
  write_file(dir / "markers.txt", big);
  // The lone last byte breaks UTF-8 far behind the marker, so the scan may not stop at the first
  // marker it finds.
  write_file(dir / "latin1.txt", big + "\xe9");
  write_file(dir / "plain.txt", std::string(2 * kConflictScanPieceBytes, 'b'));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");

  // Reset only after the large strings above were built, so that the figure covers just the one
  // scan that follows.
  vesk_testing::allocations::reset_largest();
  EXPECT_TRUE(file_has_conflict_markers(dir / "markers.txt"));
  // The file is over three pieces long. A limit of one piece plus 4096 bytes therefore fails if
  // the file is loaded whole.
  EXPECT_LE(vesk_testing::allocations::largest(), kConflictScanPieceBytes + 4096);
  EXPECT_FALSE(file_has_conflict_markers(dir / "latin1.txt"));
  EXPECT_FALSE(file_has_conflict_markers(dir / "plain.txt"));
  // No writer ever opens the FIFO: a reader that waited would never return.
  EXPECT_FALSE(file_has_conflict_markers(dir / "fifo"));
  EXPECT_FALSE(file_has_conflict_markers(dir / "folder"));
  EXPECT_FALSE(file_has_conflict_markers(dir / "missing.txt"));
}

// Case is ignored and only the last extension of the file name counts: "a.tar.zst" is judged by
// zst. A name that is just ".png" has no extension, and a folder called dir.png says nothing about
// the file in it.
TEST(BinaryAssetPath, KnownExtensions) {
  const struct {
    const char* path;
    bool binary;
  } cases[] = {
      {"Hero.PNG", true}, {"maps/Level.uasset", true}, {"a.tar.zst", true}, {"notes.txt", false},
      {".png", false},    {"README", false},           {"dir.png/file", false}, {"..", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_binary_asset_path(c.path), c.binary) << c.path;
}

// ---- resolving ------------------------------------------------------------------

class ResolveConflict : public testing::Test {
 protected:
  // Each test gets a real store for the operation log, while the state itself lives in the
  // fixture. The lambdas capture this and so are usable only while the fixture exists.
  void SetUp() override {
    auto store = create_workspace_store(root.path());
    ASSERT_TRUE(store.has_value()) << store.error().to_string();
    store_ = std::make_shared<WorkspaceStore>(std::move(*store));
    // The state is kept here with plain maps, handed out and taken back as a table.
    access.load = [this](const WorkspaceStore&) -> vesk_core::CoreResult<TrackedState> {
      TrackedState loaded{saved, TrackedTable::from_maps(saved.entries, saved.manifests), {}};
      // Entries and manifests travel in the table alone, so the copies in the state are emptied
      // after the table has been built from saved.
      loaded.state.entries.clear();
      loaded.state.manifests.clear();
      return loaded;
    };
    access.save = [this](const WorkspaceStore&, const WorkspaceState& s,
                         const TrackedTable& t) -> vesk_core::CoreResult<void> {
      // The whole assignment comes first because s may carry empty maps; the table's contents are
      // then put in their place. In the other order they would be overwritten.
      saved = s;
      saved.entries = t.entries();
      saved.manifests = t.manifests();
      ++saves;
      return {};
    };
  }

  // A text conflict on art/notes.txt as the merge leaves it.
  void make_conflict() {
    // Starts from a clean entry and replaces files and state each time, so a test can call it
    // again after a resolve. All three texts differ on their only line, which forces a conflict.
    saved = state_with("art/notes.txt", "clean");
    ASSERT_TRUE(record_into(root.path(), 5, saved, "art/notes.txt", working(), bytes("base\n"), bytes("mine\n"),
                                bytes("theirs\n")));
  }
  fs::path working() const { return root / "art/notes.txt"; }
  // Asks for a single operation, which is taken as the latest. A failed query and an empty log
  // both give empty text, so a comparison with a real command then fails.
  std::string last_command() {
    auto ops = store_->oplog->list_operations(1);
    return ops && !ops->empty() ? ops->front().command_invoked : std::string();
  }

  // Declared before the store so that it is destroyed after it, and the folder still exists while
  // the store closes.
  vesk_testing::TempDir root;
  std::shared_ptr<WorkspaceStore> store_;
  WorkspaceStateAccess access;
  WorkspaceState saved;
  int saves = 0;
};

// Mode names are matched without regard to case or outer blanks, and several are synonyms: "OURS"
// and "mine-full" both take the local version, "merged" and "working" both keep the file as it
// stands.
TEST_F(ResolveConflict, ModesPickTheirFile) {
  const struct {
    const char* mode;
    const char* expected;  // nullptr: the merged working file stays
  } cases[] = {
      {"theirs", "theirs\n"}, {"OURS", "mine\n"},   {"mine-full", "mine\n"}, {" Merged ", nullptr},
      {"base", "base\n"},     {"Theirs-Full", "theirs\n"}, {"working", nullptr},
  };
  for (const auto& c : cases) {
    // The previous round removed the side folder and marked the entry modified, so each mode needs
    // a new conflict.
    make_conflict();
    // Copied before the call because the save function overwrites saved, and the recorded earlier
    // state is compared with this copy below.
    const WorkspaceState before = saved;
    const std::string merged = read_file(working());
    const auto r = resolve_conflict(root.path(), working().string(), c.mode, access);
    ASSERT_TRUE(r.has_value()) << c.mode << ": " << r.error().to_string();
    EXPECT_EQ(*r, "art/notes.txt");
    EXPECT_EQ(read_file(working()), c.expected ? std::string(c.expected) : merged) << c.mode;
    EXPECT_EQ(saved.entries.at("art/notes.txt").scheduled_state, "modified") << c.mode;
    EXPECT_FALSE(fs::exists(conflict_sidecar_dir(root.path(), "art/notes.txt"))) << c.mode;
    // A mode as given with blanks in it is quoted in the recorded command.
    const std::string shown = std::string_view(c.mode).find(' ') == std::string_view::npos
                                  ? std::string(c.mode)
                                  : fmt::format("\"{}\"", c.mode);
    EXPECT_EQ(last_command(), "vesk resolve art/notes.txt --accept=" + shown);
    // The record holds the state the access handed out and the one it took back.
    const auto recorded = vesk_client::test_support::newest_recorded(*store_);
    vesk_client::test_support::expect_snapshot_of(recorded.pre, before);
    vesk_client::test_support::expect_snapshot_of(recorded.post, saved);
  }
}

// With the side folder gone, the remote version is taken from the file beside the working file.
// Success also removes the .theirs and .mine neighbours, but the flat copy of the base in the
// conflicts folder stays.
TEST_F(ResolveConflict, TheirsFromNextToFileWhenSideFolderGone) {
  make_conflict();
  remove_conflict_sidecar(root.path(), "art/notes.txt");
  write_file(root / "art/notes.txt.theirs", "from next to file\n");
  write_file(root / "art/notes.txt.mine", "old mine\n");
  write_file(root / ".vesk/conflicts/art_notes.txt.base", "flat base\n");
  ASSERT_TRUE(resolve_conflict(root.path(), working().string(), "theirs", access).has_value());
  EXPECT_EQ(read_file(working()), "from next to file\n");
  EXPECT_FALSE(fs::exists(root / "art/notes.txt.theirs"));
  EXPECT_FALSE(fs::exists(root / "art/notes.txt.mine"));
  EXPECT_TRUE(fs::exists(root / ".vesk/conflicts/art_notes.txt.base"));
}

TEST_F(ResolveConflict, BaseFromConflictsFolderFlatName) {
  saved = state_with("art/notes.txt", "conflicted");
  write_file(working(), "working\n");
  // The flat name replaces the slash with an underscore, so art/notes.txt is looked up as
  // art_notes.txt.base when no side folder exists.
  write_file(root / ".vesk/conflicts/art_notes.txt.base", "flat base\n");
  ASSERT_TRUE(resolve_conflict(root.path(), working().string(), "base", access).has_value());
  EXPECT_EQ(read_file(working()), "flat base\n");
}

// The local version has a natural fallback that the others lack: with no stored copy, the working
// file itself counts as mine. Hand edits are kept and the entry still leaves the conflicted state.
TEST_F(ResolveConflict, MineWithoutAnyCopyKeepsWorkingFile) {
  saved = state_with("art/notes.txt", "conflicted");
  write_file(working(), "hand edited\n");
  ASSERT_TRUE(resolve_conflict(root.path(), working().string(), "mine", access).has_value());
  EXPECT_EQ(read_file(working()), "hand edited\n");
  EXPECT_EQ(saved.entries.at("art/notes.txt").scheduled_state, "modified");
}

TEST_F(ResolveConflict, Refusals) {
  saved = state_with("art/notes.txt", "clean");
  write_file(working(), "w\n");
  // Both the entry and the mode are wrong here, and the error speaks of the entry, so the conflict
  // check comes before the mode is parsed.
  auto r = resolve_conflict(root.path(), working().string(), "bogus", access);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), CoreErrorKind::InvalidArgument);
  EXPECT_EQ(r.error().message(), "No active conflict on 'art/notes.txt' to resolve");

  make_conflict();
  // The message quotes the mode as it was given, with its leading blank and capital letter,
  // although matching ignores both.
  r = resolve_conflict(root.path(), working().string(), " Bogus", access);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "Invalid conflict resolution mode ' Bogus' (expected mine, theirs, working, or base)");

  // No source for "base": everything stays as it was.
  saved = state_with("art/notes.txt", "conflicted");
  remove_conflict_sidecar(root.path(), "art/notes.txt");
  // A leftover that does not serve the base mode. It must survive the refusal, which shows that
  // the source is looked for before the cleanup starts.
  write_file(root / "art/notes.txt.theirs", "t\n");
  r = resolve_conflict(root.path(), working().string(), "BASE", access);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), CoreErrorKind::NotFound);
  EXPECT_EQ(r.error().message(),
            "Conflict sidecar for '--accept=base' not found for 'art/notes.txt' (conflict backups preserved)");
  EXPECT_TRUE(fs::exists(root / "art/notes.txt.theirs"));
  // Counts the three refusals so far; make_conflict changes saved directly and does not go through
  // the save function.
  EXPECT_EQ(saves, 0);

  // The neighbouring path lies outside the workspace root, so it is refused as a path before any
  // entry could be looked up.
  r = resolve_conflict(root.path(), (root.path().parent_path() / "elsewhere.txt").string(), "mine", access);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), CoreErrorKind::InvalidPath);
}

TEST_F(ResolveConflict, WithoutAccessUsesTheWorkspaceDatabase) {
  make_conflict();
  // A second conflicted entry in its own changelist must come through the resolve with each field
  // unchanged.
  WorkspaceEntrySnapshot other;
  other.rel_path = "art/other.txt";
  other.repo_path = "/art/other.txt";
  other.scheduled_state = "conflicted";
  other.changelist_id = "cl-1";
  saved.entries.emplace(other.rel_path, other);
  saved.changelists["cl-1"] = "art pass";
  // With no access functions passed, the resolve sees only what the database holds, so the
  // prepared state has to be stored before the store is closed.
  ASSERT_TRUE(save_state(*store_, saved));
  const WorkspaceState before = saved;
  store_.reset();  // resolve opens the store itself
  const auto r = resolve_conflict(root.path(), working().string(), "theirs");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(read_file(working()), "theirs\n");
  auto reopened = open_workspace_store(root.path());
  ASSERT_TRUE(reopened.has_value());
  // Loaded afresh from the reopened store, so these checks see what was really written and not the
  // fixture's own copy, which is still the old state.
  auto state = load_state(*reopened);
  ASSERT_TRUE(state.has_value()) << state.error().to_string();
  EXPECT_EQ(state->entries.at("art/notes.txt").scheduled_state, "modified");
  EXPECT_EQ(state->entries.at("art/other.txt"), other);
  EXPECT_FALSE(fs::exists(conflict_sidecar_dir(root.path(), "art/notes.txt")));
  // The record holds the whole state before and after.
  ASSERT_EQ(before.entries.at("art/notes.txt").scheduled_state, "conflicted");
  const auto recorded = vesk_client::test_support::newest_recorded(*reopened);
  EXPECT_EQ(recorded.op.command_invoked, "vesk resolve art/notes.txt --accept=theirs");
  vesk_client::test_support::expect_snapshot_of(recorded.pre, before);
  vesk_client::test_support::expect_snapshot_of(recorded.post, *state);

  // A path without a conflict is refused and recorded nowhere.
  const auto again = resolve_conflict(root.path(), working().string(), "theirs");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), CoreErrorKind::InvalidArgument);
  // The newest operation is still the one from the first resolve, so the refused call added
  // nothing to the log.
  EXPECT_EQ(vesk_client::test_support::newest_recorded(*reopened).op.op_id, recorded.op.op_id);
}

}  // namespace workspace_conflicts_test
