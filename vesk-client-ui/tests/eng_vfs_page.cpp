// The VFS page through the whole client: agent and shell statuses
// delivered as the status tasks would, the tasks recorded, and the user's
// clicks.

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/client_driver.hpp"
#include "support/recording_bridge.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-testing/recorder.hpp"
#include "vesk-welmo-common/studio/theme.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client_ui::app {
namespace eng_vfs_page_test {

namespace fs = std::filesystem;
using test_support::ClientDriver;
using test_support::DriverOptions;
using welmo_core::context::WidgetKind;

// Only the online flag, the byte counts and the folder vary between tests. The chunk count, mount
// count and process id are fixed fillers that no expectation below reads.
commands::AgentStatus agent(bool online, std::uint64_t used, std::uint64_t max, std::string dir = "/tmp/vesk-cache") {
  commands::AgentStatus status;
  status.cache_dir = std::move(dir);
  status.cache_used_bytes = used;
  status.cache_max_bytes = max;
  status.cached_chunks = 12;
  status.mounted_workspaces = 1;
  status.pid = 4242;
  status.online = online;
  return status;
}

class EngVfsPageTest : public ::testing::Test {
 protected:
  // A client on the VFS page, past sign-in, its tasks recorded; a
  // recording `vesk` on its PATH when `tool` is set.
  void start(bool workspace = true, bool tool = false, std::uint32_t width = 1360) {
    // Both folders are made before the client, since the bin folder is its whole PATH and root_ is
    // handed over as the workspace.
    fs::create_directories(home_.path() / "bin");
    fs::create_directories(root_);
    if (tool) vesk_testing::write_recorder(home_.path() / "bin" / "vesk.exe", home_.path() / "vesk.rec");
    LaunchOptions launch;
    if (workspace) launch.workspace_root = root_.string();
    // PATH holds nothing but the temporary bin folder, so the client finds a program only when a
    // test has written one there. The error cases for the agent program and the file manager rely
    // on this.
    auto made = ClientDriver::make(home_.path(), std::move(launch), {{"PATH", (home_.path() / "bin").string()}},
                                   DriverOptions{.width = width, .height = 820, .record_tasks = true});
    ASSERT_TRUE(made.has_value()) << made.error();
    driver_ = std::move(*made);
    app().signed_in_override = true;
    app().page = 8;
    // Drops any status the launch may have left, so a test that delivers none really sees the page
    // without one.
    app().agent_status.reset();
    driver().step();
    // The launch's own status load is not what these tests look at.
    while (app().busy) app().end_busy();
    // Draws a frame with the busy state gone. Buttons that are disabled while busy must be back
    // before a test looks for them.
    driver().step();
    // Cleared last, so the task counts in the tests start from zero and leave out whatever the
    // launch submitted.
    bridge().clear();
  }
  // Delivers an agent status as its load task would, draws it, then forgets the recorded tasks. A
  // test can therefore count submits after this call as the result of its own clicks, but must
  // read earlier records before calling it.
  void status(const commands::AgentStatus& s) {
    bridge().deliver(ui::event::AgentStatusLoaded{s});
    driver().step();
    driver().step();
    bridge().clear();
  }
  // The shell counterpart of status(), with the same clearing of recorded tasks at the end.
  void shell(const ui::ShellStatus& s) {
    bridge().deliver(ui::event::ShellStatusLoaded{s});
    driver().step();
    driver().step();
    bridge().clear();
  }
  // The pointer rests on the rectangle until a hover text would show.
  void hover_at(const std::array<float, 4>& rect) {
    namespace ev = welmo_core::input::event;
    // A rectangle is x, y, width, height, and the pointer goes to its centre: {10, 20, 100, 40}
    // gives the point 60, 40.
    driver().step({ev::PointerMoved{rect[0] + rect[2] / 2, rect[1] + rect[3] / 2}});
    for (int i = 0; i < 60; ++i) driver().step();
  }
  // The name must be in the last frame's tree; a missing one fails the test here instead of
  // hovering over nothing. It returns void because gtest's ASSERT macros need that.
  void hover(std::string_view name) {
    const auto* target = driver_->find(name);
    ASSERT_NE(target, nullptr) << name;
    hover_at(target->rect);
  }
  // Whether the node's rectangle in the last CPU frame shows the colour.
  bool shows(std::string_view name, std::uint32_t rgba) {
    // A missing node counts as not showing the colour, so a false result does not prove that the
    // node was drawn. Check for its presence separately when expecting false.
    const auto* node = driver_->find(name);
    return node != nullptr && driver_->rect_holds_colour(node->rect, rgba, 12);
  }
  // The theme the frame draws with: the runner's, as the appearance picks it.
  welmo_theme::tokens::ThemeTokens theme() {
    // Worked out anew on each call from the current appearance, so an expected colour follows the
    // client's settings instead of being a constant in the test.
    return vesk_welmo_common::studio::theme_from_prefs(app().appearance, &driver_->runner().tokens()).tokens;
  }
  // A disabled plain button leaves the accessibility tree.
  bool enabled(std::string_view button) {
    const auto* node = driver_->find(button, WidgetKind::Button);
    // Both halves matter: a button that is gone from the tree and one that is still there but
    // flagged both count as not enabled.
    return node != nullptr && node->disabled == 0;
  }
  ClientApp& app() { return driver_->app(); }
  ClientDriver& driver() { return *driver_; }
  // The dereference relies on start() having asked for recorded tasks, so no helper that uses the
  // bridge may run before it.
  test_support::RecordingBridge& bridge() { return *driver_->bridge(); }
  // Without a kind, any node of that name will do. Passing Badge or Button tells a status badge or
  // a control from other nodes that carry the same words.
  bool has(std::string_view name, std::optional<WidgetKind> kind = std::nullopt) {
    return driver_->find(name, kind) != nullptr;
  }
  bool text(std::string_view t) { return driver_->snapshot_has_text(t); }
  // Counts toasts of one severity whose text contains the title. The default empty title is found
  // in every string, so leaving it out counts all toasts of that severity.
  std::size_t toasts(welmo_widgets::toasts::ToastSeverity severity, std::string_view title = {}) const {
    std::size_t n = 0;
    for (const auto& toast : driver_->app().notifications.items)
      if (toast.severity == severity && toast.text.find(title) != std::string::npos) ++n;
    return n;
  }

