// The Revision Log and Depot Browser pages: their pure rules as tables,
// then the sections through the whole client with its tasks recorded, the
// loads delivered as their tasks would, and clicks at the drawn widgets.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/client_driver.hpp"
#include "support/recording_bridge.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/depot_tree.hpp"
#include "vesk-client-ui/ui/engineering/depot_logic.hpp"
#include "vesk-client-ui/ui/engineering/history_logic.hpp"
#include "vesk-testing/recorder.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client_ui::app {
namespace eng_history_depot_test {

namespace fs = std::filesystem;
namespace eng = ui::engineering;
using commands::DepotRow;
using commands::HistoryRow;
using test_support::ClientDriver;
using test_support::DriverOptions;
using welmo_core::context::WidgetKind;

// Builds a log row with fixed defaults. The default time is a constant, not the clock, so a test
// can choose its own "now" relative to it and get the same relative times on each run.
HistoryRow revision(std::uint64_t rev, std::string author = "ana", std::string message = "work",
                    std::optional<std::uint64_t> reverts = std::nullopt, std::int64_t when = 1'700'000'000) {
  HistoryRow row;
  row.rev = rev;
  row.author = std::move(author);
  row.message = std::move(message);
  row.reverts_rev = reverts;
  row.timestamp_utc = when;
  return row;
}

// Builds a listing row that is by default an empty, unlocked file. Folders need the kind "dir",
// unless a longer path implies them.
DepotRow entry(std::string path, std::string kind = "file", std::uint64_t size = 0,
               std::optional<std::string> owner = std::nullopt) {
  DepotRow row;
  row.path = std::move(path);
  row.kind = std::move(kind);
  row.logical_size = size;
  row.lock_owner = std::move(owner);
  return row;
}

// ---- pure rules ----

TEST(HistoryRules, FirstLineAndLineCount) {
  // An empty message gets the placeholder, but a message that starts with a line break has a real,
  // empty first line. The \r goes only as part of \r\n: "a\rb\nc" keeps it and yields "a\rb".
  const struct {
    std::string_view message;
    std::string_view first;
  } lines[] = {{"a\r\nb", "a"}, {"", "(no message)"}, {"\nb", ""}, {"one line", "one line"}, {"a\rb\nc", "a\rb"}};
  for (const auto& c : lines) EXPECT_EQ(eng::revision_first_line(c.message), c.first) << c.message;

  // A final line break ends the last line and does not open another, so "x\ny\nz\n" and "x\ny\nz"
  // both count 3, and a lone "\n" counts 1.
  const struct {
    std::string_view text;
    std::size_t count;
  } counts[] = {{"", 0}, {"x\ny\nz\n", 3}, {"x\ny\nz", 3}, {"\n", 1}, {"x\r\ny\r\n", 2}, {"x", 1}};
  for (const auto& c : counts) EXPECT_EQ(eng::diff_line_count(c.text), c.count) << c.text;
}

TEST(HistoryRules, MoreChangesAndTextSizes) {
  // Five changes are shown before the rest is folded into the label, so 6 leaves 1, 12 leaves 7,
  // and exactly 5 gives no label at all.
  EXPECT_FALSE(eng::more_changes_label(5, false));
  EXPECT_EQ(eng::more_changes_label(6, false), "+1 more");
  EXPECT_EQ(eng::more_changes_label(6, true), "+1 mais");
  EXPECT_EQ(eng::more_changes_label(12, false), "+7 more");

  // The first two sizes agree at scale 1 but part at 1.25, so they cannot be merged into one. A
  // scale that is not a number still has to give usable sizes.
  EXPECT_EQ(eng::diff_preview_sizes(1.0f), (eng::DiffPreviewSizes{13, 13, 11}));
  EXPECT_EQ(eng::diff_preview_sizes(1.25f), (eng::DiffPreviewSizes{20, 16, 14}));
  EXPECT_EQ(eng::diff_preview_sizes(std::numeric_limits<float>::quiet_NaN()), (eng::DiffPreviewSizes{9, 9, 9}));
}

TEST(HistoryRules, TableClicks) {
  const std::vector<HistoryRow> log{revision(42), revision(41)};
  // The rule works on pointers to the filtered rows, and they point into log, which must stay
  // alive and unresized while they are used.
  const std::vector<const HistoryRow*> rows{&log[0], &log[1]};
  // The clicks hold the index of a clicked row and the index of a double-clicked one. A single
  // click asks for a diff when the selection changes or no diff is loaded; a double click asks
  // even for a selected row whose diff is there. Index 2 with two rows is ignored and leaves the
  // selection at 42.
  const struct {
    const char* name;
    eng::HistoryTableClicks clicks;
    bool loaded;
    std::optional<std::uint64_t> selected_before;
    std::optional<std::uint64_t> selected_after;
    std::optional<std::uint64_t> request;
  } cases[] = {
      {"selected row with its diff", {0, std::nullopt}, true, 42, 42, std::nullopt},
      {"selected row without a diff", {0, std::nullopt}, false, 42, 42, 42},
      {"another row", {1, std::nullopt}, true, 42, 41, 41},
      {"nothing selected", {0, std::nullopt}, true, std::nullopt, 42, 42},
      {"double click on the selected row", {0, 0}, true, 42, 42, 42},
      {"index beyond the filtered rows", {2, 2}, false, 42, 42, std::nullopt},
  };
  for (const auto& c : cases) {
    // The rule changes both of these in place, so each case starts with its own copy and an empty
    // request.
    std::optional<std::uint64_t> selected = c.selected_before;
    std::optional<std::uint64_t> request;
    eng::apply_history_table_clicks(rows, c.clicks, c.loaded, selected, request);
    EXPECT_EQ(selected, c.selected_after) << c.name;
    EXPECT_EQ(request, c.request) << c.name;
  }
}

TEST(HistoryRules, TimelineEntries) {
  std::vector<HistoryRow> log;
  // Newest first, so log[i] holds revision 17 - i; the indexes in the checks below rely on that.
  for (std::uint64_t rev = 17; rev >= 1; --rev) log.push_back(revision(rev, "ana", "line one\nline two"));
  log[0].reverts_rev = 3;   // r17: selected and reverting
  log[1].reverts_rev = 2;   // r16: reverting
  log[2].timestamp_utc = 0;  // r15: unknown time
  std::vector<const HistoryRow*> rows;
  // Pointers are taken only after the log is full, since growing the vector could move its rows
  // and leave them dangling.
  for (const HistoryRow& row : log) rows.push_back(&row);
  // One hour after the default time of the rows, which gives them a relative time that differs
  // between the languages.
  const std::int64_t now = 1'700'000'000 + 3600;

  const auto entries = eng::history_timeline_entries(rows, 17, now, false);
  // Seventeen rows go in and sixteen come out: the timeline is capped.
  ASSERT_EQ(entries.size(), 16u);
  // Being selected outranks being a revert: r17 is both and gets 4, r16 is only a revert and gets
  // 2, and the plain r14 gets 0.
  EXPECT_EQ(entries[0].tone, 4);
  EXPECT_EQ(entries[1].tone, 2);
  EXPECT_EQ(entries[3].tone, 0);
  EXPECT_EQ(entries[2].time, "—");
  EXPECT_EQ(entries[5].heading, "r12 \u00B7 ana");
  EXPECT_EQ(entries[5].body, "line one\nline two") << "the whole message";
  // The same data pointer proves that the body refers to the log row's own string, so the log has
  // to outlive the entries.
  EXPECT_EQ(entries[5].body.data(), log[5].message.data()) << "a view, not a copy";

  const auto portuguese = eng::history_timeline_entries(rows, 17, now, true);
  EXPECT_NE(portuguese[5].time, entries[5].time);
  EXPECT_EQ(portuguese[5].heading, "r12 \u00B7 ana");
  // With no selection r17 falls back to the tone of a revert, where it had 4 before.
  EXPECT_EQ(eng::history_timeline_entries(rows, std::nullopt, now, false)[0].tone, 2) << "unselected revert";
  EXPECT_TRUE(eng::history_timeline_entries({}, 1, now, false).empty());
}

TEST(DepotRules, FolderKeysOfExpandAll) {
  // The published FNV-1a results for the empty string and for "a". The folder keys are these
  // hashes, so a change in the hash would change every key.
  EXPECT_EQ(ui::depot_tree::fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(ui::depot_tree::fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  // The keys of Content, Content/Art and Content/Audio, the folders of the listing below.
  // Content/Art has no row of its own and is implied by the path of hero.png.
  const std::unordered_set<std::uint64_t> three{0x642a4070f6bcfee2ULL, 0xb1b4e74eeac7938cULL, 0xbe034c9d76c58003ULL};
  EXPECT_EQ(ui::depot_tree::fnv1a64("Content"), 0x642a4070f6bcfee2ULL);

  // Paths with and without a leading slash have to give the same keys, or a folder opened under
  // one form would be closed under the other.
  for (const char* lead : {"", "/"}) {
    SCOPED_TRACE(lead);
    const std::vector<DepotRow> listing{entry(fmt::format("{}Content/Art/hero.png", lead)),
                                        entry(fmt::format("{}Content/Audio/", lead), "dir"),
                                        entry(fmt::format("{}readme.txt", lead))};
    std::unordered_set<std::uint64_t> expanded;
    eng::depot_expand_all(listing, expanded);
    EXPECT_EQ(expanded, three);
  }
  std::unordered_set<std::uint64_t> none;
  // A file at the top level, a bare slash and an empty folder path name no folder, so nothing is
  // added to the set.
  eng::depot_expand_all(std::vector<DepotRow>{entry("readme.txt"), entry("/"), entry("", "dir")}, none);
  EXPECT_TRUE(none.empty());
}

TEST(DepotRules, EntryLookup) {
  const std::vector<DepotRow> listing{entry("Content/Art/hero.png"), entry("/Docs/a.md"), entry("x.txt")};
  // Position 9 lies outside the three rows of the listing, so the lookup has to check what the
  // index says before it uses it.
  std::unordered_map<std::string, std::size_t> index{{"Content/Art/hero.png", 0}, {"/Docs/a.md", 1}, {"x.txt", 9}};
  // The index is tried first. Failing that, a scan compares paths without regard to leading
  // slashes or letter case, which is how "content/art/HERO.png" finds row 0. Content/Art is only
  // implied by a longer path, so it has no row and is not found.
  const struct {
    std::string_view path;
    std::optional<std::size_t> found;
  } cases[] = {
      {"Content/Art/hero.png", 0}, {"/Content/Art/hero.png", 0}, {"//Content/Art/hero.png", 0},
      {"Docs/a.md", 1},            {"content/art/HERO.png", 0},  {"x.txt", 2} /* stale position: the scan */,
      {"Content/Art", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(eng::find_depot_entry(c.path, index, listing), c.found) << c.path;
  EXPECT_EQ(eng::find_depot_entry("/docs/A.md", {}, listing), 1u) << "an empty index goes to the scan";
}

TEST(DepotRules, TextsNamesAndReasons) {
  // Code 3 lies past the codes with a text of their own and falls back to the texts of code 0, so
  // a value the client does not know still shows something.
  const struct {
    std::int32_t code;
    std::string_view lock;
    std::string_view sync;
  } codes[] = {{0, "Mergeable (No Lock Required)", "On-Demand VFS (Downloads on Open)"},
               {1, "Exclusive Required", "Always Keep Offline (Pinned)"},
               {2, "Advisory", "Hidden (Cloaked)"},
               {3, "Mergeable (No Lock Required)", "On-Demand VFS (Downloads on Open)"}};
  for (const auto& c : codes) {
    EXPECT_EQ(eng::lock_policy_text(c.code, false), c.lock) << c.code;
    EXPECT_EQ(eng::sync_policy_text(c.code, false), c.sync) << c.code;
  }
  EXPECT_EQ(eng::lock_policy_text(1, true), "Trava Exclusiva Obrigatória");
  EXPECT_EQ(eng::storage_state_text(true, false), "Pruned by retention");
  EXPECT_EQ(eng::storage_state_text(false, true), "Disponível");

  EXPECT_EQ(eng::depot_display_name("/Content/Art/hero.png"), "hero.png");
  // Nothing follows the last slash here, so the whole path is shown without its leading slash
  // instead of an empty name.
  EXPECT_EQ(eng::depot_display_name("/Content/Art/"), "Content/Art/");
  EXPECT_EQ(eng::depot_display_name("//top"), "top");
  // These bytes are not valid UTF-8, and the path comes back whole, not cut down to the part after
  // the slash.
  EXPECT_EQ(eng::depot_display_name("a/\xff\xfe"), "a/\xff\xfe");

  // The fields are the entry count, the total size in bytes and the lock count: 1536 / 1024 gives
  // the 1.5 KiB.
  EXPECT_EQ(eng::depot_summary_badge({3, 1536, 1}, false), "3 assets \u00B7 1.5 KiB \u00B7 1 locks");
  EXPECT_EQ(eng::depot_summary_badge({0, 0, 2}, true), "0 assets \u00B7 0 B \u00B7 2 travas");
  // The arguments are workspace, busy and Portuguese. A missing workspace is reported before busy,
  // since waiting would not help there.
  EXPECT_EQ(eng::inspector_reason(false, true, false), "Open a workspace first");
  EXPECT_EQ(eng::inspector_reason(true, true, false), "Operation in progress...");
  EXPECT_FALSE(eng::inspector_reason(true, false, false));
  // The filter's value and its position in the list are different numbers: value 7 is the Txt
  // choice and sits at position 4, while 2 is the same in both.
  EXPECT_EQ(eng::depot_type_item(7), 4u);
  EXPECT_EQ(eng::depot_type_item(2), 2u);
}

TEST(DepotRules, TheWorkspaceJoinRefusesWhatCouldLeaveTheRoot) {
  using namespace std::string_view_literals;
  // The sv suffix matters for the last entry: it keeps the length, where a plain C string would
  // end at the NUL and test just "a". The rest are dot segments, empty segments, empty paths, and
  // Windows share and drive forms, which are refused on every platform.
  for (const std::string_view bad : {"Content/../../etc/passwd"sv, "../x"sv, "a/./b"sv, "./a"sv, "a//b"sv, ""sv, "/"sv,
                                     "\\\\server\\share\\x"sv, "C:\\x"sv, "C:/x"sv, "a\0b"sv})
    EXPECT_FALSE(eng::join_workspace_path("/w/Proj", bad)) << bad;
  // One leading slash is accepted because depot paths may carry it, and it is dropped before the
  // join. Otherwise the path would count as absolute and replace the root.
  EXPECT_EQ(eng::join_workspace_path("/w/Proj", "/Content/Art/hero.png"), fs::path("/w/Proj/Content/Art/hero.png"));
  EXPECT_EQ(eng::join_workspace_path("/w/Proj", "Content/Art/"), fs::path("/w/Proj/Content/Art"));
}

// ---- the pages through the client ----

class HistoryDepotTest : public ::testing::Test {
 protected:
  // Brings up a client that is signed in, idle and has an empty task record, so that a test counts
  // its own submits from zero. Every test calls it first, because driver_ is null until then.
  void start(bool workspace = true) {
    fs::create_directories(home_.path() / "bin");
    fs::create_directories(rec_);
    fs::create_directories(root_ / "Content" / "Art");
    std::ofstream(root_ / "Content" / "Art" / "hero.png") << "png";
    vesk_testing::write_recorder(home_.path() / "bin" / "explorer", rec_ / "explorer");
    LaunchOptions launch;
    if (workspace) launch.workspace_root = root_.string();
    // With record_tasks on, submitted tasks are noted and not run. Tests therefore deliver the
    // load events themselves and end the busy state by hand.
    auto made = ClientDriver::make(home_.path(), std::move(launch), {{"PATH", (home_.path() / "bin").string()}},
                                   DriverOptions{.width = 1360, .height = 860, .record_tasks = true});
    ASSERT_TRUE(made.has_value()) << made.error();
    driver_ = std::move(*made);
    app().signed_in_override = true;
    driver().step();
    idle();
    bridge().clear();
  }
  // The start's refresh is recorded, never run: its busy labels stay.
  void idle() {
    while (app().busy) app().end_busy();
    // A frame after the busy state ends, so that the widgets are drawn enabled before a test looks
    // for them.
    driver().step();
  }
  // Shows the log page and hands it rows as the finished task would. The second frame is drawn
  // wholly after the rows have arrived, so lookups see their widgets.
  void history(std::vector<HistoryRow> rows) {
    app().page = 2;
    bridge().deliver(ui::event::HistoryLoaded{std::move(rows)});
    driver().step();
    driver().step();
  }
  // Delivers the changes of the selected revision. The page is left as it is, so history() has to
  // come first.
  void diff(std::vector<commands::RevisionDiffRow> rows) {
    bridge().deliver(ui::event::RevisionDiffLoaded{std::move(rows)});
    driver().step();
    driver().step();
  }
  void depot(std::vector<DepotRow> rows) {
    app().page = 3;
    bridge().deliver(ui::event::DepotListingLoaded{std::move(rows)});
    driver().step();
    driver().step();
  }
  ClientApp& app() { return driver_->app(); }
  ClientDriver& driver() { return *driver_; }
  test_support::RecordingBridge& bridge() { return *driver_->bridge(); }
  // A disabled button is not found under the Button kind, so for buttons a false result can mean
  // disabled as well as absent.
  bool has(std::string_view name, std::optional<WidgetKind> kind = std::nullopt) {
    return driver_->find(name, kind) != nullptr;
  }
  // The extra frame lets the effect of the click be drawn before the caller checks it.
  void click(std::string_view name, std::optional<WidgetKind> kind = std::nullopt) {
    ASSERT_TRUE(driver_->click(name, kind)) << name;
    driver_->step();
  }
  // Frames past the table's double-click time, so the next press is a
  // click of its own.
  void settle() {
    for (int i = 0; i < 90; ++i) driver_->step();
  }
  void double_click(std::string_view name) {
    const auto* node = driver_->find(name);
    ASSERT_NE(node, nullptr) << name;
    // The node belongs to the driver's current frame, which the first click may replace, so it is
    // copied and both presses land on the same spot.
    const auto copy = *node;
    driver_->click_at(copy);
    driver_->click_at(copy);
    driver_->step();
  }
  std::size_t toasts(std::string_view text) const {
    std::size_t n = 0;
    for (const auto& toast : driver_->app().notifications.items)
      if (toast.text == text) ++n;
    return n;
  }
  std::size_t errors() const {
    std::size_t n = 0;
    for (const auto& toast : driver_->app().notifications.items)
      if (toast.severity == welmo_widgets::toasts::ToastSeverity::Error) ++n;
    return n;
  }

  // The order of these members matters: root_ and rec_ are built from home_, and driver_, declared
  // last, is destroyed first, while the folder it works in still exists.
  vesk_testing::TempDir home_{"vesk-eng-history-depot"};
  fs::path root_ = home_.path() / "Studio";
  fs::path rec_ = home_.path() / "rec";
  std::unique_ptr<ClientDriver> driver_;
};

TEST_F(HistoryDepotTest, TableClicksRequestTheDiffByTheRule) {
  start();
  history({revision(42), revision(41)});
  // Nothing was clicked yet: the arrival of the log selects its newest row.
  ASSERT_EQ(app().selected_revision, 42u);
  diff({{"Art/a.png", "modified", "", std::nullopt, 0, 0}});
  bridge().clear();

  click("Row 0, Col 0 (Rev)");
  EXPECT_EQ(bridge().submits("task_revision_diff"), 0u) << "selected and loaded";
  // Emptying the changes is what makes the selected revision count as having no diff, so the same
  // click now asks for it.
  app().revision_changes.clear();
  click("Row 0, Col 0 (Rev)");
  EXPECT_EQ(bridge().submits("task_revision_diff"), 1u) << "selected without a diff";
  diff({{"Art/a.png", "modified", "", std::nullopt, 0, 0}});
  bridge().clear();
  // The first press of a pair hits a selected row with its diff loaded and asks for nothing; the
  // second makes it a double click and asks once. Without settle() the pairs could run together.
  for (int round = 1; round <= 2; ++round) {
    settle();
    double_click("Row 0, Col 0 (Rev)");
    EXPECT_EQ(bridge().submits("task_revision_diff"), static_cast<std::size_t>(round)) << "one for each double click";
  }
  settle();
  // The record is not cleared after the double clicks, so the next check compares with the count
  // so far.
  const std::size_t before = bridge().submits("task_revision_diff");
  click("Row 1, Col 0 (Rev)");
  EXPECT_EQ(app().selected_revision, 41u);
  EXPECT_EQ(bridge().submits("task_revision_diff"), before + 1);
  EXPECT_EQ(bridge().last("task_revision_diff")->arg("rev"), "41");
}

TEST_F(HistoryDepotTest, ChipsCoverTheWholeLogWhateverTheFilter) {
  start();
  std::vector<HistoryRow> log;
  // Fifteen revisions, of which r20 alone matches the filter "fix".
  for (std::uint64_t rev = 30; rev >= 16; --rev) log.push_back(revision(rev, "ana", rev == 20 ? "fix" : "work"));
  history(log);
  app().history_filter_input.set_text("fix");
  driver().step();
  driver().step();
  // The chips run from r30 to r19, twelve in all, although the filter leaves one row in the table.
  for (std::uint64_t rev = 30; rev > 18; --rev) EXPECT_TRUE(has(fmt::format("r{}", rev), WidgetKind::Button)) << rev;
  EXPECT_FALSE(has("r18", WidgetKind::Button));
  EXPECT_FALSE(has("Row 1, Col 0 (Rev)")) << "the table shows the filtered rows";
}

TEST_F(HistoryDepotTest, CopyRevisionOnlyReportsACopyThatHappened) {
  start();
  history({revision(42)});
  bridge().clear();
  // A single revision in the log keeps the label "r42" down to these two buttons. The copy button
  // is drawn first, which is why front() picks it.
  const auto copy = driver().all("r42", WidgetKind::Button);
  ASSERT_EQ(copy.size(), 2u) << "the copy button and the chip";
  driver().click_at(copy.front());
  driver().step();
  EXPECT_EQ(driver().clipboard(), "r42");
  EXPECT_EQ(toasts("Copied — r42"), 1u);
  EXPECT_EQ(app().selected_revision, 42u);

  // Makes the clipboard refuse the write, so the copy fails: an error must appear and no further
  // success message.
  driver().display().set_clipboard_busy(true);
  driver().click_at(driver().all("r42", WidgetKind::Button).front());
  driver().step();
  EXPECT_EQ(toasts("Copied — r42"), 1u);
  EXPECT_EQ(errors(), 1u);
}

TEST_F(HistoryDepotTest, StripButtonsAndTheAuthor) {
  start();
  history({revision(42, "  "), revision(41, "bo")});
  EXPECT_FALSE(has("  ", WidgetKind::Badge));
  // Counted while the author is blank and no avatar is drawn, as the base for the comparison after
  // r41 is selected.
  const std::size_t blank_images = driver().frame_nodes_of_kind(WidgetKind::Custom);
  EXPECT_TRUE(has("Load Diff r42", WidgetKind::Button));
  click("Load Diff r42", WidgetKind::Button);
  // The record was last cleared in start(), so this one submit also shows that the arrival of the
  // log asks for no diff by itself.
  EXPECT_EQ(bridge().submits("task_revision_diff"), 1u);
  EXPECT_FALSE(has("Load Diff r42", WidgetKind::Button)) << "disabled while busy";
  // The recorded task never finishes, so the busy state it began has to be ended here.
  app().end_busy();
  app().selected_revision = 41;
  driver().step();
  driver().step();
  EXPECT_TRUE(has("bo", WidgetKind::Badge));
  EXPECT_EQ(driver().frame_nodes_of_kind(WidgetKind::Custom), blank_images + 1) << "the avatar beside the badge";

  app().selected_revision.reset();
  driver().step();
  EXPECT_FALSE(driver().snapshot_has_text("Load Diff"));
  EXPECT_FALSE(has("Copy revision number"));
}

TEST_F(HistoryDepotTest, TimelineClickReloadsEvenTheSelectedRevision) {
  start();
  history({revision(12, "ana"), revision(11, "bo")});
  diff({{"a.txt", "modified", "", std::nullopt, 0, 0}});
  bridge().clear();
  // The timeline's entry is found by its heading, the same text that history_timeline_entries
  // builds.
  click("r11 · bo");
  EXPECT_EQ(app().selected_revision, 11u);
  EXPECT_EQ(bridge().submits("task_revision_diff"), 1u);
  app().end_busy();
  click("r11 · bo");
  EXPECT_EQ(bridge().submits("task_revision_diff"), 2u) << "the selected entry asks again";
}

TEST_F(HistoryDepotTest, DiffPreviewBadgesHeadAndCopy) {
  start();
  history({revision(42, "ana", "first\r\nsecond"), revision(41)});
  std::vector<commands::RevisionDiffRow> changes;
  // Six changes, one more than the preview shows: f0 to f4 get badges and f5 is folded into "+1
  // more".
  for (int i = 0; i < 6; ++i)
    changes.push_back({fmt::format("f{}.txt", i), i == 0 ? "added" : "modified", "", std::nullopt, 0, 0});
  diff(changes);
  EXPECT_TRUE(has("r42", WidgetKind::Badge));
  EXPECT_TRUE(has("HEAD", WidgetKind::Badge));
  EXPECT_TRUE(has("first")) << "the summary shows the first line alone";
  EXPECT_TRUE(has("added: f0.txt", WidgetKind::Badge));
  EXPECT_TRUE(has("modified: f4.txt", WidgetKind::Badge));
  EXPECT_FALSE(has("modified: f5.txt", WidgetKind::Badge));
  EXPECT_TRUE(has("+1 more", WidgetKind::Badge));

  // Puts the text straight into the view, since no diff task runs here. Its three line breaks make
  // the 3 lines of the message, and the copy keeps the last break.
  app().revision_diff_view = app().revision_diff_view.with_new_text("x\ny\nz\n");
  driver().step();
  click("Copy Diff", WidgetKind::Button);
  EXPECT_EQ(driver().clipboard(), "x\ny\nz\n");
  EXPECT_EQ(toasts("Diff Copied — 3 line(s)"), 1u);

  app().selected_revision = 41;
  driver().step();
  driver().step();
  EXPECT_FALSE(has("HEAD", WidgetKind::Badge)) << "an older revision";
}

// A message of several lines: its first line in the table, all of it in
// the hover text of its row and in the detail pane under the summary.
TEST_F(HistoryDepotTest, AMessageOfSeveralLinesShowsWholeInTheHoverAndTheDetailPane) {
  const std::string message = "Hero pass\n\nRetopology of the arms.\nBakes redone.";
  start();
  history({revision(42, "ana", message), revision(41)});
  EXPECT_TRUE(has("Retopology of the arms."));
  EXPECT_TRUE(has("Bakes redone."));
  // The timeline's entry shows the whole message already; the hover adds one.
  const std::size_t shown = driver().all(message).size();
  // The table's Message cell of the first row shows the first line.
  const auto* found = driver().find("Row 0, Col 4 (Message)");
  ASSERT_NE(found, nullptr);
  // Copied out of the frame, because the steps below draw new frames and the found pointer belongs
  // to the old one.
  const std::optional<welmo_platform::a11y::A11yNode> cell = *found;
  EXPECT_EQ(cell->value_text, std::optional<std::string>("Hero pass"));
  namespace ev = welmo_core::input::event;
  // The rect is x, y, width and height, so this moves the pointer to the middle of the cell.
  driver().step({ev::PointerMoved{cell->rect[0] + cell->rect[2] / 2, cell->rect[1] + cell->rect[3] / 2}});
  // The hover text comes after a delay, so the pointer rests for a number of frames.
  for (int i = 0; i < 60; ++i) driver().step();
  EXPECT_EQ(driver().all(message).size(), shown + 1) << "the row's hover text";
}

TEST_F(HistoryDepotTest, ExpandAllCollapseAndTheTypeFilter) {
  start();
  EXPECT_FALSE(has("Expand All", WidgetKind::Button)) << "disabled without a listing";
  depot({entry("Content/Art/hero.png"), entry("Content/Audio", "dir"), entry("readme.txt")});
  click("Expand All", WidgetKind::Button);
  // The same three keys as in the rule's own test, so the button and depot_expand_all must agree.
  const std::unordered_set<std::uint64_t> three{0x642a4070f6bcfee2ULL, 0xb1b4e74eeac7938cULL, 0xbe034c9d76c58003ULL};
  EXPECT_EQ(app().depot_expanded, three);
  const std::vector<std::string> open_paths = app().depot_tree.row_paths();
  EXPECT_NE(std::ranges::find(open_paths, "Content/Art/hero.png"), open_paths.end()) << "the open tree shows the file";
  click("Collapse", WidgetKind::Button);
  EXPECT_TRUE(app().depot_expanded.empty());
  EXPECT_EQ(app().depot_tree.row_paths().size(), 2u) << "Content and readme.txt";

  app().depot_kind_filter = 7;
  driver().step();
  const auto* txt = driver().find("Txt");
  ASSERT_NE(txt, nullptr);
  // The choice may report itself as selected or as toggled, and either will do.
  EXPECT_TRUE(txt->selected == 1 || txt->toggled == 1);
  click("Img");
  EXPECT_EQ(app().depot_kind_filter, 1u);
}

// The tree fills whatever page shows: a listing that comes in on another
// page has its rows before the depot page draws, and that page's first
// frame draws the buttons they enable.
TEST_F(HistoryDepotTest, AListingLoadedOnAnotherPageEnablesTheDepotButtonsInThePagesFirstFrame) {
  start();
  app().page = 0;
  // Delivered directly, because depot() would switch to the depot page first.
  bridge().deliver(ui::event::DepotListingLoaded{std::vector<DepotRow>{entry("Content/Art/hero.png")}});
  driver().step();
  ASSERT_FALSE(app().depot_rows.empty());
  EXPECT_FALSE(has("Expand All", WidgetKind::Button));
  app().page = 3;
  // Exactly one frame: a second would hide a tree that is filled only while its page draws.
  driver().step();
  EXPECT_TRUE(has("Expand All", WidgetKind::Button));
  EXPECT_TRUE(has("Collapse", WidgetKind::Button));
}

TEST_F(HistoryDepotTest, TogglingAFolderTwiceRestoresItAndARowSelectsItsPath) {
  start();
  depot({entry("Content/Art/hero.png"), entry("Content/Audio", "dir"), entry("readme.txt")});
  // A copy of the set, not a reference, so it can be compared after the toggles.
  const auto expanded = app().depot_expanded;
  const auto tree = driver().of_kind(WidgetKind::Tree);
  ASSERT_EQ(tree.size(), 1u);
  welmo_platform::a11y::A11yNode first = tree.front();
  // The tree is one node for all its rows, so the rect is cut to a strip at its top and the click
  // lands on the first row, Content.
  first.rect = {first.rect[0], first.rect[1], 200.0f, 26.0f};
  driver().click_at(first);
  driver().step();
  EXPECT_NE(app().depot_expanded, expanded);
  // The tree selects paths with a leading slash although the listing has none, so lookups have to
  // accept both forms.
  EXPECT_EQ(app().depot_selected_path, "/Content");
  // A second click of its own, not the second half of a double click.
  for (int i = 0; i < 60; ++i) driver().step();
  driver().click_at(first);
  driver().step();
  EXPECT_EQ(app().depot_expanded, expanded);
}

TEST_F(HistoryDepotTest, AFilterMatchingNothingBuildsTheTreeOnce) {
  start();
  std::vector<DepotRow> listing;
  // Spreads the files over 50 folders; file 123 goes into Content/F23.
  for (int i = 0; i < 10'000; ++i) listing.push_back(entry(fmt::format("Content/F{}/a{}.png", i % 50, i)));
  depot(std::move(listing));
  app().depot_kind_filter = 2;  // no meshes listed
  // The filter was set without its widget, so the rebuild is asked for here.
  app().apply_depot_filter();
  ASSERT_TRUE(app().depot_rows.empty());
  const std::uint64_t builds = app().depot_filter_builds;
  for (int i = 0; i < 60; ++i) driver().step();
  // An empty result is still a finished one. If no rows were taken to mean "not built yet", all
  // 10,000 entries would be filtered again in every frame.
  EXPECT_EQ(app().depot_filter_builds, builds);
  EXPECT_TRUE(has("No depot entries"));
  const auto views = ui::depot_tree::depot_entry_views(app().depot_entries);
  // Filters afresh with the type "3d", the one behind filter value 2, to show that the kept result
  // equals a new one.
  const auto fresh = ui::depot_tree::filter_depot_entries(views, app().depot_expanded, "", "3d");
  EXPECT_EQ(app().depot_rows.size(), fresh.rows.size());
  EXPECT_EQ(app().depot_tree.row_paths(), fresh.paths);
}

TEST_F(HistoryDepotTest, InspectorOfAFileAFolderAndItsHeader) {
  start();
  // A row with a lock owner gets the Unlock button, one without gets Lock. The sizes 1024 + 256 +
  // 256 make 1536 bytes, the 1.5 KiB of the header.
  DepotRow hero = entry("Content/Art/hero.png", "file", 1024, "ana");
  // A policy code past the known ones, which must show the text of code 0 in the inspector too.
  hero.effective_lock_policy = 3;
  depot({hero, entry("readme.txt", "file", 256), entry("x.txt", "file", 256)});
  EXPECT_TRUE(has("3 assets · 1.5 KiB · 1 locks", WidgetKind::Badge));
  EXPECT_TRUE(has("Select a file or folder"));

  app().depot_selected_path = "/Content/Art/hero.png";
  driver().step();
  EXPECT_TRUE(has("FILE", WidgetKind::Badge));
  EXPECT_TRUE(driver().snapshot_has_text("Mergeable (No Lock Required)"));
  EXPECT_TRUE(driver().snapshot_has_text("On-Demand VFS (Downloads on Open)"));
  EXPECT_TRUE(has("Unlock", WidgetKind::Button));
  app().lock_steal_force = true;
  click("Unlock", WidgetKind::Button);
  // Unlock submits nothing yet: it stores the path and the force flag and opens a confirmation.
  // Lock, further down, submits at once.
  EXPECT_EQ(app().pending_unlock_path, "/Content/Art/hero.png");
  EXPECT_TRUE(app().pending_unlock_force);
  EXPECT_TRUE(app().confirm_unlock_open);
  // Closed by hand so that the rest of the test works with the page and not the dialog.
  app().confirm_unlock_open = false;

  // This folder has no row in the listing and is only implied by the path of hero.png, yet it must
  // be shown as a folder.
  app().depot_selected_path = "Content/Art";
  driver().step();
  EXPECT_TRUE(has("FOLDER", WidgetKind::Badge));
  EXPECT_TRUE(driver().snapshot_has_text("Folder"));
  EXPECT_FALSE(has("Lock", WidgetKind::Button));
  EXPECT_FALSE(has("Unlock", WidgetKind::Button));
  EXPECT_FALSE(has("Preview", WidgetKind::Button)) << "a folder has no preview";

  app().depot_selected_path = "readme.txt";
  driver().step();
  click("Lock", WidgetKind::Button);
  ASSERT_EQ(bridge().submits("task_file_details_lock"), 1u);
  const TaskRecord* lock = bridge().last("task_file_details_lock");
  EXPECT_EQ(lock->arg("root"), root_.string());
  EXPECT_EQ(lock->arg("path"), "readme.txt");
  EXPECT_EQ(lock->arg("title"), "Lock");
  EXPECT_TRUE(app().busy);
  EXPECT_FALSE(has("Lock", WidgetKind::Button)) << "disabled while busy";
  app().end_busy();

  click("Copy Path", WidgetKind::Button);
  EXPECT_EQ(driver().clipboard(), "readme.txt");
  EXPECT_EQ(toasts("Path Copied — readme.txt"), 1u);
}

TEST_F(HistoryDepotTest, PreviewAndOpenFolderStayInsideTheWorkspace) {
  start();
  // The second entry is one that join_workspace_path refuses, so neither button may act on it.
  depot({entry("/Content/Art/hero.png"), entry("Content/../../etc/passwd")});
  app().depot_selected_path = "Content/../../etc/passwd";
  driver().step();
  click("Preview", WidgetKind::Button);
  EXPECT_FALSE(app().preview_path_a);
  EXPECT_FALSE(app().artist_mode);
  EXPECT_EQ(errors(), 1u);
  app().notifications.items.clear();  // the queue folds a repeated text
  click("Open Folder", WidgetKind::Button);
  EXPECT_EQ(errors(), 1u);
  EXPECT_FALSE(fs::exists(rec_ / "explorer"));
  app().notifications.items.clear();

  app().depot_selected_path = "/Content/Art/hero.png";
  driver().step();
  click("Open Folder", WidgetKind::Button);
  // The started process writes its record in its own time, so the test waits for it. The path
  // follows "/select," in the same argument.
  EXPECT_EQ(vesk_testing::wait_record(rec_ / "explorer"),
            fmt::format("/select,{}\n", (root_ / "Content" / "Art" / "hero.png").string()));
  click("Preview", WidgetKind::Button);
  EXPECT_EQ(app().preview_path_a, (root_ / "Content" / "Art" / "hero.png").string());
  EXPECT_TRUE(app().artist_mode);
  EXPECT_EQ(app().artist_view_mode, 0);
  EXPECT_EQ(errors(), 0u);
}

TEST_F(HistoryDepotTest, WithoutAWorkspaceOnlyCopyPathWorks) {
  start(false);
  // The listing comes without a workspace too; what is missing is a local root to lock, preview or
  // open files under.
  depot({entry("a.txt")});
  app().depot_selected_path = "a.txt";
  driver().step();
  EXPECT_FALSE(has("Preview", WidgetKind::Button));
  EXPECT_FALSE(has("Open Folder", WidgetKind::Button));
  EXPECT_FALSE(has("Lock", WidgetKind::Button));
  EXPECT_TRUE(has("Copy Path", WidgetKind::Button));
}

TEST_F(HistoryDepotTest, TourOfTheHistoryAndAssetsPages) {
  start();
  std::vector<HistoryRow> log;
  for (std::uint64_t rev = 20; rev >= 1; --rev)
    log.push_back(revision(rev, rev % 2 ? "ana" : "bo", fmt::format("Change {}\ndetails", rev),
                           rev == 18 ? std::optional<std::uint64_t>(17) : std::nullopt,
                           1'700'000'000 - static_cast<std::int64_t>(rev) * 3600));
  history(log);
  diff({{"Art/a.png", "added", "", std::nullopt, 0, 0}, {"Docs/b.md", "modified", "", std::nullopt, 0, 0}});
  app().revision_diff_view = app().revision_diff_view.with_new_text("--- a/Docs/b.md\n+++ b/Docs/b.md\n-old\n+new\n");
  for (int i = 0; i < 3; ++i) driver().step();
  // The pictures are written for people to look at. The check is only that the writing succeeds;
  // no pixels are compared.
  EXPECT_TRUE(driver().write_cpu_frame_png(fs::path(VESK_TEST_BINARY_DIR) / "eng-tour-history.png"));

  depot({entry("Content/Art/hero.png", "file", 1024, "ana"), entry("Content/Audio", "dir"),
         entry("Content/Audio/theme.wav", "file", 4096), entry("readme.txt", "file", 512)});
  click("Expand All", WidgetKind::Button);
  app().depot_selected_path = "Content/Art/hero.png";
  for (int i = 0; i < 3; ++i) driver().step();
  EXPECT_TRUE(driver().write_cpu_frame_png(fs::path(VESK_TEST_BINARY_DIR) / "eng-tour-assets.png"));

  // An implicit folder, in Portuguese.
  app().portuguese = true;
  // Content/Art has no entry of its own in this listing either, and it is selected with a leading
  // slash.
  app().depot_selected_path = "/Content/Art";
  for (int i = 0; i < 3; ++i) driver().step();
  EXPECT_TRUE(has("PASTA", WidgetKind::Badge));
  EXPECT_TRUE(driver().write_cpu_frame_png(fs::path(VESK_TEST_BINARY_DIR) / "eng-tour-assets-folder-pt.png"));
}

}  // namespace eng_history_depot_test
}  // namespace vesk_client_ui::app
