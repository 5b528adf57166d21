// The branches page through the whole client: a ClientDriver with its tasks
// recorded, the commit graph delivered as its load would deliver it, and
// the user's clicks, keys and typing at the drawn widgets.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/client_driver.hpp"
#include "support/recording_bridge.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client_ui::app {
namespace branches_page_test {

namespace fs = std::filesystem;
using test_support::ClientDriver;
using test_support::DriverOptions;
using vesk_client::ops::BranchRecord;
using vesk_client::ops::CommitGraphView;
using vesk_client::ops::RevisionView;
using welmo_core::context::WidgetKind;

BranchRecord branch(std::string name, std::uint64_t head = 1) {
  BranchRecord b;
  b.name = std::move(name);
  b.head_rev = head;
  return b;
}

RevisionView revision(std::uint64_t rev, std::string branch_name = "trunk", std::string message = "Update") {
  RevisionView r;
  r.rev = rev;
  r.author = "ana";
  r.branch = std::move(branch_name);
  r.message = std::move(message);
  // Needs rev >= 1, as the subtraction is unsigned and would wrap at 0. Revision 1 gets parent 0.
  r.parent_revs = {rev - 1};
  // Appears in the graph row as "3f".
  r.changed_paths_count = 3;
  return r;
}

// trunk (current, default, r42), feature/a, locked (protected), art
// (protected, deletion allowed).
CommitGraphView studio_graph(std::size_t revisions = 3) {
  CommitGraphView g;
  g.current_branch = "trunk";
  // The order matters: tests index into it, lanes and cards follow it, and feature/a is the first
  // branch whose card offers Switch Branch and Delete.
  g.branches = {branch("trunk", 42), branch("feature/a", 40), branch("locked", 30), branch("art", 20)};
  g.branches[0].is_current = true;
  g.branches[0].is_default = true;
  g.branches[2].protection.protected_ = true;
  g.branches[3].protection.protected_ = true;
  g.branches[3].protection.allow_delete = true;
  // Newest first, ending at 2: three revisions give r4, r3, r2.
  for (std::size_t i = 0; i < revisions; ++i) g.revisions.push_back(revision(revisions - i + 1));
  return g;
}

// Tests call start, then usually show, then act on widgets and read the recorded tasks. Tasks are
// recorded and not run, so nothing finishes them: a click that makes the app busy leaves it so
// until the test calls end_busy.
class BranchesPageTest : public ::testing::Test {
 protected:
  // Brings the client to the branches page with no graph loaded. The page state is reset after the
  // first step and the status delivery, so whatever those left behind is gone, and the recordings
  // are cleared last so a test counts from zero.
  void start(bool workspace = true, std::uint32_t width = 1360) {
    fs::create_directories(root_);
    LaunchOptions launch;
    if (workspace) launch.workspace_root = root_.string();
    auto made = ClientDriver::make(home_.path(), std::move(launch), {},
                                   DriverOptions{.width = width, .height = 900, .record_tasks = true});
    ASSERT_TRUE(made.has_value()) << made.error();
    driver_ = std::move(*made);
    app().signed_in_override = true;
    driver().step();
    if (workspace) {
      commands::WorkspaceStatusView view;
      view.root = root_.string();
      view.branch_path = "trunk";
      // The status arrives as an event, the way a finished load would hand it over, and the event
      // owns the view.
      bridge().deliver(ui::event::StatusLoaded{std::make_unique<commands::WorkspaceStatusView>(std::move(view))});
    }
    app().page = 1;
    app().commit_graph.reset();
    app().trash_refs.clear();
    app().page_errors.clear();
    steps(2);
    bridge().clear();
  }
  // Replaces the graph and draws it. Clearing the bridge at the end also drops tasks recorded
  // before the call, so read those first.
  void show(CommitGraphView graph) {
    bridge().deliver(ui::event::CommitGraphLoaded{std::move(graph)});
    steps(2);
    bridge().clear();
  }
  void steps(int n) {
    for (int i = 0; i < n; ++i) driver().step();
  }
  ClientApp& app() { return driver_->app(); }
  ClientDriver& driver() { return *driver_; }
  test_support::RecordingBridge& bridge() { return *driver_->bridge(); }
  // With no kind given, a widget of any kind matches. The count and click helpers default to
  // buttons instead, so pass std::nullopt to reach other widgets.
  bool has(std::string_view name, std::optional<WidgetKind> kind = std::nullopt) {
    return driver_->find(name, kind) != nullptr;
  }
  std::size_t count(std::string_view name, std::optional<WidgetKind> kind = WidgetKind::Button) {
    return driver_->all(name, kind).size();
  }
  void click(std::string_view name, std::optional<WidgetKind> kind = WidgetKind::Button) {
    ASSERT_TRUE(driver_->click(name, kind)) << name;
    driver_->step();
  }
  // Replaces the whole text directly, without focus or keystrokes, so a test that presses Enter
  // has to click the field first.
  void type_name(std::string_view text) {
    app().branch_name_input.set_text(text);
    steps(2);
  }

