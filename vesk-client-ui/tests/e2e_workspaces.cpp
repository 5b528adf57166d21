// The whole client, headless, against the in-process reference server, on
// the ways a user reaches the depot and the workspaces: nested folders of
// the depot opening in the depot browser and the artist tree (and Expand
// All and a type filter reaching every file), the folder picker through the
// desktop's chooser and through the typed-path prompt without one, the
// workspaces remembered across a restart, the Welcome page's word on a
// start outside every workspace, and a commit made by another window
// reaching this one.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "oslayer/dialogs.hpp"
#include "oslayer/env.hpp"
#include "support/checkout_fixture.hpp"
#include "support/client_driver.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/depot_tree.hpp"
#include "vesk-client/ops/commit.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_client_ui::app {
namespace e2e_workspaces_test {

using test_support::ClientDriver;
using vesk_client::test_support::seed_put;
using welmo_core::context::WidgetKind;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WorkspacesTest : public vesk_client::test_support::CheckoutFixture {
 protected:
  WorkspacesTest() { oslayer::dialogs::end_script(); }
  ~WorkspacesTest() override {
    driver_.reset();
    oslayer::dialogs::end_script();
  }

  // A full client below the fixture's folder, on `root` when given, its
  // PATH only the test's own bin folder (so no chooser but a fake one),
  // WELMO_HEADLESS unset so that the pickers ask.
  ClientDriver& start(std::optional<fs::path> root, LaunchOptions launch = {}) {
    fs::create_directories(bin());
    if (root) launch.workspace_root = root->string();
    // The saved token's key is the test process's own.
    oslayer::env::VariableMap vars{{"LOCALAPPDATA", oslayer::env::local_app_data().string()},
                                   {"VESK_CONFIG_DIR", (dir_ / "config").string()},
                                   {"VESK_CACHE_DIR", (dir_ / "cache").string()},
                                   {"VESK_P2P_PROBE_TARGET", "127.0.0.1:9"},
                                   {"PATH", bin().string()}};
    if (driver_) {
      // The channels of the last client's runtime go while it still runs.
      vesk_client::transport::invalidate_cached_channel(fmt::format("https://127.0.0.1:{}", server_->tls_port()));
      driver_.reset();
    }
    auto made = ClientDriver::make(dir_ / "home", std::move(launch), std::move(vars),
                                   test_support::DriverOptions{.headless_variable = false});
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
    driver_ = std::move(*made);
    driver_->app().signed_in_override = true;
    return *driver_;
  }
  fs::path bin() const { return dir_ / "bin"; }
  ClientDriver& d() { return *driver_; }
  ClientApp& app() { return driver_->app(); }

  bool settle(const std::function<bool()>& done) { return d().step_until(done, 20s); }
  // Whether the last frame drew what a test clicks next, where the click
  // then finds it. Waited for beside the rows: the listings load and the
  // trees fill whatever page is drawn, so when the status scan comes back
  // after them (a busy machine), the rows are there before the page that
  // shows them has drawn a frame.
  bool drawn(std::string_view name, WidgetKind kind) { return d().find(name, kind) != nullptr; }
  bool tree_drawn() { return d().of_kind(WidgetKind::Tree).size() == 1; }
  bool on_clean_status() {
    return settle([&] { return app().status_text.find("0 pending") != std::string::npos; });
  }

  // The tree paths of the rows a view shows.
  static std::vector<std::string> tree_paths(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const std::string& p : paths) out.emplace_back(ui::depot_tree::tree_path_of(p));
    return out;
  }
  static bool shows(const std::vector<std::string>& paths, std::string_view tree_path) {
    return std::ranges::any_of(paths, [&](const std::string& p) { return ui::depot_tree::tree_path_of(p) == tree_path; });
  }
  // A press and release on row `label` of the frame's only tree; `times`
  // presses in a row make a double click.
  void click_row(const std::vector<ui::depot_tree::ListRow>& rows, std::string_view label, int times = 1) {
    const auto at = std::ranges::find_if(rows, [&](const auto& row) { return row.label == label; });
    ASSERT_NE(at, rows.end()) << label;
    const auto trees = d().of_kind(WidgetKind::Tree);
    ASSERT_EQ(trees.size(), 1u);
    welmo_platform::a11y::A11yNode row = trees.front();
    const float pitch = 26.0f;
    row.rect = {row.rect[0], row.rect[1] + pitch * static_cast<float>(at - rows.begin()), 200.0f, pitch};
    for (int i = 0; i < times; ++i) d().click_at(row);
    d().step();
  }
  void double_click_row(const std::vector<ui::depot_tree::ListRow>& rows, std::string_view label) {
    click_row(rows, label, 2);
  }

