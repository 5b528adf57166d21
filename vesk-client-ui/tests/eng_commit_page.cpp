// The commit composer, the start page, the status strip and the
// post-checkout banner through the whole client: a ClientDriver with its
// tasks recorded, the status delivered as the status task would, and the
// user's clicks and keys at the drawn widgets.

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/client_driver.hpp"
#include "support/recording_bridge.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/engineering/cards.hpp"
#include "vesk-testing/png_writer.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "welmo-core/keys.hpp"

namespace vesk_client_ui::app {
namespace eng_commit_page_test {

namespace fs = std::filesystem;
using test_support::ClientDriver;
using test_support::DriverOptions;
using vesk_client::workspace::StatusRow;
using welmo_core::context::WidgetKind;

// Builds a bare status row: path, status and the "default" changelist are set, and the other
// fields keep their defaults. The tests pass statuses as plain text, such as "modified", "added"
// or "untracked".
StatusRow change(std::string path, std::string status) {
  StatusRow row;
  row.path = std::move(path);
  row.status = std::move(status);
  row.changelist_id = "default";
  return row;
}

// Gives a recorded task's argument as text, and a marker in place of a failure: "<no task>" for a
// null record, "<absent>" for a key the task was sent without. A failed EXPECT_EQ thus prints
// which of the two it was. The first entry with the key wins.
std::string arg(const TaskRecord* record, std::string_view key) {
  if (record == nullptr) return "<no task>";
  for (const auto& [k, v] : record->args)
    if (k == key) return v;
  return "<absent>";
}

class EngCommitPageTest : public ::testing::Test {
 protected:
  // Starts a fresh client on root_, or on the start page when `workspace` is false. It can be
  // called again within a test: the folders stay and only the client is replaced. It returns void
  // because the ASSERT macros need that.
  void start(bool workspace = true) {
    fs::create_directories(root_);
    driver_.reset();  // one client at a time: each holds the environment
    LaunchOptions launch;
    if (workspace) launch.workspace_root = root_.string();
    auto made = ClientDriver::make(home_.path(), std::move(launch), {},
                                   DriverOptions{.width = 1360, .height = 900, .record_tasks = true});
    ASSERT_TRUE(made.has_value()) << made.error();
    driver_ = std::move(*made);
    // Set before the first frame, so that the step below already draws the signed-in pages.
    app().signed_in_override = true;
    driver().step();
    // Drops the tasks recorded while the client started, so that a test's counts begin at zero.
    bridge().clear();
  }
  // Puts the client on a given status without a scan, by delivering the event that carries a
  // finished view. Branch "main" and revision 7 are fixed here, and the strip test expects them as
  // "main" and "r7". Needs start() first.
  void load(std::vector<StatusRow> rows, std::map<std::string, std::string> changelists = {}) {
    commands::WorkspaceStatusView view;
    view.root = root_.string();
    view.branch_path = "main";
    view.base_rev = 7;
    view.changes = std::move(rows);
    view.changelists = std::move(changelists);
    // The event owns the view through its unique_ptr, so the view is moved in and must not be used
    // afterwards.
    bridge().deliver(ui::event::StatusLoaded{std::make_unique<commands::WorkspaceStatusView>(std::move(view))});
    driver().step();
    driver().step();
    // Forgets whatever the new status made the client submit, which leaves only the tasks of the
    // clicks and keys that follow.
    bridge().clear();
  }
  ClientApp& app() { return driver_->app(); }
  ClientDriver& driver() { return *driver_; }
  test_support::RecordingBridge& bridge() { return *driver_->bridge(); }
  // Looks in the frame drawn last, so a test that changes the app's state directly must step
  // before it asks. Without a kind, the name alone decides.
  bool has(std::string_view name, std::optional<WidgetKind> kind = std::nullopt) {
    return driver_->find(name, kind) != nullptr;
  }
  std::size_t count(std::string_view name, std::optional<WidgetKind> kind = std::nullopt) {
    return driver_->all(name, kind).size();
  }
  // Clicks, then draws one more frame so that the next look sees the result. A name that isn't
  // drawn fails here, but the ASSERT leaves only this helper and the test's next lines still run.
  void click(std::string_view name, std::optional<WidgetKind> kind = std::nullopt) {
    ASSERT_TRUE(driver_->click(name, kind)) << name;
    driver_->step();
  }
  // Frames until the named button stays put: the hero's artwork arrives
  // over the first frames and moves what is under it.
  void settle(std::string_view name) {
    // Two sightings must have exactly the same rectangle, and an empty `last` equals none, so at
    // least two frames are drawn. With tops of 400, 380 and 380 it returns on the third. After 20
    // frames it gives up without failing, and the click that follows reports a button that is
    // absent.
    std::optional<std::array<float, 4>> last;
    for (int i = 0; i < 20; ++i) {
      driver_->step();
      const auto* node = driver_->find(name, WidgetKind::Button);
      if (node != nullptr && last == node->rect) return;
      if (node != nullptr) last = node->rect;
    }
  }
  // Sends the key without drawing a frame; a test that needs the redrawn state steps by itself.
  void ctrl_enter() { driver_->key(welmo_core::keys::kEnter, welmo_core::keys::Modifiers{1, 0, 0, 0}); }
  // Returns the whole text of the first notification that contains `text`, so that a test can look
  // at the rest of it too, or nullopt when there is none.
  std::optional<std::string> toast_with(std::string_view text) const {
    for (const auto& toast : driver_->app().notifications.items)
      if (toast.text.find(text) != std::string::npos) return toast.text;
    return std::nullopt;
  }
  void save_png(const std::string& name) {
    const auto pixels = driver_->cpu_pixels();
    ASSERT_TRUE(pixels.has_value());
    const auto [w, h] = driver_->cpu_extent();
    using namespace vesk_testing::png_writer;
    // The pixels are 8-bit RGBA, which is PNG colour type 6, so a row is w * 4 bytes. That stride
    // must agree with the header or the picture comes out skewed.
    const Buffer file = png({ihdr(w, h, 8, 6), chunk("IDAT", zlib(unfiltered_scanlines(*pixels, w * 4))), iend()});
    std::ofstream(fs::path(VESK_TEST_BINARY_DIR) / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  // Switches the theme in the running client. The cached theme has to go with the id, or the
  // frames drawn next could still use the old colours.
  void theme(std::string id) {
    app().appearance.prefs.theme_id = std::move(id);
    app().appearance.theme_cache.reset();
    driver().step();
    driver().step();
  }

  // The order of these members matters: root_ is built from home_, and driver_ comes last so that
  // the client is destroyed before the folder it runs in.
  vesk_testing::TempDir home_{"vesk-eng-commit"};
  fs::path root_ = home_.path() / "GameA";
  std::unique_ptr<ClientDriver> driver_;
};

// ---- the composer's actions ----

TEST_F(EngCommitPageTest, CommitSendsTheCheckedPathsAndEmptiesTheSet) {
  start();
  load({change("a.txt", "modified"), change("b.txt", "modified"), change("c.txt", "modified")});
  EXPECT_TRUE(has("3 ready", WidgetKind::Badge));
  EXPECT_TRUE(driver().snapshot_has_text("Type a commit message above to enable Commit"));
  // Two of the three changes are checked, leaving out the middle one, so the test can tell the
  // checked set from the full list.
  app().commit_selection = {"a.txt", "c.txt"};
  app().commit_message_input.set_text("fix the door");
  driver().step();
  EXPECT_TRUE(driver().snapshot_has_text("12 characters"));
  click("Submit (2 selected)", WidgetKind::Button);
  ASSERT_EQ(bridge().submits("task_commit"), 1u);
  // The paths travel as one argument, joined by line breaks in the set's sorted order.
  EXPECT_EQ(arg(bridge().last("task_commit"), "paths"), "a.txt\nc.txt");
  EXPECT_EQ(arg(bridge().last("task_commit"), "message"), "fix the door");
  // The set is emptied when the task is submitted; no result has been delivered at this point.
  EXPECT_TRUE(app().commit_selection.empty());
}

TEST_F(EngCommitPageTest, ShelveWithABlankMessageIsAWipShelfAndKeepsTheSet) {
  start();
  load({change("a.txt", "modified"), change("b.txt", "modified")});
  app().commit_selection = {"b.txt"};
  // Three spaces count as three characters in the counter but as no message at all for the shelf,
  // which then gets its stock description.
  app().commit_message_input.set_text("   ");
  driver().step();
  EXPECT_TRUE(driver().snapshot_has_text("3 characters"));
  click("Shelve", WidgetKind::Button);
  const TaskRecord* shelf = bridge().last("task_shelve_changes");
  EXPECT_EQ(arg(shelf, "description"), "WIP shelf");
  EXPECT_EQ(arg(shelf, "paths"), "b.txt");
  EXPECT_EQ(arg(shelf, "keep_local_edits"), "true");
  // The local edits stay after a shelf, and so do the checked paths and the typed text, unlike
  // after a commit.
  EXPECT_EQ(app().commit_selection, (std::set<std::string>{"b.txt"}));
  EXPECT_EQ(app().commit_message_input.buffer.text(), "   ");
}

TEST_F(EngCommitPageTest, AddAllNewFilesSendsTheUntrackedPathsUnderItsBusyLabel) {
  start();
  load({change("n1.png", "untracked"), change("n2.png", "untracked"), change("n3.png", "untracked"),
        change("n4.png", "untracked")});
  EXPECT_TRUE(has("4 new", WidgetKind::Badge));
  EXPECT_TRUE(driver().snapshot_has_text(
      "4 new untracked file(s) detected — click 'Add All New' (or select a file and click 'Add') before committing"));
  click("Add All New Files (4)", WidgetKind::Button);
  EXPECT_EQ(arg(bridge().last("task_commit_page_add_files"), "paths"), "n1.png\nn2.png\nn3.png\nn4.png");
  ASSERT_FALSE(app().busy_labels.empty());
  EXPECT_EQ(app().busy_labels.back(), "Adding 4 new file(s)...");
}

TEST_F(EngCommitPageTest, ChangelistChipsAndTheTwoRequests) {
  start();
  // Five changelists, of which only the first three get a chip between "All" and "+ New CL".
  load({change("a.txt", "modified")}, {{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}, {"e", "E"}});
  for (const char* chip : {"All", "a", "b", "c", "+ New CL"}) EXPECT_TRUE(has(chip, WidgetKind::Button)) << chip;
  EXPECT_FALSE(has("d", WidgetKind::Button));
  click("b", WidgetKind::Button);
  EXPECT_EQ(app().selected_changelist, "b");
  // Selecting a changelist beyond the first three doesn't bring its chip into the row. "All" then
  // clears the selection to nullopt.
  app().selected_changelist = "e";
  driver().step();
  EXPECT_FALSE(has("e", WidgetKind::Button));
  click("All", WidgetKind::Button);
  EXPECT_FALSE(app().selected_changelist);
  click("+ New CL", WidgetKind::Button);
  EXPECT_TRUE(app().new_changelist_modal_open);
  // The dialog is closed and a frame drawn before the next click, so that "Revert All" is reached
  // on the page itself.
  app().new_changelist_modal_open = false;
  driver().step();
  click("Revert All", WidgetKind::Button);
  // The button only opens the confirmation.
  EXPECT_TRUE(app().confirm_revert_all_open);
}

TEST_F(EngCommitPageTest, TemplatesFirstFourInRowsOfTwo) {
  start();
  load({change("a.txt", "modified")});
  app().client_prefs.commit_templates.clear();
  for (int i = 1; i <= 6; ++i)
    app().client_prefs.commit_templates.push_back({fmt::format("T{}", i), fmt::format("body {}", i)});
  driver().step();
  for (const char* t : {"T1", "T2", "T3", "T4"}) EXPECT_TRUE(has(t, WidgetKind::Button)) << t;
  EXPECT_FALSE(has("T5", WidgetKind::Button));
  // Top edge of a button in the last frame. It dereferences the result of find unchecked, so the
  // button's presence has to be established first, as the has() checks do.
  const auto top = [&](std::string_view name) { return driver().find(name, WidgetKind::Button)->rect[1]; };
  EXPECT_EQ(top("T1"), top("T2"));
  EXPECT_EQ(top("T3"), top("T4"));
  EXPECT_GT(top("T3"), top("T1"));
  click("T2", WidgetKind::Button);
  EXPECT_EQ(app().commit_message_input.buffer.text(), "body 2");

  // The same body again leaves the text, its history and the cursor.
  app().commit_message_input.buffer.set_cursor(2, false);
  // Read after the cursor is moved to 2, so an equal revision later means that the second click
  // made no edit.
  const auto revision = app().commit_message_input.buffer.revision();
  click("T2", WidgetKind::Button);
  EXPECT_EQ(app().commit_message_input.buffer.text(), "body 2");
  EXPECT_EQ(app().commit_message_input.buffer.cursor(), 2u);
  EXPECT_EQ(app().commit_message_input.buffer.revision(), revision);

  // With three templates the second row holds T3 alone: T1 and T2 still share a top, and T3 lies
  // below them.
  app().client_prefs.commit_templates.resize(3);
  driver().step();
  ASSERT_TRUE(has("T3", WidgetKind::Button));
  EXPECT_FALSE(has("T4", WidgetKind::Button));
  EXPECT_EQ(top("T1"), top("T2"));
  EXPECT_GT(top("T3"), top("T1"));
}

// In the composer's narrow column the default templates' names and a long
// disabled reason stay inside it: a second name moves under the first and
// the reason breaks into lines.
TEST_F(EngCommitPageTest, LongTemplateNamesAndTheReasonStayInsideTheComposer) {
  start();
  load({});
  driver().step();
  // The message field is the left-most text input; its well (6 px around
  // it) spans the column.
  std::optional<std::array<float, 4>> field;
  for (const auto& node : driver().of_kind(WidgetKind::TextInput))
    if (!field || node.rect[0] < (*field)[0]) field = node.rect;
  ASSERT_TRUE(field.has_value());
  // Left edge plus width plus the well's 6 px: a field at 20 that is 300 wide gives 326. The
  // checks below allow half a pixel for rounding.
  const float right = (*field)[0] + (*field)[2] + 6.0f;
  ASSERT_FALSE(app().client_prefs.commit_templates.empty());
  for (const auto& t : app().client_prefs.commit_templates) {
    const auto* button = driver().find(t.name, WidgetKind::Button);
    if (button == nullptr) continue;  // past the first four
    EXPECT_LE(button->rect[0] + button->rect[2], right + 0.5f) << t.name;
  }
  // The expected text comes from the function that decides the reason, so the test holds no copy
  // of the wording.
  const std::optional<std::string> reason = ui::engineering::commit_page_reason(app());
  ASSERT_TRUE(reason.has_value());
  const auto* hint = driver().find(*reason);
  ASSERT_NE(hint, nullptr) << *reason;
  EXPECT_LE(hint->rect[0] + hint->rect[2], right + 0.5f);
  EXPECT_GT(hint->rect[3], 20.0f) << "one line would not fit";
}

// Ctrl+Enter commits only what the Commit button would: a second press while
// the first commit runs must not commit every pending change.
TEST_F(EngCommitPageTest, CtrlEnterAsksTheCommitReasonFirst) {
  start();
  load({change("a.txt", "modified"), change("b.txt", "modified")});
  ctrl_enter();
  EXPECT_EQ(bridge().submits("task_commit"), 0u) << "a blank message is a reason";

  // One of two changes is checked. The first commit empties this set, so a second one would no
  // longer be limited to a.txt.
  app().commit_selection = {"a.txt"};
  app().commit_message_input.set_text("first");
  driver().step();
  ctrl_enter();
  ASSERT_EQ(bridge().submits("task_commit"), 1u);
  EXPECT_EQ(arg(bridge().last("task_commit"), "paths"), "a.txt");
  driver().step();
  ASSERT_TRUE(app().busy);
  ctrl_enter();
  EXPECT_EQ(bridge().submits("task_commit"), 1u) << "busy: no second commit of everything";
  app().run_palette_command("commit");
  EXPECT_EQ(bridge().submits("task_commit"), 1u) << "the palette's commit asks the same rule";
}

// ---- the start page ----

TEST_F(EngCommitPageTest, StartPageListsSixMarksMissingAndHides) {
  start(false);
  std::vector<std::string> roots;
  for (int i = 0; i < 9; ++i) {
    const fs::path dir = home_.path() / fmt::format("Game{}", i);
    fs::create_directories(dir);
    roots.push_back(dir.string());
  }
  // Nine folders that exist, of which the page lists the first six, Game0 to Game5.
  app().mounted_roots = roots;
  driver().step();
  EXPECT_TRUE(has("Game5"));
  EXPECT_FALSE(has("Game6"));
  EXPECT_EQ(count("Open", WidgetKind::Button), 6u);

  // The folder is empty, so remove can delete it. The same list is then delivered as an event, and
  // Game1 shows as missing.
  fs::remove(home_.path() / "Game1");
  bridge().deliver(ui::event::MountedWorkspacesLoaded{roots});
  driver().step();
  driver().step();
  EXPECT_TRUE(has("Missing", WidgetKind::Badge));
  EXPECT_EQ(count("Missing", WidgetKind::Badge), 1u);
  // The missing row's Open and Folder are disabled; its Copy and × stay.
  EXPECT_EQ(count("Open", WidgetKind::Button), 5u);
  EXPECT_EQ(count("Folder", WidgetKind::Button), 5u);
  EXPECT_EQ(count("Copy", WidgetKind::Button), 6u);
  EXPECT_EQ(count("×", WidgetKind::Button), 6u);

  // Windows-form texts, an unknown folder (present) and a doubled entry.
  app().mounted_roots = {"C:\\Work\\GameA", "D:\\", "C:\\Work\\GameA"};
  // With no entry for a path, the page takes the folder as present, so these Windows paths get no
  // "Missing" badge on any platform.
  app().recent_is_dir.clear();
  driver().step();
  EXPECT_EQ(count("GameA"), 2u);
  EXPECT_TRUE(has("D:\\"));
  EXPECT_FALSE(has("Missing", WidgetKind::Badge));
  click("×", WidgetKind::Button);
  EXPECT_EQ(app().mounted_roots, (std::vector<std::string>{"D:\\"}));
}

TEST_F(EngCommitPageTest, StartPageCopyCutsTheNotificationNotTheClipboard) {
  start(false);
  // One slash and 74 letters make 75 characters, five more than the notification shows before its
  // ellipsis.
  const std::string path = "/" + std::string(74, 'p');
  ASSERT_EQ(path.size(), 75u);
  app().mounted_roots = {path};
  settle("Copy");
  // While the clipboard is busy the copy fails, and no "Copied" notification may appear.
  driver().display().set_clipboard_busy(true);
  click("Copy", WidgetKind::Button);
  EXPECT_FALSE(toast_with("Copied")) << "nothing was copied";
  driver().display().set_clipboard_busy(false);
  ASSERT_EQ(count("Copy", WidgetKind::Button), 1u);
  click("Copy", WidgetKind::Button);
  EXPECT_EQ(driver().clipboard(), path);
  const auto toast = toast_with(path.substr(0, 70) + "…");
  ASSERT_TRUE(toast.has_value());
  EXPECT_EQ(toast->find(path), std::string::npos) << "the body is cut at 70";
}

TEST_F(EngCommitPageTest, StartPageCardsOpenTheirModals) {
  start(false);
  settle("Clone / Checkout...");
  click("Clone / Checkout...", WidgetKind::Button);
  EXPECT_TRUE(app().checkout_modal_open);
  app().checkout_modal_open = false;
  driver().step();
  click("Join via Invite Link...", WidgetKind::Button);
  EXPECT_TRUE(app().invite_modal_open);
}

TEST_F(EngCommitPageTest, HeroIllustrationExceptUnderDarkHighContrast) {
  start(false);
  settle("Clone / Checkout...");
  // Counts the custom-drawn nodes with the illustration present; the two themes below are measured
  // against this number.
  const std::size_t with_art = driver().frame_nodes_of_kind(WidgetKind::Custom);
  theme("high-contrast");
  EXPECT_EQ(driver().frame_nodes_of_kind(WidgetKind::Custom) + 1, with_art) << "the illustration alone goes";
  theme("high-contrast-light");
  EXPECT_EQ(driver().frame_nodes_of_kind(WidgetKind::Custom), with_art);
}

// ---- strip and banner ----

TEST_F(EngCommitPageTest, StripShowsRevisionBranchAndTreeCounts) {
  start();
  load({});
  EXPECT_TRUE(has("r7", WidgetKind::Badge));
  EXPECT_TRUE(has("main", WidgetKind::Badge));
  EXPECT_TRUE(has("Working tree clean"));
  // One modified and one untracked file: the untracked one is counted under "?", not under "A".
  load({change("a.txt", "modified"), change("n.png", "untracked")});
  EXPECT_TRUE(has("1M · 0A · 0D · 1?"));
}

TEST_F(EngCommitPageTest, PostCheckoutBannerOpenFailsLoudlyAndDismisses) {
  start();
  load({change("a.txt", "modified")});
  const std::string gone = (home_.path() / "gone").string();
  // The pair is the folder and a message. An empty message makes the banner name the folder, while
  // a filled one, as at the end of this test, is shown instead.
  app().last_checkout = std::pair<std::string, std::string>{gone, ""};
  driver().step();
  EXPECT_TRUE(has(fmt::format("Workspace checked out to: {}", gone)));
  click("Open Folder", WidgetKind::Button);
  EXPECT_TRUE(toast_with("Path does not exist"));
  // A failed open leaves the banner up; only the × takes it away.
  EXPECT_TRUE(app().last_checkout);
  click("×", WidgetKind::Button);
  EXPECT_FALSE(app().last_checkout);
  EXPECT_FALSE(has("ws_post_checkout_banner"));
  app().last_checkout = std::pair<std::string, std::string>{root_.string(), "Checked out r9"};
  driver().step();
  EXPECT_TRUE(has("Checked out r9"));
}

// ---- frames ----

TEST_F(EngCommitPageTest, FramesOfTheComposerAndTheStartPage) {
  // Draws the two pages in a dark and a light theme and saves the pictures. Apart from the
  // helpers' own checks nothing is asserted about their look.
  start();
  app().client_prefs.commit_templates = {{"Fix", "fix: "}, {"Art", "art: "}, {"Docs", "docs: "}};
  load({change("Art/a.png", "modified"), change("Art/b.png", "added"), change("n.png", "untracked")},
       {{"art", "Art"}});
  // A summary and a body: the box grows to the lines, the long one wraps.
  app().commit_message_input.set_text(
      "Tune the rock textures\n\nSharper normals on the cliff set; the moss tint follows the new palette of the "
      "valley level.");
  driver().step();
  driver().step();
  save_png("eng_commit_page_dark.png");
  theme("polar-light");
  save_png("eng_commit_page_light.png");

  start(false);
  // The first folder exists and the second was not created.
  app().mounted_roots = {root_.string(), (home_.path() / "Elsewhere").string()};
  driver().step();
  save_png("eng_start_page_dark.png");
  theme("polar-light");
  save_png("eng_start_page_light.png");
}

}  // namespace eng_commit_page_test
}  // namespace vesk_client_ui::app
