// The resolve page on a workspace with a real conflict: a side taken on the
// UI thread, its status line, notification and refresh; the merge tool's
// task.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "dialog_page_fixture.hpp"
#include "vesk-client/workspace/conflicts.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-welmo-common/studio/theme.hpp"

namespace vesk_client_ui::app {
namespace dialog_resolve_test {

using dialog_page_fixture::DialogPageTest;
using welmo_core::context::WidgetKind;
namespace ws = vesk_client::workspace;

// Puts a real conflict into a workspace on disk, clicks the resolve page's buttons and checks the
// file, the status flags, the toasts and the submitted tasks. The conflict is recorded before the
// page starts or between two clicks; a side button settles it within the click, so the file can be
// read straight after. The three sides hold different text, which shows which one was written. The
// spans made here own nothing and stay valid because the callers pass string literals.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class ResolvePageTest : public DialogPageTest {
 protected:
  // A workspace database in the folder with a text conflict on
  // art/notes.txt, as a merge leaves it.
  std::string conflicted_workspace() {
    const std::string root = workspace();
    // One test calls this twice on the same folder, and the second time the store is already there
    // and must be opened.
    auto store = std::filesystem::exists(std::filesystem::path(root) / ".vesk") ? ws::open_workspace_store(root)
                                                                                 : ws::create_workspace_store(root);
    // A function that returns a value cannot use ASSERT, hence the plain return below. error() is
    // read only when the check fails, as gtest skips the streamed part otherwise.
    EXPECT_TRUE(store.has_value()) << store.error().to_string();
    if (!store) return root;
    ws::WorkspaceState state;
    // The entry has to be in the map before the tracked table is built from it.
    state.entries["art/notes.txt"].scheduled_state = "clean";
    ws::TrackedTable tracked = ws::TrackedTable::from_maps(state.entries, state.manifests);
    const auto recorded = ws::record_conflict(root, 5, tracked, "art/notes.txt", working(root), bytes("base\n"),
                                              bytes("mine\n"), bytes("theirs\n"));
    EXPECT_TRUE(recorded.has_value() && *recorded);
    EXPECT_TRUE(ws::save_state(*store, state, tracked).has_value());
    return root;
  }
  static std::filesystem::path working(const std::string& root) { return std::filesystem::path(root) / "art/notes.txt"; }