  vesk_testing::TempDir home_{"vesk-branches"};
  // Initialised from home_, so it must stay declared after it. With driver_ last, the client is
  // destroyed before the directory object it works in. The space in the folder name goes through
  // every task's root argument.
  fs::path root_ = home_.path() / "Studio Project";
  std::unique_ptr<ClientDriver> driver_;
};

// ---- page states ----

TEST_F(BranchesPageTest, NoWorkspaceShowsItsCardAndNoGraphCards) {
  start(false);
  EXPECT_TRUE(has("branches_page_hdr"));
  EXPECT_TRUE(has("branches_no_ws"));
  EXPECT_TRUE(has("branch_actions_card"));
  EXPECT_FALSE(has("branches_not_loaded"));
  EXPECT_FALSE(has("branches_err_banner"));
  EXPECT_TRUE(driver().snapshot_has_text("Auto-Stash: ON"));
  EXPECT_FALSE(driver().click("Refresh Graph", WidgetKind::Button));  // disabled: absent from the tree
  EXPECT_TRUE(driver().snapshot_has_text("Open a workspace first to create branches"));
}

TEST_F(BranchesPageTest, NotLoadedErrorAndDismissal) {
  start();
  EXPECT_TRUE(has("branches_not_loaded"));
  click("Load Graph");
  EXPECT_EQ(bridge().submits("task_load_commit_graph"), 1u);

  bridge().clear();
  // Errors are keyed by page number, and 1 is this page. The banner takes the place of the
  // not-loaded card, which returns once the entry is erased.
  app().page_errors[1] = {"Graph failed", "The server refused", "", {}};
  steps(2);
  EXPECT_TRUE(has("branches_err_banner"));
  EXPECT_FALSE(has("branches_not_loaded"));
  app().page_errors.erase(1);
  steps(2);
  EXPECT_TRUE(has("branches_not_loaded"));

  // Searched among all kinds, since this widget need not be a button.
  click("Revision Log", std::nullopt);
  EXPECT_EQ(app().page, 2u);
}

TEST_F(BranchesPageTest, HeaderBadgesAndTrashWithoutAGraph) {
  start();
  // Same name twice, as a branch and as a tag, so only the id tells them apart. The click takes
  // the first match, hence t1 below.
  app().trash_refs = {{"t1", "branch", "art/old-rig", 812, "artist1", 0, 0},
                      {"t2", "tag", "art/old-rig", 700, "artist2", 0, 0}};
  steps(2);
  EXPECT_TRUE(has("client_trash_refs_card"));
  EXPECT_TRUE(driver().snapshot_has_text("art/old-rig (r812, by artist1)"));
  EXPECT_EQ(count("Restore"), 2u);
  click("Restore");
  const TaskRecord* restore = bridge().last("task_restore_trash_ref");
  ASSERT_NE(restore, nullptr);
  EXPECT_EQ(restore->arg("trash_id"), "t1");
  EXPECT_EQ(restore->arg("title"), "Restore Branch");
  EXPECT_EQ(restore->arg("root"), root_.string());
  ASSERT_TRUE(app().busy);
  steps(1);
  // Holds whether the button is gone or merely ignored while busy; what must not happen is a
  // second restore being submitted.
  EXPECT_FALSE(driver().click("Restore", WidgetKind::Button) && bridge().submits("task_restore_trash_ref") > 1);

  CommitGraphView empty;
  // The header takes the current name from this field and its counts from the lists, so it can
  // show trunk next to 0 branches.
  empty.current_branch = "trunk";
  app().end_busy();
  show(empty);
  EXPECT_TRUE(driver().snapshot_has_text("Current: trunk"));
  EXPECT_TRUE(driver().snapshot_has_text("0 branches \u00B7 0 tags"));
  click("Refresh Graph");
  EXPECT_EQ(bridge().submits("task_load_commit_graph"), 1u);
  // Unlike a restore, loading the graph does not make the app busy.
  EXPECT_FALSE(app().busy);
  EXPECT_TRUE(driver().snapshot_has_text("No commits match filter."));
  EXPECT_EQ(driver().frame_nodes_of_kind(WidgetKind::Canvas2D), 0u);
}

// ---- commit graph card ----

TEST_F(BranchesPageTest, RowLimitNoticeAndFilter) {
  start();
  CommitGraphView graph = studio_graph(0);
  // Stops at 1, so the unsigned counter never passes below zero. It gives 130 rows, newest first,
  // ten over the limit of 120.
  for (std::uint64_t rev = 130; rev >= 1; --rev) graph.revisions.push_back(revision(rev));
  show(graph);
  EXPECT_EQ(driver().frame_nodes_of_kind(WidgetKind::Canvas2D), 1u);  // the topology strip
  EXPECT_EQ(count("Diff"), 120u);
  EXPECT_TRUE(driver().snapshot_has_text("Showing 120 / 130 \u2014 use the search box above to filter older commits."));

  // Exactly at the limit: all 120 rows are drawn and the notice has to go.
  graph.revisions.resize(120);
  show(graph);
  EXPECT_EQ(count("Diff"), 120u);
  EXPECT_FALSE(driver().snapshot_has_text("Showing 120 / 120 \u2014 use the search box above to filter older commits."));

  CommitGraphView labels = studio_graph(0);
  // For the filter "R12": r12 matches in full, r120 by its start, and r7 through its message. r512
  // contains 12 but not "r12", so it is hidden.
  for (const std::uint64_t rev : {12u, 120u, 512u, 7u}) labels.revisions.push_back(revision(rev));
  labels.revisions[3].message = "Fix r12 lights";
  labels.revisions.push_back(revision(8, "trunk", "caf\u00E9"));
  show(labels);
  app().graph_filter_input.set_text("R12");
  steps(2);
  EXPECT_TRUE(has("r12", WidgetKind::Badge));
  EXPECT_TRUE(has("r120", WidgetKind::Badge));
  EXPECT_TRUE(has("r7", WidgetKind::Badge));
  EXPECT_FALSE(has("r512", WidgetKind::Badge));
  // The message holds the lower-case accented letter and is not found, so case is ignored for
  // ASCII letters only.
  app().graph_filter_input.set_text("CAF\u00C9");
  steps(2);
  EXPECT_FALSE(has("r8", WidgetKind::Badge));
  EXPECT_TRUE(driver().snapshot_has_text("No commits match filter."));
}

// Frames between keystrokes reuse the last filter pass; a new graph of the
// same length, or new text, filters again.
TEST_F(BranchesPageTest, FilterFollowsEachNewGraphAndText) {
  start();
  CommitGraphView graph = studio_graph(0);
  graph.revisions = {revision(5, "trunk", "Plain pass"), revision(4)};
  show(graph);
  app().graph_filter_input.set_text("rig");
  steps(2);
  EXPECT_TRUE(driver().snapshot_has_text("No commits match filter."));
  // The row count and the filter text both stay the same here. A filter pass remembered by those
  // two alone would keep r5 hidden.
  graph.revisions[0].message = "Rig pass";
  show(graph);
  EXPECT_TRUE(has("r5", WidgetKind::Badge));
  EXPECT_FALSE(has("r4", WidgetKind::Badge));
  app().graph_filter_input.set_text("");
  steps(2);
  EXPECT_TRUE(has("r4", WidgetKind::Badge));
}

TEST_F(BranchesPageTest, LaneGlyphsBadgesAndNoActionsWithoutWorkspace) {
  start();
  CommitGraphView graph = studio_graph(0);
  // Adds lanes 4 and 5 after the four of the studio graph.
  graph.branches.push_back(branch("b4"));
  graph.branches.push_back(branch("b5"));
  // The lane is the branch's place in the list: locked at 2 has two bars before its glyph, b5 at 5
  // has five. A revision whose branch is not in the list still gets its row, as the three Diff
  // buttons show.
  graph.revisions = {revision(9, "locked"), revision(8, "b5"), revision(7, "nowhere")};
  // The second parent makes r9 a merge, which is drawn with the triangle.
  graph.revisions[0].parent_revs = {7, 6};
  graph.revisions[0].branch_heads = {"locked"};
  graph.revisions[0].tags = {"v1.0"};
  show(graph);
  EXPECT_TRUE(driver().snapshot_has_text("\u2502 \u2502 \u25B2"));
  EXPECT_TRUE(driver().snapshot_has_text("\u2502 \u2502 \u2502 \u2502 \u2502 \u25C9"));
  EXPECT_TRUE(driver().snapshot_has_text("\u25CF"));
  EXPECT_TRUE(has("tag:v1.0", WidgetKind::Badge));
  // The revision carries no time, so a dash fills the middle part; either form of dash is
  // accepted.
  EXPECT_TRUE(driver().snapshot_has_text("ana \u00B7 \u2014 \u00B7 3f") || driver().snapshot_has_text("ana \u00B7 - \u00B7 3f"));
  EXPECT_EQ(count("Diff"), 3u);

  // Row actions depend on an open workspace, while the graph itself remains loaded.
  app().workspace_root.reset();
  steps(2);
  EXPECT_EQ(count("Diff"), 0u);
  EXPECT_EQ(count("Cherry-Pick"), 0u);
}

TEST_F(BranchesPageTest, DiffOpensTheLogAndCherryPickCancelClears) {
  start();
  CommitGraphView graph = studio_graph(0);
  graph.revisions = {revision(42)};
  show(graph);
  // One click does three things: it switches to the log page, selects the revision and submits the
  // diff.
  click("Diff");
  EXPECT_EQ(app().page, 2u);
  EXPECT_EQ(app().selected_revision, 42u);
  const TaskRecord* diff = bridge().last("task_revision_diff");
  ASSERT_NE(diff, nullptr);
  EXPECT_EQ(diff->arg("rev"), "42");
  ASSERT_FALSE(app().busy_labels.empty());
  EXPECT_EQ(app().busy_labels.back(), "Loading diff for r42...");

  // Nothing ends the recorded diff, and the click left this page, so both are put back by hand
  // before the next action.
  app().end_busy();
  app().page = 1;
  steps(2);
  bridge().clear();
  click("Cherry-Pick");
  // The click only stores the revision and opens the confirmation. Cancel has to clear both and
  // submit nothing, which the count at the end proves because the bridge was cleared just before.
  EXPECT_TRUE(app().confirm_cherry_pick_open);
  EXPECT_EQ(app().pending_cherry_pick_rev, 42u);
  steps(3);
  click("Cancel");
  steps(2);
  EXPECT_FALSE(app().pending_cherry_pick_rev.has_value());
  EXPECT_FALSE(app().confirm_cherry_pick_open);
  EXPECT_EQ(bridge().submits(), 0u);
}

TEST_F(BranchesPageTest, BusyDisablesRowAndCardActionsButNotCopy) {
  start();
  show(studio_graph());
  app().begin_busy_task();
  steps(2);
  bridge().clear();
  (void)driver().click("Diff", WidgetKind::Button);
  (void)driver().click("Switch Branch", WidgetKind::Button);
  (void)driver().click("Merge Here", WidgetKind::Button);
  steps(1);
  // The results of the three clicks are ignored on purpose, as a disabled button may not be found
  // at all. What counts is that no task was submitted and the page did not change.
  EXPECT_EQ(bridge().submits(), 0u);
  EXPECT_EQ(app().page, 1u);
  EXPECT_TRUE(driver().snapshot_has_text("Operation in progress..."));
  // Copying needs no task, so it stays available while busy.
  click("Copy Name");
  EXPECT_EQ(driver().clipboard(), "trunk");
}

// ---- new-branch form ----

TEST_F(BranchesPageTest, ChipsTrimAndCreateRecordsTheTask) {
  start();
  show(studio_graph());
  // A prefix chip strips every leading prefix before adding its own, so the doubled "feature/"
  // leaves hotfix/x and not hotfix/feature/x.
  type_name("feature/feature/x");
  click("hotfix/");
  EXPECT_EQ(app().branch_name_input.buffer.text(), "hotfix/x");

  type_name("  feature/rig  ");
  app().branch_description_input.set_text(" Rig pass ");
  steps(1);
  click("Create Branch");
  const TaskRecord* create = bridge().last("task_graph_create_branch");
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create->arg("name"), "feature/rig");
  // Only the name is trimmed; the description is sent exactly as typed.
  EXPECT_EQ(create->arg("description"), " Rig pass ");
  EXPECT_EQ(create->arg("title"), "Create Branch");
  EXPECT_EQ(create->arg("root"), root_.string());
  app().end_busy();
  steps(1);

