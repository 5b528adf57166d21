// The local diff and the conflict list on real workspaces: the workspace
// database, the shared chunk store and files on disk. The reference server
// runs beside them only to show that neither call ever reaches it.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/fault.hpp"
#include "support/ops_workspace.hpp"
#include "vesk-client-ui/commands/local_diff.hpp"
#include "vesk-client/prefs/prefs.hpp"
#include "vesk-client/workspace/conflicts.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_client_ui::commands {
namespace commands_local_diff_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using vesk_core::records::FileManifest;

// Every expected label and notice in these tests spells this number as r7, so changing it means
// changing those texts too.
constexpr std::uint64_t kBase = 7;

class LocalDiffTest : public vesk_client::test_support::OpsWorkspaceTest {
 public:
  // Set in the constructor, before a test body runs, so the state that each test writes with
  // save() already carries the base revision.
  LocalDiffTest() { state.base_rev = kBase; }

  std::string root() const { return workspace_dir().string(); }
  // The text, or the error marked as one, so that a failure reads plainly.
  std::string diff(const std::string& path) { return shown(local_diff_for_ui(root(), path)); }
  // A failed result becomes a string with the "error: " prefix instead of being dereferenced, so a
  // comparison with an expected diff fails and prints the reason. Failures relies on the prefix to
  // tell an error from a notice, since notices come back as successful text.
  static std::string shown(const CommandResult<std::string>& r) { return r ? *r : "error: " + r.error(); }

  // Runs after each test of this fixture, so a call recorded anywhere in a test body fails that
  // test without a check of its own.
  void TearDown() override { EXPECT_TRUE(server_->grpc().recorded().empty()) << "the server was contacted"; }
};

// Copies exactly the characters of the view, with no terminator. A view made from a plain literal
// ends at its first NUL, so content holding NUL bytes has to be passed as a std::string with an
// explicit length.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Flattens each row to one line so that a mismatch prints readable text. The strings stay in the
// order of the rows, so comparing two results also compares the order of the listing.
std::vector<std::string> described(const std::vector<ConflictRow>& rows) {
  // Generic because it serves both the optional revision and the optional paths. An absent value
  // prints as "-", which keeps a missing revision distinct from revision 0.
  const auto opt = [](const auto& v) { return v ? fmt::format("{}", *v) : std::string("-"); };
  std::vector<std::string> out;
  for (const auto& r : rows)
    out.push_back(fmt::format("{} base r{} tool {} at {} copies {} {} {} sides {} markers {}", r.path, opt(r.base_rev),
                              r.merge_tool, r.local_path, opt(r.base_copy), opt(r.local_copy), opt(r.remote_copy),
                              r.has_side_files, r.has_markers));
  return out;
}