  // Frames until the page's entrance has settled, so that a click lands
  // where the last frame drew the control.
  void entered() {
    for (int i = 0; i < 60; ++i) d().step();
  }
  // The prompt's field: the modal drawn last holds the last text field.
  void focus_prompt_field() {
    const auto fields = d().of_kind(WidgetKind::TextInput);
    ASSERT_FALSE(fields.empty());
    d().click_at(fields.back());
    d().step();
  }

  std::unique_ptr<ClientDriver> driver_;
};

TEST_F(WorkspacesTest, NestedFoldersOpenInTheDepotBrowserAndTheArtistTree) {
  server_->seed_revision({seed_put("Content/Art/Props/crate.png", "png"), seed_put("Content/Art/hero.png", "png"),
                          seed_put("Content/Audio/theme.wav", "wav"), seed_put("readme.txt", "hello\n")});
  start(checkout("game").root);
  ASSERT_TRUE(on_clean_status()) << app().status_text;
  app().page = 3;
  // The top folder opens with the first listing; the folders it shows are
  // listed as they show, so that they open at once.
  ASSERT_TRUE(settle([&] { return shows(app().depot_tree.row_paths(), "Content/Art") && tree_drawn(); }))
      << testing::PrintToString(app().depot_tree.row_paths());
  EXPECT_TRUE(shows(app().depot_tree.row_paths(), "Content/Audio"));
  EXPECT_FALSE(shows(app().depot_tree.row_paths(), "Content/Art/hero.png")) << "Art is closed";
  ASSERT_TRUE(settle([&] { return app().depot_folders_asked.empty(); }));
  click_row(app().depot_rows, "Art");
  ASSERT_TRUE(settle([&] { return shows(app().depot_tree.row_paths(), "Content/Art/hero.png"); }));
  click_row(app().depot_rows, "Props");
  ASSERT_TRUE(settle([&] { return shows(app().depot_tree.row_paths(), "Content/Art/Props/crate.png"); }));
  const auto crate = std::ranges::find(app().depot_rows, std::string("crate.png"), &ui::depot_tree::ListRow::label);
  ASSERT_NE(crate, app().depot_rows.end());
  EXPECT_EQ(crate->depth, 3u);
  // The inspector knows the file.
  click_row(app().depot_rows, "crate.png");
  EXPECT_TRUE(d().snapshot_has_text("FILE"));

  // The artist tree opens its folders alike.
  app().artist_mode = true;
  d().step();
  ASSERT_TRUE(settle([&] { return shows(app().assets_tree.row_paths(), "Content/Art"); }));
  click_row(app().assets_rows, "Art");
  click_row(app().assets_rows, "Props");
  EXPECT_TRUE(settle([&] { return shows(app().assets_tree.row_paths(), "Content/Art/Props/crate.png"); }))
      << testing::PrintToString(app().assets_tree.row_paths());
}