  // The name typed earlier is still in the field, so the second button can be used without typing
  // again.
  app().portuguese = true;
  steps(2);
  click("Criar & Trocar");
  const TaskRecord* both = bridge().last("task_graph_switch_branch");
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(both->arg("name"), "feature/rig");
  EXPECT_EQ(both->arg("title"), "Criar Branch");
  EXPECT_EQ(both->arg("auto_stash"), "true");
  // Create and switch passes the auto-stash setting but no description, even though one is still
  // entered.
  EXPECT_FALSE(both->arg("description"));
}

TEST_F(BranchesPageTest, SpacesBlankNamesAndEnterRules) {
  start();
  show(studio_graph());
  // A space inside the name is an error and blocks Enter as well as the button. Spaces at the ends
  // are trimmed, as the create test shows.
  type_name("feature/new rig");
  EXPECT_TRUE(driver().snapshot_has_text("Branch name cannot contain spaces (use / or -)"));
  EXPECT_TRUE(driver().snapshot_has_text("Remove spaces from the branch name"));
  const auto fields = driver().of_kind(WidgetKind::TextInput);  // the name field comes first
  ASSERT_FALSE(fields.empty());
  driver().click_at(fields.front());
  driver().step();
  driver().key(welmo_core::keys::kEnter);
  steps(1);
  EXPECT_EQ(bridge().submits(), 0u);

  // Nothing but spaces counts as an empty name, so the hint asks for a name and the message about
  // spaces is gone.
  type_name("   ");
  EXPECT_TRUE(driver().snapshot_has_text("Enter a branch name above to enable Create Branch"));
  EXPECT_FALSE(driver().snapshot_has_text("Branch name cannot contain spaces (use / or -)"));

  type_name("feature/ok");
  // Enter follows the same busy rule as the button. The press is dropped and not kept for later:
  // after end_busy, one more press gives exactly one submit.
  app().begin_busy_task();
  steps(1);
  driver().key(welmo_core::keys::kEnter);
  steps(1);
  EXPECT_EQ(bridge().submits(), 0u);

  app().end_busy();
  steps(1);
  driver().key(welmo_core::keys::kEnter);
  steps(1);
  ASSERT_EQ(bridge().submits("task_graph_create_branch"), 1u);
  EXPECT_EQ(bridge().last("task_graph_create_branch")->arg("name"), "feature/ok");
}