TEST_F(LocalDiffTest, TextDiffsAndTheirLabels) {
  tracked_file("notes.txt", {text("a\nb\n"), text("c\n")}, "modified", text("a\nB\nc\n"));
  tracked_file("docs/guide.md", {text("one\n")}, "modified", text("one\ntwo\n"));
  // The missing content leaves no working copy on disk while the base stays in the store. The diff
  // then has an empty right side, written as +0,0.
  tracked_file("gone.txt", {text("x\ny\n")}, "deleted", std::nullopt);
  // Written straight to disk with no entry in the state, so there is a working copy but no base,
  // and the left side is -0,0. The label still carries the workspace's base revision.
  vesk_testing::write_file(workspace_dir() / "new.txt", "fresh\nlines\n");
  save();

  struct Case {
    const char* path;
    const char* expected;
  };
  // A hunk range leaves out its count when that is 1: guide.md goes from one line to two and so
  // reads "-1 +1,2".
  const Case cases[] = {
      {"notes.txt", "--- a/notes.txt (r7)\n+++ b/notes.txt (working)\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"},
      // Back-slashes are read, and labelled, as slashes.
      {"docs\\guide.md", "--- a/docs/guide.md (r7)\n+++ b/docs/guide.md (working)\n@@ -1 +1,2 @@\n one\n+two\n"},
      // No base: every line added; no working copy: every line removed.
      {"new.txt", "--- a/new.txt (r7)\n+++ b/new.txt (working)\n@@ -0,0 +1,2 @@\n+fresh\n+lines\n"},
      {"gone.txt", "--- a/gone.txt (r7)\n+++ b/gone.txt (working)\n@@ -1,2 +0,0 @@\n-x\n-y\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(diff(c.path), c.expected);
  }
}

TEST_F(LocalDiffTest, NoticesInPlaceOfADiff) {
  // 3145728 bytes against a limit of 2097152. Only the working side of big.bin is over it, as its
  // base has 6 bytes, so one side too large is enough for the size notice.
  const Bytes three_mib(3 * 1024 * 1024, 'x');
  const Bytes two_mib = vesk_testing::pattern_bytes(kLocalDiffMaxBytes);  // holds NUL bytes
  // Equal text on both sides leaves no hunks, and that case shares its notice with binary content.
  tracked_file("same.txt", {text("same\n")}, "clean", text("same\n"));
  // The lengths 6 and 7 are passed explicitly because the content holds a NUL; without them both
  // strings would stop after "8BPS" and be equal.
  tracked_file("art/hero.psd", {text(std::string("8BPS\0\1", 6))}, "modified", text(std::string("8BPS\0\2\3", 7)));
  // In UTF-8 the byte 0xE9 must be followed by continuation bytes, which neither a line feed nor
  // an 's' is. Both sides are therefore invalid as text and get the binary notice, although they
  // hold no NUL.
  tracked_file("latin1.txt", {text("caf\xe9\n")}, "modified", text("caf\xe9s\n"));
  tracked_file("big.bin", {text("small\n")}, "modified", three_mib);
  tracked_file("edge.bin", {two_mib}, "clean", two_mib);
  // No chunks and an empty working file: with nothing on either side the answer is the same as for
  // a path that does not exist at all.
  tracked_file("empty.txt", {}, "clean", text(""));
  save();

  struct Case {
    const char* path;
    std::string expected;
  };
  const Case cases[] = {
      {"same.txt", "[Binary or unchanged text content: baseline 5 bytes -> working 5 bytes]"},
      {"art/hero.psd", "[Binary or unchanged text content: baseline 6 bytes -> working 7 bytes]"},
      {"latin1.txt", "[Binary or unchanged text content: baseline 5 bytes -> working 6 bytes]"},
      {"big.bin", "[File 'big.bin' is 3.00 MiB \u2014 open in external diff tool for large files]"},
      // Exactly the limit on both sides is still compared.
      {"edge.bin", "[Binary or unchanged text content: baseline 2097152 bytes -> working 2097152 bytes]"},
      {"empty.txt", "[No local diff available for 'empty.txt']"},
      {"nothing/here.txt", "[No local diff available for 'nothing/here.txt']"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(diff(c.path), c.expected);
  }
}

// A tracked file whose base the local store cannot rebuild is said so, not
// shown as a new file.
TEST_F(LocalDiffTest, ABaseThatCannotBeRebuiltLocallyIsNamed) {
  // Half the limit, 1048576 bytes. Two of these and a single line feed make 2097153, so the base
  // is too large although each chunk is well below the limit.
  const Bytes mib(kLocalDiffMaxBytes / 2, 'b');
  tracked_file("over.txt", {mib, mib, text("\n")}, "modified", text("small\n"));  // one byte over 2 MiB
  // One flag for each chunk: the second is left out of the store while the manifest still lists
  // it, so the base can be rebuilt only in part.
  tracked_file("partial.txt", {text("a\n"), text("b\n")}, "modified", text("a\nb\nc\n"), std::vector<bool>{true, false});
  tracked_file("tree.txt", {text("a\n")}, "modified", text("a\nb\n"));
  // Replaces the manifest that tracked_file made, and has to do so before save(). Its total size
  // of 2 matches "a\n", so size cannot be the reason for the notice; the two-level form is.
  FileManifest::TwoLevel two_level;
  two_level.total_size = 2;
  state.manifests["tree.txt"] = FileManifest(two_level);
  save();

  for (const char* path : {"over.txt", "partial.txt", "tree.txt"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(diff(path), fmt::format("[Base of '{}' (r7) is not available locally \u2014 open in external diff tool]", path));
  }
}

TEST_F(LocalDiffTest, Failures) {
  tracked_file("notes.txt", {text("a\n")}, "modified", text("b\n"));
  save();
  {
    // An unreadable working copy is an error, never an all-removed diff.
    oslayer::fault::Guard faults;
    // The fault is tied to the path of notes.txt, so opening the workspace's other files still
    // works and the error must come from reading the working copy. Access denied is system error
    // 5, which the ending of the text checks.
    faults.arm(oslayer::fault::Op::Open, oslayer::fault::Script()
                                             .fail(oslayer::win_error::kAccessDenied)
                                             .on_path((workspace_dir() / "notes.txt").string()));
    const std::string r = diff("notes.txt");
    EXPECT_TRUE(r.starts_with("error: ") && r.ends_with("(os error 5)")) << r;
  }
  // The directory is created so that it is only the workspace that is missing. Both commands must
  // give the same text for it.
  const fs::path elsewhere = dir_ / "not-a-workspace";
  fs::create_directories(elsewhere);
  const std::string no_workspace = fmt::format("Not found: No Vesk workspace found at {}", elsewhere.string());
  EXPECT_EQ(shown(local_diff_for_ui(elsewhere.string(), "a.txt")), "error: " + no_workspace);
  const auto conflicts = list_conflicts_for_ui(elsewhere.string());
  ASSERT_FALSE(conflicts);
  EXPECT_EQ(conflicts.error(), no_workspace);
}

// Five files give four rows. A file is listed when its state says conflicted or when its side
// files are complete; clean.txt has marker lines but neither of these, so it must not appear.
TEST_F(LocalDiffTest, ConflictRows) {
  auto prefs = vesk_client::records::default_preferences();
  // The default tool fills in wherever no extension matches. The ".png" entry has to apply to
  // "Hero.PNG" as well, so extensions are matched without regard to case.
  prefs.default_diff_tool = "kdiff3";
  prefs.external_tools = {{".png", "png-tool"}};
  ASSERT_TRUE(vesk_client::prefs::save_client_preferences(prefs));

  // Uses EXPECT and an empty fallback because an ASSERT cannot be used in a function that returns
  // a value. After a failed write the test goes on and the row comparison shows the effect.
  const auto sidecar = [&](const std::string& rel, std::optional<std::uint64_t> rev) {
    auto written = vesk_client::workspace::write_conflict_sidecar(workspace_dir(), rel, rev, text("base\n"),
                                                                  text("mine\n"), text("theirs\n"));
    EXPECT_TRUE(written.has_value());
    return written ? *written : vesk_client::workspace::ConflictSidecar{};
  };
  // Markers in a file that is not UTF-8 text do not count.
  tracked_file("art/Hero.PNG", {text("base\n")}, "conflicted",
               text("<<<<<<< mine\ncaf\xe9\n=======\nth\xe9\n>>>>>>> theirs\n"));
  const auto hero = sidecar("art/Hero.PNG", 41);
  tracked_file("docs/readme.txt", {text("base\n")}, "conflicted", text("merged by hand\n"));
  const auto readme = sidecar("docs/readme.txt", 41);
  // With one of three copies gone the whole set is disregarded: the expected row has no revision,
  // although 41 was written, and names none of the two copies still there.
  fs::remove(readme.remote_path);  // an incomplete set
  tracked_file("gone.txt", {text("base\n")}, "conflicted", std::nullopt);
  tracked_file("kept.bin", {text("base\n")}, "modified", text("<<<<<<< a\n>>>>>>> b\n"));
  const auto kept = sidecar("kept.bin", std::nullopt);  // side files without the state saying conflicted
  tracked_file("clean.txt", {text("base\n")}, "clean", text("<<<<<<< a\n>>>>>>> b\n"));
  save();

  const auto at = [&](const char* rel) { return (workspace_dir() / rel).string(); };
  // Revision 41 for Hero.PNG comes from its side files, not from the workspace's base revision 7.
  // kept.bin was written without a revision, so its row has none even though its set is complete.
  const std::vector<ConflictRow> expected = {
      {41, "art/Hero.PNG", "png-tool", at("art/Hero.PNG"), hero.base_path.string(), hero.local_path.string(),
       hero.remote_path.string(), true, false},
      {std::nullopt, "docs/readme.txt", "kdiff3", at("docs/readme.txt"), std::nullopt, std::nullopt, std::nullopt,
       false, false},
      {std::nullopt, "gone.txt", "kdiff3", at("gone.txt"), std::nullopt, std::nullopt, std::nullopt, false, false},
      {std::nullopt, "kept.bin", "kdiff3", at("kept.bin"), kept.base_path.string(), kept.local_path.string(),
       kept.remote_path.string(), true, true},
  };
  const auto listed = list_conflicts_for_ui(root());
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(described(*listed), described(expected));
}

// The markers rule as the scan applies it, and the tool a capitalised
// "Internal" name keeps (only the workbench tells the built-in ones apart).
TEST_F(LocalDiffTest, ConflictMarkerLinesAndTools) {
  auto prefs = vesk_client::records::default_preferences();
  prefs.default_diff_tool = "kdiff3";
  prefs.external_tools = {{".psd", "Internal-thing"}};
  ASSERT_TRUE(vesk_client::prefs::save_client_preferences(prefs));
  struct Case {
    const char* path;
    const char* text;
    bool markers;
  };
  // One marker line is enough, but it must start in the first column. The "=======" line counts
  // only when nothing follows it, while ">>>>>>>" may carry a label and a carriage return.
  const Case cases[] = {
      {"equals.txt", "a\n=======\nb\n", true},
      {"equals_more.txt", "a\n======= x\n", false},
      {"indented.txt", "  <<<<<<< mine\nb\n", false},
      {"crlf.txt", "a\r\n>>>>>>> theirs\r\n", true},
      {"art.psd", "none\n", false},
  };
  // Each file is stored as conflicted, so it gets a row whatever its text says, and the marker
  // flag can be checked for false as well as for true.
  for (const auto& c : cases) tracked_file(c.path, {text("base\n")}, "conflicted", text(c.text));
  save();
  const auto listed = list_conflicts_for_ui(root());
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), std::size(cases));
  for (const auto& row : *listed) {
    // Looked up by path, so this test does not depend on the order of the listing. The size check
    // above catches a row that is missing.
    const auto it = std::ranges::find_if(cases, [&](const Case& c) { return row.path == c.path; });
    ASSERT_NE(it, std::end(cases)) << row.path;
    EXPECT_EQ(row.has_markers, it->markers) << row.path;
    EXPECT_EQ(row.merge_tool, row.path == "art.psd" ? "Internal-thing" : "kdiff3") << row.path;
  }
}

}  // namespace commands_local_diff_test
}  // namespace vesk_client_ui::commands