TEST_F(WorkspacesTest, ADoubleClickOpensAClosedFolderAndClosesAnOpenOneInBothTrees) {
  server_->seed_revision({seed_put("Content/Art/Props/crate.png", "png"), seed_put("Content/Art/hero.png", "png")});
  start(checkout("game").root);
  ASSERT_TRUE(on_clean_status()) << app().status_text;
  const auto art = ui::depot_tree::fnv1a64("Content/Art");
  // Longer than a double click lasts, so the next press starts a series
  // (a press on another row starts one too).
  const auto pause = [&] {
    for (int i = 0; i < 45; ++i) d().step();
  };
  struct Tree {
    const char* name;
    bool artist;
    std::vector<ui::depot_tree::ListRow> ClientApp::*rows;
    ui::depot_tree::DepotTree ClientApp::*kept;
    std::unordered_set<std::uint64_t> ClientApp::*expanded;
  };
  const Tree trees[] = {
      {"depot browser", false, &ClientApp::depot_rows, &ClientApp::depot_tree, &ClientApp::depot_expanded},
      {"artist tree", true, &ClientApp::assets_rows, &ClientApp::assets_tree, &ClientApp::assets_expanded},
  };
  for (const Tree& tree : trees) {
    SCOPED_TRACE(tree.name);
    app().artist_mode = tree.artist;
    app().page = 3;
    d().step();
    ASSERT_TRUE(settle([&] { return shows((app().*tree.kept).row_paths(), "Content/Art"); }));
    ASSERT_TRUE(settle([&] { return app().depot_folders_asked.empty(); }));
    pause();
    double_click_row(app().*tree.rows, "Art");
    EXPECT_TRUE((app().*tree.expanded).contains(art)) << "the second click leaves it open";
    ASSERT_TRUE(settle([&] { return shows((app().*tree.kept).row_paths(), "Content/Art/hero.png"); }));
    double_click_row(app().*tree.rows, "Props");
    ASSERT_TRUE(settle([&] { return shows((app().*tree.kept).row_paths(), "Content/Art/Props/crate.png"); }));

    double_click_row(app().*tree.rows, "Art");
    EXPECT_FALSE((app().*tree.expanded).contains(art));
    d().step();
    EXPECT_FALSE(shows((app().*tree.kept).row_paths(), "Content/Art/hero.png")) << "closed by one double click";
  }
}

TEST_F(WorkspacesTest, ExpandAllAndATypeFilterReachEveryFileOfADeepDepot) {
  // More folders than one listing task asks for.
  std::vector<vesk_client::test_support::SeedChange> seed;
  std::vector<std::string> files;
  for (int i = 0; i < 70; ++i) {
    files.push_back(fmt::format("Levels/L{:02}/Props/p{}.png", i, i));
    seed.push_back(seed_put(files.back(), "png"));
  }
  files.push_back("Levels/notes.txt");
  seed.push_back(seed_put(files.back(), "txt"));
  server_->seed_revision(std::move(seed));
  start(checkout("deep").root);
  ASSERT_TRUE(on_clean_status());
  app().page = 3;
  ASSERT_TRUE(settle([&] {
    return shows(app().depot_tree.row_paths(), "Levels/L69") && drawn("Expand All", WidgetKind::Button);
  }));
  ASSERT_TRUE(d().click("Expand All", WidgetKind::Button));
  const auto every_file = [&](const std::vector<std::string>& paths) {
    return std::ranges::all_of(files, [&](const std::string& f) { return shows(paths, f); });
  };
  ASSERT_TRUE(settle([&] { return every_file(app().depot_tree.row_paths()); }))
      << app().depot_tree.row_paths().size() << " rows";
  EXPECT_TRUE(settle([&] { return !app().depot_expand_all_running; })) << "every folder is listed";

  ASSERT_TRUE(d().click("Collapse", WidgetKind::Button));
  d().step();
  EXPECT_EQ(tree_paths(app().depot_tree.row_paths()), std::vector<std::string>{"Levels"});

  // A new client knows only the top: the type filter looks through the
  // whole depot and shows every image below its folders.
  start(dir_ / "deep");
  ASSERT_TRUE(on_clean_status());
  app().page = 3;
  ASSERT_TRUE(settle([&] { return !app().depot_rows.empty(); }));
  d().step();
  ASSERT_TRUE(d().click("Img"));
  ASSERT_TRUE(settle([&] {
    return std::ranges::all_of(files.begin(), files.end() - 1, [&](const std::string& f) {
      return shows(app().depot_tree.row_paths(), f);
    });
  })) << app().depot_tree.row_paths().size() << " rows";
  EXPECT_FALSE(shows(app().depot_tree.row_paths(), "Levels/notes.txt"));
}