TEST_F(BranchesPageTest, TagFormTitlesFollowTheLanguage) {
  start();
  show(studio_graph());
  // Opened through its flag, because the tag form sits in this collapsible section.
  app().branch_adv_opts_open = true;
  app().tag_name_input.set_text("  v2.0.0 ");
  steps(12);  // the section's opening settles
  click("Create Tag");
  const TaskRecord* tag = bridge().last("task_create_tag");
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->arg("name"), "v2.0.0");
  EXPECT_EQ(tag->arg("title"), "Create Tag");
  app().end_busy();
  app().portuguese = true;
  steps(2);
  click("Criar Tag");
  EXPECT_EQ(bridge().last("task_create_tag")->arg("title"), "Criar Tag");
}

// ---- branch cards ----

TEST_F(BranchesPageTest, CardsSwitchDeleteAndCopy) {
  start();
  show(studio_graph());
  EXPECT_TRUE(has("CURRENT", WidgetKind::Badge));
  EXPECT_TRUE(driver().snapshot_has_text("Default studio integration branch"));
  EXPECT_TRUE(driver().snapshot_has_text("Active feature branch"));
  EXPECT_TRUE(has("PROTECTED", WidgetKind::Badge));
  // One for each branch except the current one.
  EXPECT_EQ(count("Switch Branch"), 3u);
  EXPECT_EQ(count("Delete"), 2u);  // feature/a and art; not trunk (default) nor locked

  // The first match is feature/a, as trunk's card has no such button.
  click("Switch Branch");
  const TaskRecord* sw = bridge().last("task_graph_switch_branch_row");
  ASSERT_NE(sw, nullptr);
  EXPECT_EQ(sw->arg("branch"), "feature/a");
  EXPECT_EQ(sw->arg("title"), "Switch");
  app().end_busy();
  app().portuguese = true;
  steps(2);
  click("Trocar", WidgetKind::Button);
  // The task title follows the language when the click happens, and is not a plain translation of
  // "Switch".
  EXPECT_EQ(bridge().last("task_graph_switch_branch_row")->arg("title"), "Trocar Branch");
  app().end_busy();
  app().portuguese = false;
  steps(2);

  click("Delete");
  EXPECT_EQ(app().pending_trash_branch, "feature/a");
  EXPECT_TRUE(app().confirm_trash_branch_open);
  // Delete only opens a confirmation. It is closed by hand, with its pending branch, so it cannot
  // get in the way of the next clicks.
  app().confirm_trash_branch_open = false;
  app().pending_trash_branch.reset();
  steps(2);

  click("Copy");
  steps(1);
  // The first button named exactly "Copy" belongs to feature/a; the current branch is copied by
  // "Copy Name".
  EXPECT_EQ(driver().clipboard(), "feature/a");
  EXPECT_TRUE(driver().snapshot_has_text("Branch Copied"));

  click("Merge Here");
  // The button asks for a preview of the merge first and does not submit the merge itself.
  const TaskRecord* merge = bridge().last("task_merge_preview");
  ASSERT_NE(merge, nullptr);
  EXPECT_EQ(merge->arg("branch"), "feature/a");
}