  std::size_t toasts(welmo_widgets::toasts::ToastSeverity severity) {
    std::size_t n = 0;
    for (const auto& toast : app().notifications.items) n += toast.severity == severity ? 1 : 0;
    return n;
  }
  // Whether the status line's label, as the CPU frame drew it, holds the colour.
  bool status_line_in(std::uint32_t ThemeTokensColour(const welmo_theme::tokens::ThemeTokens&)) {
    driver().step();
    driver().step();
    // The label is looked up by the current status text. The null check below does not end the
    // function, so the return tests the pointer again.
    const auto* line = driver().find(app().status_text, WidgetKind::Label);
    EXPECT_NE(line, nullptr) << app().status_text;
    // The expected colour comes from the theme that the app's own appearance gives, so the check
    // does not depend on fixed colour values.
    const welmo_theme::tokens::ThemeTokens theme =
        vesk_welmo_common::studio::theme_from_prefs(app().appearance, &driver().runner().tokens()).tokens;
    return line && driver().rect_holds_colour(line->rect, ThemeTokensColour(theme), 40);
  }
};

// Success is looked for in the text shade of its colour, failure in the dot shade.
std::uint32_t emerald(const welmo_theme::tokens::ThemeTokens& t) { return t.emerald.text; }
std::uint32_t crimson(const welmo_theme::tokens::ThemeTokens& t) { return t.crimson.dot; }

TEST_F(ResolvePageTest, AcceptMineKeepsTheLocalSideAndAFailureThenASuccessColourTheLine) {
  const std::string root = conflicted_workspace();
  const std::string target = working(root).string();
  start("resolve", {target}, root);
  EXPECT_TRUE(driver().snapshot_has_text("Select conflict resolution strategy for `" + target + "`:"));

  ASSERT_TRUE(driver().click("Accept Mine", WidgetKind::Button));
  EXPECT_EQ(vesk_testing::read_file(working(root)), "mine\n");
  EXPECT_TRUE(app().status_ok);
  EXPECT_FALSE(app().status_failed);
  EXPECT_EQ(toasts(welmo_widgets::toasts::ToastSeverity::Success), 1u);
  // The message (the resolved path), which the refresh that follows
  // replaces in the status line with its own label.
  EXPECT_EQ(app().notifications.items.back().text, "Resolve \u2014 art/notes.txt");
  EXPECT_EQ(bridge().submits("task_status_scan"), 1u) << "one refresh";
  EXPECT_EQ(app().busy_labels, std::vector<std::string>{"Refreshing workspace Studio Project..."})
      << "no busy label of its own";
  EXPECT_TRUE(status_line_in(emerald));

  // The same path again: no conflict any more.
  bridge().clear();
  // The button stays clickable after the conflict is gone; it is the resolving that fails, and the
  // file keeps the text of the first side.
  ASSERT_TRUE(driver().click("Accept Theirs", WidgetKind::Button));
  EXPECT_TRUE(app().status_failed);
  // Matched in two halves, so the form of the path between the quotes is left open.
  EXPECT_NE(app().status_text.find("No active conflict on '"), std::string::npos) << app().status_text;
  EXPECT_NE(app().status_text.find("' to resolve"), std::string::npos) << app().status_text;
  EXPECT_EQ(toasts(welmo_widgets::toasts::ToastSeverity::Error), 1u);
  EXPECT_EQ(bridge().submits("task_status_scan"), 0u) << "a failure refreshes nothing";
  EXPECT_EQ(vesk_testing::read_file(working(root)), "mine\n");
  EXPECT_TRUE(status_line_in(crimson));

  // A new conflict, settled: the line turns back.
  conflicted_workspace();
  // The page is not started again, so the new conflict is found at the click. Base differs from
  // the side taken earlier, so a file left as it was then would fail the next check.
  ASSERT_TRUE(driver().click("Accept Base", WidgetKind::Button));
  EXPECT_EQ(vesk_testing::read_file(working(root)), "base\n");
  EXPECT_TRUE(app().status_ok);
  EXPECT_FALSE(app().status_failed);
  EXPECT_TRUE(status_line_in(emerald));
}

TEST_F(ResolvePageTest, SidesRunWhileBusyAndTheMergeToolWaits) {
  const std::string root = conflicted_workspace();
  const std::string target = working(root).string();
  start("resolve", {target}, root);
  ASSERT_TRUE(driver().click("Launch Merge Tool", WidgetKind::Button));
  ASSERT_EQ(bridge().submits("task_launch_merge_tool"), 1u);
  EXPECT_EQ(bridge().last("task_launch_merge_tool")->args,
            (std::vector<std::pair<std::string, std::string>>{{"root", root}, {"path", target}}));
  // No completion is delivered, so the task still counts as running when this frame is drawn.
  driver().step();
  EXPECT_TRUE(disabled("Launch Merge Tool"));
  ASSERT_TRUE(driver().click("Accept Theirs", WidgetKind::Button)) << "never disabled";
  EXPECT_EQ(vesk_testing::read_file(working(root)), "theirs\n");
  EXPECT_TRUE(app().status_ok);

  start("resolve", {target});
  EXPECT_TRUE(disabled("Launch Merge Tool"));
  // Another side than the one already in the file, so any write would show.
  ASSERT_TRUE(driver().click("Accept Mine", WidgetKind::Button));
  EXPECT_EQ(vesk_testing::read_file(working(root)), "theirs\n") << "no workspace: nothing happens";
  EXPECT_TRUE(app().notifications.items.empty());
  app().portuguese = true;
  driver().step();
  EXPECT_TRUE(driver().snapshot_has_text("Selecione a estratégia de resolução de conflito para `" + target + "`:"));
}

}  // namespace dialog_resolve_test
}  // namespace vesk_client_ui::app