  // Declared first because root_ is built from its path. Members are destroyed in reverse order,
  // so the client is gone before its home folder is.
  vesk_testing::TempDir home_{"vesk-eng-vfs"};
  fs::path root_ = home_.path() / "Studio Project";
  std::unique_ptr<ClientDriver> driver_;
};

// A client that has received no status must look like one with a stopped agent, but without cache
// figures, since there are none to show.
TEST_F(EngVfsPageTest, NoStatusIsStoppedWithTheNoticeAndNoCacheRow) {
  start();
  EXPECT_TRUE(has("Stopped", WidgetKind::Badge));
  EXPECT_TRUE(has("vfs_stopped_notice"));
  EXPECT_FALSE(has("vfs_donut_card"));
  EXPECT_FALSE(has("vfs_cache_bar"));
  EXPECT_FALSE(text("% used"));
  EXPECT_TRUE(text("Start VFS Agent"));
  // Either the reason or the button's own label is enough here, as the reason need not be on
  // screen without a hover.
  EXPECT_TRUE(text("Start the VFS Agent first to prune cache") || text("Prune Cache"));
  // The results of both clicks are ignored on purpose: a disabled button may not be found at all.
  // The submit count below is what proves that nothing started.
  driver().click("Prune Cache");
  driver().click("Download All Offline (Hydrate)");
  driver().step();
  EXPECT_EQ(bridge().submits(), 0u) << "both disabled while stopped";
  EXPECT_FALSE(app().busy);
}

// Walks through three statuses: stopped with figures, running without a maximum, and running with
// more used than the maximum and a blank folder.
TEST_F(EngVfsPageTest, StatusRowsAndTheUsageBadge) {
  start();
  // A stopped agent's status is kept by the card as it stands.
  app().agent_status = agent(false, 50, 100);
  driver().step();
  EXPECT_TRUE(has("Stopped", WidgetKind::Badge));
  EXPECT_TRUE(has("vfs_stopped_notice"));
  EXPECT_EQ(driver().all("vfs_donut_card").size(), 1u);
  EXPECT_EQ(driver().all("vfs_agent_card").size(), 1u);
  EXPECT_TRUE(text("50%"));
  EXPECT_TRUE(has("vfs_cache_dir_strip"));

  // A maximum of 0 gives no ratio to compute: 5 bytes used of 0 must read as 0%, and the usage
  // badge must go.
  status(agent(true, 5, 0));
  EXPECT_TRUE(has("Running", WidgetKind::Badge));
  EXPECT_FALSE(has("vfs_stopped_notice"));
  EXPECT_FALSE(text("Start VFS Agent"));
  EXPECT_TRUE(text("0%"));
  EXPECT_FALSE(text("0% used")) << "no usage badge without a maximum";

  // 300 of 100 would be 300%, so this checks that the figure is capped at 100%. The three spaces
  // stand for a folder that is blank but not empty.
  status(agent(true, 300, 100, "   "));
  EXPECT_TRUE(text("100%"));
  EXPECT_TRUE(text("100% used"));
  EXPECT_FALSE(has("vfs_cache_dir_strip")) << "a blank folder has no strip";
}

// The two buttons differ without a workspace: pruning still works on the agent's cache and sends
// no paths, while hydrating needs a root and stays off.
TEST_F(EngVfsPageTest, RunningWithoutAWorkspacePrunesAnEmptyListAndCannotHydrate) {
  start(false);
  status(agent(true, 1, 10));
  // The click may find no enabled button, so only the count of hydrate tasks is checked.
  driver().click("Download All Offline (Hydrate)");
  driver().step();
  EXPECT_EQ(bridge().submits("task_vfs_hydrate"), 0u);
  ASSERT_TRUE(driver().click("Prune Cache"));
  driver().step();
  ASSERT_EQ(bridge().submits("task_vfs_prune"), 1u);
  // The paths are recorded as one bracketed list, so no workspace shows up as an empty pair of
  // brackets, not as a missing argument.
  EXPECT_EQ(bridge().last("task_vfs_prune")->arg("paths"), "[]");
  EXPECT_EQ(bridge().last("task_vfs_prune")->arg("title"), "VFS Prune");
  EXPECT_TRUE(app().busy);
}

// Hydrate takes the root as a plain path, while prune takes a list, which here holds that one root
// inside brackets.
TEST_F(EngVfsPageTest, HydrateAndPruneNameTheRoot) {
  start();
  status(agent(true, 1, 10));
  ASSERT_TRUE(driver().click("Download All Offline (Hydrate)"));
  driver().step();
  ASSERT_EQ(bridge().submits("task_vfs_hydrate"), 1u);
  EXPECT_EQ(bridge().last("task_vfs_hydrate")->arg("root"), root_.string());
  // The recorded hydrate never finishes by itself, so its busy state is ended by hand; otherwise
  // the prune click that follows would meet a busy client.
  app().end_busy();
  driver().step();
  // One end_busy() must undo the click completely. On failure the message gives the number of
  // labels still held.
  ASSERT_FALSE(app().busy) << app().busy_labels.size();
  ASSERT_TRUE(driver().click("Prune Cache"));
  driver().step();
  EXPECT_EQ(bridge().last("task_vfs_prune")->arg("paths"), "[" + root_.string() + "]");
}

// The recorder takes the place of the agent program and writes down its arguments, one to a line,
// so the test sees exactly what was run.
TEST_F(EngVfsPageTest, StartRunsTheAgentProgramThenToastsAndRefreshes) {
  start(true, true);
  ASSERT_TRUE(driver().click("Start VFS Agent"));
  driver().step();
  // The program runs as its own process, so its record has to be waited for before it is compared.
  EXPECT_EQ(vesk_testing::wait_record(home_.path() / "vesk.rec"), "agent\nstart\n");
  EXPECT_EQ(toasts(welmo_widgets::toasts::ToastSeverity::Success, "VFS Agent"), 1u);
  // A lower bound, because more than one status request after the start would be fine; none at all
  // would leave the page on its old state.
  EXPECT_GE(bridge().submits("task_agent_status"), 1u) << "the refresh asks for the agent's status";
}

// The bin folder exists but is empty, so the launch itself fails. The user must hear of it through
// one error toast.
TEST_F(EngVfsPageTest, StartWithoutTheProgramIsAnError) {
  start(true, false);
  ASSERT_TRUE(driver().click("Start VFS Agent"));
  driver().step();
  EXPECT_EQ(toasts(welmo_widgets::toasts::ToastSeverity::Error), 1u);
}

// The segment changes the app's page number from 8, which start() sets, to 7, the page the tour
// below draws as the rules page.
TEST_F(EngVfsPageTest, TheIgnoreRulesSegmentSwitchesPages) {
  start();
  ASSERT_TRUE(driver().click("Ignore Rules (.veskignore)"));
  driver().step();
  EXPECT_EQ(app().page, 7);
}

// The limit is checked on the exact ratio, not on the rounded percent. Of 1000, 875 rounds up to
// 88% and 880 is exactly 88%, and both stay plain; 881 also reads 88% but turns amber. 1400 is
// capped at 100% and is amber too.
TEST_F(EngVfsPageTest, TheDonutRingTurnsAmberOnlyAboveTheLimit) {
  start();
  const struct {
    std::uint64_t used;
    const char* percent;
    bool amber;
  } cases[] = {{875, "88%", false}, {880, "88%", false}, {881, "88%", true}, {1400, "100%", true}, {0, "0%", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.used);
    status(agent(true, c.used, 1000));
    driver().step();
    // Asserted before the colours, so a missing card cannot pass as one without amber.
    ASSERT_TRUE(text(c.percent));
    EXPECT_EQ(shows("vfs_donut_card", theme().amber.dot), c.amber);
    EXPECT_EQ(shows("vfs_donut_card", theme().accent_ash_pearl), true) << "the percent keeps the accent";
  }
}

// The language is switched on a running client, so the texts have to be picked when a frame is
// drawn, not once at launch.
TEST_F(EngVfsPageTest, PortugueseTextsOfTheAgentCard) {
  start();
  app().portuguese = true;
  driver().step();
  driver().step();
  EXPECT_TRUE(has("Parado", WidgetKind::Badge));
  EXPECT_TRUE(text("Agente VFS está offline"));
  EXPECT_TRUE(text("Iniciar Agente VFS"));
  EXPECT_TRUE(text("Regras de Ignore (.veskignore)"));
  EXPECT_TRUE(text("VFS & Explorer Shell")) << "one text in both languages";
  status(agent(true, 50, 100));
  EXPECT_TRUE(has("Ativo", WidgetKind::Badge));
  EXPECT_TRUE(text("50% usado"));
  EXPECT_TRUE(text("Telemetria VFS"));
}

// ---- the Explorer integration panel ----

constexpr std::string_view kInstallEssential = "Install Recommended (Essential Icons)";
constexpr std::string_view kInstallAll = "Install All Icon Slots";

// Each tile reads its own field. The two statuses are mixed on purpose, installed with no menu
// entry and then the reverse, so a tile that followed the wrong flag would fail.
TEST_F(EngVfsPageTest, ShellTilesFollowTheStatus) {
  start();
  ui::ShellStatus status;
  status.installed = true;  // the menu flag decides its tile alone
  shell(status);
  EXPECT_TRUE(has("vfs_shell_ext_card"));
  EXPECT_TRUE(has("Installed", WidgetKind::Badge));
  EXPECT_TRUE(text("windows · Explorer Shell Extension"));
  EXPECT_TRUE(text("0 icon slots registered"));
  EXPECT_TRUE(text("Not registered yet"));
  // The dash stands in for an empty DLL path. There must be just one, so that the hover below
  // lands on the right node.
  ASSERT_EQ(driver().all("—").size(), 1u);
  hover("—");
  EXPECT_EQ(driver().all("—").size(), 1u) << "an empty DLL path has no hover text";

  // Now the menu entry is registered while the extension is not installed, the opposite of the
  // first status.
  status.installed = false;
  status.dll_path = "/opt/vesk/libvesk_shell.so";
  status.dll_size_bytes = 12800;
  status.registry_context_menu_ok = true;
  status.registry_overlays_count = 9;
  shell(status);
  EXPECT_TRUE(has("Not Installed", WidgetKind::Badge));
  EXPECT_TRUE(text("9 icon slots registered"));
  EXPECT_TRUE(text("Registered in Context Menu"));
  // The size is shown in units of 1024 bytes with one decimal: 12800 / 1024 = 12.5.
  const std::string dll = "/opt/vesk/libvesk_shell.so (12.5 KiB)";
  ASSERT_EQ(driver().all(dll).size(), 1u);
  hover(dll);
  EXPECT_EQ(driver().all(dll).size(), 2u) << "the value and its hover text";

  app().portuguese = true;
  driver().step();
  EXPECT_TRUE(has("Não Instalado", WidgetKind::Badge));
  EXPECT_TRUE(text("Plataforma"));
  EXPECT_TRUE(text("windows · Extensão Explorer Shell"));
  EXPECT_TRUE(text("9 slots de ícones registrados"));
}

// A task takes the value of the switch when it is clicked. The first click records true, the
// switch is then turned off, and the later uninstall records false.
TEST_F(EngVfsPageTest, ShellTasksCopyTheRestartFlagAtTheClick) {
  start();
  ASSERT_TRUE(app().shell_restart_explorer);
  ASSERT_TRUE(driver().click(kInstallAll, WidgetKind::Button));
  driver().step();
  ASSERT_EQ(bridge().submits("task_shell_install_all"), 1u);
  EXPECT_EQ(bridge().last("task_shell_install_all")->arg("title"), "Shell Integration");
  EXPECT_TRUE(app().busy);
  // Turning the switch off afterwards leaves the started task as it was.
  ASSERT_TRUE(driver().click("Restart Windows Explorer Automatically", WidgetKind::Toggle));
  driver().step();
  EXPECT_FALSE(app().shell_restart_explorer);
  // Read from the record made before the switch was turned, so it would show a task that looked
  // the flag up later.
  EXPECT_EQ(bridge().last("task_shell_install_all")->arg("restart_explorer"), "true");

  while (app().busy) app().end_busy();
  // The buttons are enabled again only once a frame is drawn without the busy state, so this step
  // has to come before the next click.
  driver().step();
  ASSERT_TRUE(driver().click("Uninstall", WidgetKind::Button));
  driver().step();
  ASSERT_EQ(bridge().submits("task_shell_uninstall"), 1u);
  EXPECT_EQ(bridge().last("task_shell_uninstall")->arg("restart_explorer"), "false");
  while (app().busy) app().end_busy();
  driver().step();
  ASSERT_TRUE(driver().click(kInstallEssential, WidgetKind::Button));
  driver().step();
  EXPECT_EQ(bridge().submits("task_shell_install_essential"), 1u);
  EXPECT_EQ(bridge().submits(), 3u) << "one task a click";
}

TEST_F(EngVfsPageTest, BusyDisablesTheShellTasksButNotOpenWorkspace) {
  start();
  // The rectangles are taken while the buttons are enabled, because a disabled one cannot be
  // looked up by name afterwards.
  std::vector<std::array<float, 4>> rects;
  for (std::string_view button : {kInstallEssential, kInstallAll, std::string_view("Uninstall")}) {
    ASSERT_TRUE(enabled(button)) << button;
    rects.push_back(driver().find(button, WidgetKind::Button)->rect);
  }
  app().begin_busy("Syncing");
  driver().step();
  for (std::string_view button : {kInstallEssential, kInstallAll, std::string_view("Uninstall")})
    EXPECT_FALSE(enabled(button)) << button;
  // The last rectangle is Uninstall's. Hovering over the remembered place shows the reason even
  // though the button has left the tree.
  hover_at(rects.back());
  EXPECT_TRUE(text("Operation in progress..."));
  for (const auto& rect : rects) {
    // Raw pointer events at the remembered centres, since a click by name needs a node in the
    // tree. Press and release go into separate frames, as a real click would.
    driver().step({welmo_core::input::event::PointerPressed{1, 0, rect[0] + rect[2] / 2, rect[1] + rect[3] / 2}});
    driver().step({welmo_core::input::event::PointerReleased{0, rect[0] + rect[2] / 2, rect[1] + rect[3] / 2}});
    driver().step();
  }
  EXPECT_EQ(bridge().submits(), 0u);

  // No file manager yet: the failure is one error notification.
  ASSERT_TRUE(enabled("Open Workspace"));
  ASSERT_TRUE(driver().click("Open Workspace", WidgetKind::Button));
  driver().step();
  EXPECT_EQ(toasts(welmo_widgets::toasts::ToastSeverity::Error), 1u);

  // Added to the PATH folder of a client that is already running, so the second click works only
  // if the program is looked up at each click.
  vesk_testing::write_recorder(home_.path() / "bin" / "explorer", home_.path() / "explorer.rec");
  ASSERT_TRUE(driver().click("Open Workspace", WidgetKind::Button));
  driver().step();
  // The file manager gets the workspace root as its single argument, with the space in the folder
  // name kept inside it.
  EXPECT_EQ(vesk_testing::wait_record(home_.path() / "explorer.rec"), root_.string() + "\n");
}

// Without a root the button is left out altogether, not merely disabled, while the install actions
// stay.
TEST_F(EngVfsPageTest, NoWorkspaceHasNoOpenWorkspaceButton) {
  start(false);
  EXPECT_TRUE(has("vfs_shell_ext_card"));
  EXPECT_TRUE(text(kInstallAll));
  EXPECT_FALSE(text("Open Workspace"));
}

// ---- the screenshot tour ----

// Both Local pages on each side of the Rules page's row breakpoint.
TEST_F(EngVfsPageTest, TourOfTheLocalPagesAtBothSidesOfTheBreakpoint) {
  for (const std::uint32_t width : {979u, 980u}) {
    SCOPED_TRACE(width);
    // The old client has to go first, because the next one uses the same home folder. Assigning
    // over driver_ in start() would end the old client only after the new one had been made.
    driver_.reset();
    start(true, false, width);
    status(agent(true, 930, 1000));
    ui::ShellStatus installed;
    installed.installed = true;
    installed.dll_path = "/opt/vesk/libvesk_shell.so";
    installed.dll_size_bytes = 182272;
    installed.registry_context_menu_ok = true;
    installed.registry_overlays_count = 5;
    shell(installed);
    // The width is part of the file name, so the second round does not overwrite the pictures of
    // the first.
    EXPECT_TRUE(driver().write_cpu_frame_png(fs::path(VESK_TEST_BINARY_DIR) / fmt::format("local-tour-vfs-{}.png", width)));
    app().page = 7;
    app().ignore_rules_editor = app().ignore_rules_editor.with_new_text("# art\nSaved/\n*.tmp\n");
    driver().step();
    driver().step();
    EXPECT_TRUE(
        driver().write_cpu_frame_png(fs::path(VESK_TEST_BINARY_DIR) / fmt::format("local-tour-rules-{}.png", width)));
    // The editor's buttons stay inside its card (as wide as the editor
    // under them) where the patterns card first stands beside it.
    if (width == 980u) {
      const auto* save = driver().find("Save Rules", WidgetKind::Button);
      ASSERT_NE(save, nullptr);
      const float save_right = save->rect[0] + save->rect[2];  // the node lives until the next lookup
      const auto editors = driver().of_kind(WidgetKind::CodeEditor);
      ASSERT_EQ(editors.size(), 1u);
      // Half a pixel is allowed for rounding in the layout.
      EXPECT_LE(save_right, editors[0].rect[0] + editors[0].rect[2] + 0.5f);
    }
  }
}

}  // namespace eng_vfs_page_test
}  // namespace vesk_client_ui::app
