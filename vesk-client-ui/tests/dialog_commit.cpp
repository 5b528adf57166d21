// The commit page: the quick tags, the shortcut, the pending list, the text
// sizes, and a commit from the dialog against the reference server.

#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dialog_page_fixture.hpp"
#include "support/checkout_fixture.hpp"
#include "vesk-client-ui/ui/context_dialog/pages.hpp"
#include "vesk-welmo-common/studio/theme.hpp"
#include "welmo-core/frame_start.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/tone.hpp"

namespace vesk_client_ui::app {
namespace dialog_commit_test {

using dialog_page_fixture::DialogPageTest;
using dialog_page_fixture::mods;
using welmo_core::context::WidgetKind;

// Tests the commit page in three settings that share this builder of pending entries or the same
// page code. Most tests run a dialog whose tasks are held by the bridge: they set the message or
// deliver a StatusLoaded event, step, then click or press keys and count the commits submitted.
// The look tests draw the page once in a widget harness and read font sizes and badge colours from
// its nodes. The last test lets real tasks run against a server, so it waits on conditions instead
// of counting frames.
commands::WorkspaceStatusView status_with(std::size_t entries) {
  commands::WorkspaceStatusView view;
  view.branch_path = "main";
  for (std::size_t i = 0; i < entries; ++i) {
    vesk_client::workspace::StatusRow row;
    // Three padded digits keep the names predictable: entry 59 is "Art/file_059.psd", which the
    // test of the list's limit relies on.
    row.path = fmt::format("Art/file_{:03}.psd", i);
    row.status = "modified";
    view.changes.push_back(std::move(row));
  }
  return view;
}

class CommitPageTest : public DialogPageTest {
 protected:
  void give_status(std::size_t entries) {
    // Hands the page a status the way a finished scan would; the event owns the view, and the step
    // after it draws the new list.
    bridge().deliver(ui::event::StatusLoaded{std::make_unique<commands::WorkspaceStatusView>(status_with(entries))});
    driver().step();
  }
};

TEST_F(CommitPageTest, TagButtonsAppendToTheMessageInTheirOwnScopes) {
  start("commit", {}, workspace());
  ASSERT_TRUE(driver().click("#Art", WidgetKind::Button));
  // The second click has to find its button in a frame drawn after the first tag was added.
  driver().step();
  ASSERT_TRUE(driver().click("#Fix", WidgetKind::Button));
  driver().step();
  // Each tag brings its own trailing space, so "#Art " and "#Fix " make 5 + 5 = 10 characters, the
  // number the counter shows.
  EXPECT_EQ(app().commit_message_input.buffer.text(), "#Art #Fix ");
  EXPECT_TRUE(has("10 chars", WidgetKind::Label));
  for (const char* tag : {"#Art", "#Fix", "#VFX", "#AssetUpdate", "#Code"}) EXPECT_TRUE(has(tag, WidgetKind::Button));
}

TEST_F(CommitPageTest, ThePagesOwnCloseClosesTheWindow) {
  start("commit", {}, workspace());
  // The same name appears twice, so a click by name would be ambiguous; the nodes come in order
  // with the header's first and the page's second.
  const auto closes = driver().all("Close", WidgetKind::Button);
  ASSERT_EQ(closes.size(), 2u) << "the header's and the page's";
  driver().click_at(closes[1]);
  bool close = false;
  // Other requests may stand in the same report, so the whole list is searched for the close.
  for (const auto& request : driver().report().requests) close |= request.kind == welmo_core::frame_start::kRequestClose;
  EXPECT_TRUE(close);
  EXPECT_EQ(bridge().submits("task_commit"), 0u);
}

TEST_F(CommitPageTest, CtrlEnterCommitsOnceOnlyWithCtrlAloneAndNoReason) {
  const std::string root = workspace();
  // The modifiers are given as Ctrl, Shift, Alt. Only Ctrl with neither of the others may commit,
  // from the main Enter key or the keypad's.
  const struct {
    const char* what;
    welmo_core::keys::Modifiers mods;
    bool keypad;
    std::size_t commits;
  } cases[] = {
      {"Ctrl+Enter", mods(true), false, 1},
      {"Ctrl+KeypadEnter", mods(true), true, 1},
      {"Enter", mods(false), false, 0},
      {"Ctrl+Shift+Enter", mods(true, true), false, 0},
      {"Alt+Enter", mods(false, false, true), false, 0},
      {"Ctrl+Alt+Enter", mods(true, false, true), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh page for each case: a commit leaves the last one busy, which would block the
    // shortcut in the next.
    start("commit", {}, root);
    app().commit_message_input.set_text("  Fix crash ");
    driver().step();
    // Makes the cases with no commit mean something: the button is enabled, so only the key
    // combination can be what holds the commit back.
    ASSERT_TRUE(enabled("Commit Changes"));
    enter(c.mods, c.keypad);
    // One more frame after the key, so a commit sent twice would show up in the count.
    driver().step();
    ASSERT_EQ(bridge().submits("task_commit"), c.commits);
    if (c.commits) {
      EXPECT_EQ(bridge().last("task_commit")->arg("message"), "  Fix crash ") << "untrimmed";
    }
  }
  // A reason blocks the shortcut: a blank message without amend.
  start("commit", {}, root);
  // Nothing has been typed since the restart and amend is off, so the blank message is the reason
  // shown.
  enter(mods(true));
  EXPECT_TRUE(has("Enter a commit message above first"));
  EXPECT_EQ(bridge().submits("task_commit"), 0u);
  // And busy: the commit button says so and the shortcut does nothing.
  app().commit_message_input.set_text("Fix");
  // The message is filled in by now, which leaves busy as the only obstacle. The page shows its
  // own wording whatever label the running operation was given.
  app().begin_busy("other");
  driver().step();
  enter(mods(true));
  EXPECT_TRUE(has("Commit in progress..."));
  EXPECT_TRUE(disabled("Commit Changes"));
  EXPECT_EQ(bridge().submits("task_commit"), 0u);
}

TEST_F(CommitPageTest, TypedInTheFocusedFieldCtrlEnterCommitsWhatWasTyped) {
  start("commit", {}, workspace());
  const auto fields = driver().of_kind(WidgetKind::TextInput);
  // Guards the index below and shows that the message is the page's only text field.
  ASSERT_EQ(fields.size(), 1u);
  // Gives the field the keyboard focus, so the text arrives as typing and not through set_text as
  // in the other tests.
  driver().click_at(fields[0]);
  driver().type("Fix crash");
  driver().step();
  EXPECT_TRUE(has("9 chars", WidgetKind::Label));
  enter(mods(true));
  ASSERT_EQ(bridge().submits("task_commit"), 1u);
  // The field had the focus when Ctrl+Enter came, and the message still ends at "crash": the key
  // added no line break to it.
  EXPECT_EQ(bridge().last("task_commit")->arg("message"), "Fix crash");
}

TEST_F(CommitPageTest, BadgeCountsEveryEntryAndTheListDrawsSixty) {
  start("commit", {}, workspace());
  EXPECT_FALSE(has("0 pending file(s)")) << "no status yet: no badge";
  // More entries than the list draws, so the badge's total and the number of rows differ: 75
  // counted, rows 000 to 059 drawn.
  give_status(75);
  EXPECT_TRUE(has("75 pending file(s)", WidgetKind::Badge));
  std::size_t rows = 0;
  for (const auto& node : driver().of_kind(WidgetKind::Label))
    if (node.name.starts_with("Art/file_")) ++rows;
  EXPECT_EQ(rows, 60u);
  EXPECT_TRUE(has("Art/file_059.psd"));
  EXPECT_FALSE(has("Art/file_060.psd"));

  // An empty status is not the same as none: the badge now appears and says 0.
  give_status(0);
  EXPECT_TRUE(has("0 pending file(s)", WidgetKind::Badge));
  // A message is given so that the missing entries are the reason shown, not the blank text.
  app().commit_message_input.set_text("Fix");
  driver().step();
  EXPECT_TRUE(has("No pending changes to commit"));
  // Amend lifts both rules together, so the message is blanked again to test them in one go.
  app().amend_last_commit = true;
  app().commit_message_input.set_text("");
  driver().step();
  EXPECT_TRUE(enabled("Commit Changes")) << "amend takes a blank message and no entries";
}

// The page drawn once in a widget harness, without the client around it.
class CommitPageLook : public ::testing::Test {
 protected:
  // Sets up all that the page reads, status and text scale, before the single frame is drawn; the
  // nodes of that frame stay in the harness for the checks.
  void draw(commands::WorkspaceStatusView status, float text_scale) {
    LaunchOptions launch;
    launch.workspace_root = "/studio/project";
    auto made = ClientApp::make(launch);
    ASSERT_TRUE(made.has_value()) << made.error();
    // Kept in the fixture, so the app outlives this call while a test looks at the drawn nodes.
    app_ = std::move(*made);
    app_->status = std::move(status);
    h_.theme().text_scale = text_scale;
    h_.frame([&](welmo_core::context::Context& ctx) {
      ui::context_dialog::commit_dialog(*app_, ctx, h_.theme(), h_.engine());
    });
  }
  // Finds a drawn node by kind and exact text. A node holds only a reference to its text, which
  // may lie in either of two arenas, so the second is tried when the first resolves to nothing.
  const welmo_core::context::Node* node(std::string_view text, WidgetKind kind) {
    for (const welmo_core::context::Node& n : h_.ctx().nodes) {
      // Nodes without text are passed over before any lookup.
      if (n.kind != kind || n.text.empty()) continue;
      std::string_view t = h_.ctx().arenas.arenas[0].resolve(n.text);
      if (t.empty()) t = h_.ctx().arenas.arenas[1].resolve(n.text);
      if (t == text) return &n;
    }
    return nullptr;
  }
  float size_of(std::string_view text) {
    const welmo_core::context::Node* n = node(text, WidgetKind::Label);
    // A missing label gives NAN, which equals no number, so the caller's comparison fails instead
    // of reading a null node.
    return n ? h_.ctx().style_of(*n).font_size : NAN;
  }

  std::unique_ptr<ClientApp> app_;
  welmo_testkit::WidgetHarness h_;
};

TEST_F(CommitPageLook, TitleAppliesTheScaleTwiceAndRowsOnce) {
  draw(status_with(1), 1.2f);
  // The row below is 16 at this scale; scaling 16 by 1.2 once more gives 19.2, and the title is
  // expected at the whole size 19.
  EXPECT_EQ(size_of("Commit Message"), 19.0f);
  EXPECT_EQ(size_of("Art/file_000.psd"), 16.0f);
  EXPECT_EQ(size_of("0 chars"), 13.0f);
}

TEST_F(CommitPageLook, ARowsBadgeShowsTheWordAsStoredInTheToneOfTheTrimmedWord) {
  // Starts with no rows, since each case adds its own.
  commands::WorkspaceStatusView view = status_with(0);
  // "Modified " has a capital and a trailing space yet takes the tone of a modified file, while
  // "renamed?" matches no known word and falls back to Neutral.
  const struct {
    const char* word;
    welmo_widgets::basic::Tone tone;
  } cases[] = {{"Modified ", welmo_widgets::basic::Tone::Warning},
               {"added", welmo_widgets::basic::Tone::Success},
               {"deleted", welmo_widgets::basic::Tone::Error},
               {"untracked", welmo_widgets::basic::Tone::Info},
               {"renamed?", welmo_widgets::basic::Tone::Neutral}};
  for (const auto& c : cases) {
    vesk_client::workspace::StatusRow row;
    row.path = std::string("Art/") + c.word;
    row.status = c.word;
    view.changes.push_back(std::move(row));
  }
  draw(std::move(view), 1.0f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // The lookup compares the full text, so "Modified " is found only if the badge kept its
    // trailing space.
    const welmo_core::context::Node* badge = node(c.word, WidgetKind::Badge);
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->fill_colour, welmo_widgets::basic::tone_colours(h_.theme(), c.tone).fill);
  }
}

class CommitEndToEndTest : public vesk_client::test_support::CheckoutFixture {};

TEST_F(CommitEndToEndTest, CtrlEnterCommitsToTheServerAndTellsOfItInTheSuccessColour) {
  // Seeds the first revision, so the commit made below becomes revision 2 on both sides.
  server_->seed_revision({vesk_client::test_support::seed_put("Art/Hero.psd", "hero\n")});
  const auto ws = checkout("game");
  // The one local edit, and so the single pending file the page must report.
  ws.write("Art/Hero.psd", "hero v2\n");
  LaunchOptions launch;
  launch.dialog = "commit";
  launch.workspace_root = ws.root.string();
  // The checkout's folders, and the local data folder whose key its saved
  // token is protected with.
  auto made = test_support::ClientDriver::make(dir_ / "home", launch,
                                               {{"LOCALAPPDATA", oslayer::env::local_app_data().string()},
                                                {"VESK_CONFIG_DIR", (dir_ / "config").string()},
                                                {"VESK_CACHE_DIR", (dir_ / "cache").string()},
                                                {"VESK_P2P_PROBE_TARGET", "127.0.0.1:9"}},
                                               {.width = 760, .height = 640});
  ASSERT_TRUE(made.has_value()) << made.error();
  // Only a reference: the driver stays owned by the result above, which has to live to the end of
  // the test.
  test_support::ClientDriver& d = **made;
  // The scan runs for real here, so frames are stepped until its result is on screen or ten
  // seconds pass.
  ASSERT_TRUE(d.step_until([&] { return d.snapshot_has_text("1 pending file(s)"); }, std::chrono::seconds(10)))
      << d.app().status_text;
  d.app().commit_message_input.set_text("Hero pass");
  d.step();
  namespace ev = welmo_core::input::event;
  const welmo_core::keys::Key enter{welmo_core::keys::kEnter, 0, 0};
  // Press and release go into one step, as one quick keystroke.
  d.step({ev::KeyPressed{enter, mods(true)}, ev::KeyReleased{enter, mods(true)}});
  // The result's message is the notification and, until the refresh it asks
  // for replaces it in the same event, the status text; the line stays in
  // the success colour.
  ASSERT_TRUE(d.step_until([&] { return !d.app().busy && d.app().status && d.app().status->base_rev == 2; },
                           std::chrono::seconds(20)))
      << d.app().status_text;
  // Asks the server itself, so the client's own view of the revision is not the only proof.
  EXPECT_EQ(server_->head(), 2u);
  EXPECT_TRUE(d.app().status_ok);
  EXPECT_FALSE(d.app().status_failed);
  // A finished commit empties the message, so it cannot be sent a second time by habit.
  EXPECT_EQ(d.app().commit_message_input.buffer.text(), "");
  bool told = false;
  for (const auto& toast : d.app().notifications.items) told = told || toast.text == "Commit \u2014 Committed r2";
  EXPECT_TRUE(told);
  // Draws the latest status text, which the lookup below needs to find as a label.
  d.step();
  const auto* line = d.find(d.app().status_text, WidgetKind::Label);
  ASSERT_NE(line, nullptr) << d.app().status_text;
  const welmo_theme::tokens::ThemeTokens theme =
      vesk_welmo_common::studio::theme_from_prefs(d.app().appearance, &d.runner().tokens()).tokens;
  EXPECT_TRUE(d.rect_holds_colour(line->rect, theme.emerald.text, 40));
}

}  // namespace dialog_commit_test
}  // namespace vesk_client_ui::app