// A stand-in for the desktop's chooser: records its arguments and prints
// the answer, as zenity does.
void fake_chooser(const fs::path& program, const fs::path& record, const std::string& answer, int code) {
  vesk_testing::write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + "'\nprintf '%s\\n' '" +
                                        answer + "'\nexit " + std::to_string(code) + "\n");
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
}

TEST_F(WorkspacesTest, OpenLocalFolderAsksTheDesktopsChooserAndOpensTheWorkspaceItChose) {
  server_->seed_revision({seed_put("readme.txt", "hello\n")});
  const auto ws = checkout("game");
  fs::create_directories(ws.root / "Art");
  start(std::nullopt);
  fake_chooser(bin() / "zenity", dir_ / "args", (ws.root / "Art").string(), 1);
  entered();
  ASSERT_TRUE(d().click("Open Local Folder...", WidgetKind::Button));
  EXPECT_TRUE(app().pending_pick.has_value()) << "the chooser runs";
  // Cancelled: nothing opens.
  ASSERT_TRUE(settle([&] { return !app().pending_pick; }));
  EXPECT_FALSE(app().workspace_root);

  fake_chooser(bin() / "zenity", dir_ / "args", (ws.root / "Art").string(), 0);
  ASSERT_TRUE(d().click("Open Local Folder...", WidgetKind::Button));
  // The window goes on drawing while the chooser runs; the folder chosen
  // inside the workspace opens the workspace.
  ASSERT_TRUE(settle([&] { return app().workspace_root == ws.root.string(); })) << app().status_text;
  EXPECT_EQ(vesk_testing::read_file(dir_ / "args"), "--file-selection\n--directory\n--title=Select Vesk Workspace\n");
  EXPECT_TRUE(on_clean_status());
}

TEST_F(WorkspacesTest, WithoutAChooserTheFolderIsTypedInThePrompt) {
  server_->seed_revision({seed_put("readme.txt", "hello\n")});
  const auto ws = checkout("game");
  start(std::nullopt);
  entered();
  ASSERT_TRUE(d().click("Open Local Folder...", WidgetKind::Button));
  d().step();
  ASSERT_TRUE(app().path_prompt_open);
  ASSERT_NE(d().find("Select Vesk Workspace"), nullptr) << "the prompt's title";
  focus_prompt_field();
  d().type("relative/path");
  ASSERT_TRUE(d().click("Choose", WidgetKind::Button));
  EXPECT_EQ(app().path_prompt_error, "Type a full path (starting with / or ~)");
  app().path_prompt_input.set_text((dir_ / "nowhere").string());
  d().step();
  ASSERT_TRUE(d().click("Choose", WidgetKind::Button));
  EXPECT_EQ(app().path_prompt_error, "No folder at " + (dir_ / "nowhere").string());
  d().step();
  EXPECT_TRUE(d().snapshot_has_text("No folder at " + (dir_ / "nowhere").string()));
  EXPECT_TRUE(d().write_cpu_frame_png(fs::path(VESK_TEST_BINARY_DIR) / "typed-path-prompt.png"));
  EXPECT_FALSE(app().workspace_root);

  app().path_prompt_input.set_text(ws.root.string());
  d().step();
  focus_prompt_field();
  d().key(welmo_core::keys::kEnter);
  EXPECT_FALSE(app().path_prompt_open);
  EXPECT_EQ(app().workspace_root, ws.root.string());
  EXPECT_TRUE(on_clean_status());

  // Cancel leaves everything as it was.
  app().artist_mode = true;
  entered();
  ASSERT_TRUE(d().click("Browse...", WidgetKind::Button));
  d().step();
  ASSERT_TRUE(app().path_prompt_open);
  ASSERT_TRUE(d().click("Cancel", WidgetKind::Button));
  EXPECT_FALSE(app().path_prompt_open);
  EXPECT_FALSE(app().pending_pick);
}