struct WidthCase {
  std::uint32_t width;
  bool wide;
};

// Reuses the page fixture's helpers and adds the viewport width as the test parameter.
class BranchesWidthTest : public BranchesPageTest, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(BranchesWidthTest, BasePillAndDescriptionPlace) {
  start(true, GetParam().width);
  EXPECT_EQ(has("v2_base_ref_pill"), GetParam().wide);
  if (GetParam().wide) {
    // With no graph loaded the pill falls back to "main"; a loaded graph replaces it with the
    // current branch and its head.
    EXPECT_TRUE(driver().snapshot_has_text("main"));
  }
  CommitGraphView graph = studio_graph();
  show(graph);
  EXPECT_EQ(driver().snapshot_has_text("trunk (r42)"), GetParam().wide);
  app().branch_adv_opts_open = true;
  steps(12);
  EXPECT_EQ(has("Description (optional)", WidgetKind::Label), GetParam().wide);
  // Wide and narrow layouts use different labels for the same input. The narrow one contains the
  // wide one's text, so these checks rely on has matching whole names.
  EXPECT_EQ(has("Branch Description (optional)", WidgetKind::Label), !GetParam().wide);
  // Only the flag is cleared; current_branch still says trunk. The pill keeps the name but finds
  // no flagged branch to take a head from, so it shows r0.
  graph.branches[0].is_current = false;
  show(graph);
  EXPECT_EQ(driver().snapshot_has_text("trunk (r0)"), GetParam().wide);
}