TEST_F(WorkspacesTest, AnOpenedWorkspaceIsARecentWorkspaceAfterARestart) {
  server_->seed_revision({seed_put("readme.txt", "hello\n")});
  const auto ws = checkout("game");
  start(ws.root);
  ASSERT_TRUE(on_clean_status());
  ASSERT_TRUE(settle([&] { return app().mounted_root_set.contains(ws.root.string()); }));

  // A start without a workspace opens it again and lists it.
  start(std::nullopt);
  EXPECT_EQ(app().workspace_root, ws.root.string());
  ASSERT_TRUE(on_clean_status());
  ASSERT_TRUE(d().click("Menu"));
  d().step();
  EXPECT_NE(d().find("Recent Workspaces"), nullptr);

  // Signed out and in again, the Welcome page offers it.
  app().compact_menu_open = false;
  app().sign_out();
  app().signed_in_override = true;
  entered();
  ASSERT_TRUE(settle([&] { return d().find("Recent Workspaces") != nullptr; }));
  EXPECT_TRUE(d().write_cpu_frame_png(fs::path(VESK_TEST_BINARY_DIR) / "welcome-recent-workspaces.png"));
  const auto opens = d().all("Open", WidgetKind::Button);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens.front().disabled, 0u);
  d().click_at(opens.front());
  d().step();
  EXPECT_EQ(app().workspace_root, ws.root.string());
}

TEST_F(WorkspacesTest, AStartOutsideEveryWorkspaceSaysWhyOnTheWelcomePage) {
  fs::create_directories(dir_ / "plain");
  for (const fs::path& target : {dir_ / "plain", dir_ / "missing"}) {
    SCOPED_TRACE(target.string());
    LaunchOptions launch;
    launch.targets = {target.string()};
    launch.first_target = target.string();
    start(std::nullopt, std::move(launch));
    d().step();
    d().step();
    EXPECT_TRUE(d().snapshot_has_text("No Vesk workspace found at " + target.string()));
    EXPECT_NE(d().find("Welcome to Vesk Client"), nullptr);
    EXPECT_TRUE(d().write_cpu_frame_png(fs::path(VESK_TEST_BINARY_DIR) / "welcome-no-workspace.png"));
  }
}

TEST_F(WorkspacesTest, ACommitMadeByAnotherWindowReachesThisOneWithoutARefresh) {
  server_->seed_revision({seed_put("Art/Hero.psd", "hero\n")});
  const auto ws = checkout("game");
  ws.write("Art/Hero.psd", "hero v2\n");
  start(ws.root);
  ASSERT_TRUE(settle([&] { return app().status_text == "r1 · main · 1 pending"; })) << app().status_text;
  ASSERT_TRUE(settle([&] { return app().reads_in_flight->load() == 0; }));

  // The other window's commit writes only the workspace's bookkeeping.
  vesk_client::ops::CommitOptions options;
  options.message = "From the other window";
  auto committed = run(vesk_client::ops::commit_changelist(rt_, ws.root, std::move(options), transport_));
  ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
  ASSERT_TRUE(settle([&] { return app().status_text == "r2 · main · 0 pending"; })) << app().status_text;
  EXPECT_TRUE(settle([&] { return !app().history.empty() && app().history.front().rev == 2u; }));
}

}  // namespace e2e_workspaces_test
}  // namespace vesk_client_ui::app