// The two sides of the breakpoint: 960 is the first wide width.
INSTANTIATE_TEST_SUITE_P(Viewports, BranchesWidthTest, ::testing::Values(WidthCase{959, false}, WidthCase{960, true}));

TEST_F(BranchesPageTest, TourFrame) {
  start();
  CommitGraphView graph = studio_graph(0);
  graph.branches.push_back(branch("fx/water", 11));
  for (std::uint64_t rev = 14; rev >= 1; --rev) {
    // Spreads the revisions over the five branches by remainder: r14 goes to index 4, fx/water,
    // and r10 to index 0, trunk.
    RevisionView r = revision(rev, graph.branches[rev % graph.branches.size()].name, fmt::format("Change {}", rev));
    // Every fifth revision carries a head label; with five branches these are r10 and r5, both on
    // trunk.
    if (rev % 5 == 0) r.branch_heads = {r.branch};
    graph.revisions.push_back(std::move(r));
  }
  // Index 0 is r14, the newest, so this has to follow the loop that fills the list.
  graph.revisions[0].tags = {"v1.4"};
  app().trash_refs = {{"t1", "branch", "art/old-rig", 812, "artist1", 0, 0}};
  show(graph);
  steps(3);
  // Only the writing of the picture is checked. Its pixels are not compared, so a change in looks
  // does not fail here.
  EXPECT_TRUE(driver().write_cpu_frame_png(fs::path(VESK_TEST_BINARY_DIR) / "branches-tour.png"));
}

}  // namespace branches_page_test
}  // namespace vesk_client_ui::app
