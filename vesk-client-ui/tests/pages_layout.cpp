// Pages taller than their area, through the whole client: each one reaches
// its last element by the wheel, by a drag of its bar and by the keys, keeps
// its offset from frame to frame, and draws nothing outside its rectangle
// (the status bar below stays as it is).

#include <algorithm>
#include <cmath>
#include <array>
#include <filesystem>
#include <functional>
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
#include "vesk-testing/temp_dir.hpp"
#include "welmo-core/input.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-platform/a11y.hpp"

namespace vesk_client_ui::app {
namespace pages_layout_test {

namespace fs = std::filesystem;
namespace ev = welmo_core::input::event;
using test_support::ClientDriver;
using test_support::DriverOptions;
using vesk_client::workspace::StatusRow;
using welmo_core::context::WidgetKind;
using Rect = std::array<float, 4>;

// One notch of a mouse wheel, as the window layer hands it on.
constexpr std::int64_t kNotch = 48 * 64;

StatusRow untracked(std::string path) {
  StatusRow row;
  row.path = std::move(path);
  row.status = "untracked";
  row.changelist_id = "default";
  return row;
}

vesk_client::ops::RevisionView revision(std::uint64_t rev) {
  vesk_client::ops::RevisionView r;
  r.rev = rev;
  r.author = "ana";
  r.branch = "trunk";
  r.message = fmt::format("Change {}", rev);
  if (rev > 0) r.parent_revs = {rev - 1};
  r.changed_paths_count = 2;
  return r;
}

// The graph of trunk: r12 down to r0.
vesk_client::ops::CommitGraphView trunk_of_thirteen_revisions() {
  vesk_client::ops::CommitGraphView graph;
  graph.current_branch = "trunk";
  vesk_client::ops::BranchRecord trunk;
  trunk.name = "trunk";
  trunk.head_rev = 12;
  trunk.is_current = trunk.is_default = true;
  graph.branches = {trunk};
  for (std::uint64_t rev = 12;; --rev) {
    graph.revisions.push_back(revision(rev));
    if (rev == 0) break;
  }
  return graph;
}

float bottom(const Rect& r) { return r[1] + r[3]; }
// Whether the end of `inner` shows in `outer`: its bottom edge lies inside.
bool inside(const Rect& inner, const Rect& outer) {
  return bottom(inner) > outer[1] && bottom(inner) <= bottom(outer) + 0.5f;
}
// Whether the start of `inner` shows in `outer`: its top edge lies inside.
bool starts_inside(const Rect& inner, const Rect& outer) {
  return inner[1] >= outer[1] - 0.5f && inner[1] < bottom(outer);
}
using Shows = bool (*)(const Rect&, const Rect&);

// An element of the page: a node by name, or the last node of a kind, or
// the node of a widget id (its automation id).
struct Target {
  std::string name;
  std::optional<WidgetKind> kind;
  std::string automation_id;
};
Target named(std::string name) { return {std::move(name), std::nullopt, {}}; }

// What a frame shows of its listed nodes: each node's rectangle cut by the
// scrolling views around it (empty when cut away), and which nodes hold
// others, so that a control is not taken to overlap its own parts.
class DrawnNodes {
 public:
  explicit DrawnNodes(const welmo_platform::a11y::A11ySnapshot& tree) : nodes_(tree.nodes) {
    drawn_.resize(nodes_.size());
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      Rect r = nodes_[i].rect;
      for (auto p = nodes_[i].parent; p; p = nodes_[*p].parent)
        if (clips(nodes_[*p])) r = intersection(r, nodes_[*p].rect);
      drawn_[i] = r;
    }
  }
  [[nodiscard]] std::size_t size() const { return nodes_.size(); }
  [[nodiscard]] const welmo_platform::a11y::A11yNode& node(std::size_t i) const { return nodes_[i]; }
  [[nodiscard]] const Rect& drawn(std::size_t i) const { return drawn_[i]; }
  [[nodiscard]] bool shown(std::size_t i) const { return drawn_[i][2] > 0.5f && drawn_[i][3] > 0.5f; }
  [[nodiscard]] bool holds(std::size_t outer, std::size_t inner) const {
    for (auto p = nodes_[inner].parent; p; p = nodes_[*p].parent)
      if (*p == outer) return true;
    return false;
  }
  // The nearest scrolling view around node i, none at the top.
  [[nodiscard]] std::optional<std::size_t> clip_of(std::size_t i) const {
    for (auto p = nodes_[i].parent; p; p = nodes_[*p].parent)
      if (clips(nodes_[*p])) return static_cast<std::size_t>(*p);
    return std::nullopt;
  }
  [[nodiscard]] std::string describe(std::size_t i) const {
    const Rect& r = drawn_[i];
    return fmt::format("\"{}\" (kind {}) at {:.0f},{:.0f} {:.0f}x{:.0f}", nodes_[i].name, nodes_[i].kind, r[0], r[1],
                       r[2], r[3]);
  }

  static bool clips(const welmo_platform::a11y::A11yNode& node) {
    switch (static_cast<WidgetKind>(node.kind)) {
      case WidgetKind::ScrollArea:
      case WidgetKind::Tree:
      case WidgetKind::Table:
      case WidgetKind::CodeEditor: return true;
      default: return false;
    }
  }
  static Rect intersection(const Rect& a, const Rect& b) {
    const float x0 = std::max(a[0], b[0]), y0 = std::max(a[1], b[1]);
    const float x1 = std::min(a[0] + a[2], b[0] + b[2]), y1 = std::min(a[1] + a[3], b[1] + b[3]);
    return {x0, y0, std::max(x1 - x0, 0.0f), std::max(y1 - y0, 0.0f)};
  }

 private:
  const std::vector<welmo_platform::a11y::A11yNode>& nodes_;
  std::vector<Rect> drawn_;
};

class PagesLayoutTest : public ::testing::Test {
 protected:
  // A client of this size with a workspace open, past sign-in, its tasks
  // recorded, its status holding `rows`.
  void start(std::vector<StatusRow> rows, std::uint32_t width = 1360, std::uint32_t height = 820) {
    auto made = ClientDriver::on_workspace(home_.path(), root_,
                                           DriverOptions{.width = width, .height = height, .record_tasks = true});
    ASSERT_TRUE(made.has_value()) << made.error();
    driver_ = std::move(*made);
    driver().step();
    load(std::move(rows));
  }
  // The status task's result with these changes.
  void load(std::vector<StatusRow> rows) {
    commands::WorkspaceStatusView view;
    view.root = root_.string();
    view.branch_path = "trunk";
    view.base_rev = 12;
    view.changes = std::move(rows);
    bridge().deliver(ui::event::StatusLoaded{std::make_unique<commands::WorkspaceStatusView>(std::move(view))});
    steps(3);
    bridge().clear();
  }
  // The last CPU frame's pixels below `area`, down to the status bar, across
  // the area's width: where its content would run on if it were not cut.
  std::vector<std::uint8_t> pixels_below(std::string_view area) {
    const auto pixels = driver().cpu_pixels();
    const auto a = rect_of(area);
    if (!pixels || !a) return {};
    const auto [w, h] = driver().cpu_extent();
    const auto clamp_to = [](float v, std::uint32_t limit) {
      return static_cast<std::uint32_t>(std::clamp(v, 0.0f, static_cast<float>(limit)));
    };
    const std::uint32_t x0 = clamp_to((*a)[0], w), x1 = clamp_to((*a)[0] + (*a)[2], w);
    const std::uint32_t y0 = clamp_to(std::ceil(bottom(*a)), h), y1 = clamp_to(status_bar_top(), h);
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * w * 4;
      out.insert(out.end(), pixels->begin() + static_cast<std::ptrdiff_t>(row + x0 * 4),
                 pixels->begin() + static_cast<std::ptrdiff_t>(row + x1 * 4));
    }
    return out;
  }
  // Every name of the last frame's tree, for a failure's message.
  std::string names() {
    std::string out;
    if (auto tree = driver().snapshot())
      for (const auto& node : tree->nodes)
        if (!node.name.empty()) out += node.name + " | ";
    return out;
  }
  void steps(int n) {
    for (int i = 0; i < n; ++i) driver().step();
  }
  ClientApp& app() { return driver_->app(); }
  ClientDriver& driver() { return *driver_; }
  test_support::RecordingBridge& bridge() { return *driver_->bridge(); }
  std::optional<Rect> rect_of(std::string_view name) {
    const auto* node = driver_->find(name);
    if (node == nullptr) return std::nullopt;
    return node->rect;
  }
  std::optional<Rect> rect_of(const Target& t) {
    if (!t.automation_id.empty()) {
      const auto* node = driver_->find_automation_id(t.automation_id);
      if (node == nullptr) return std::nullopt;
      return node->rect;
    }
    if (!t.kind) return rect_of(t.name);
    const auto nodes = driver_->of_kind(*t.kind);
    if (nodes.empty()) return std::nullopt;
    return nodes.back().rect;
  }
  float scale() { return driver_->runner().context().scale; }
  // The scroll area's vertical offset as assistive tools read it.
  float offset_of(std::string_view area) {
    const auto* node = driver_->find(area);
    return node != nullptr ? node->scroll_offset[1] : -1.0f;
  }
  // The top of the status bar: the version text's row.
  float status_bar_top() {
    const auto version = rect_of("v1.0.0");
    return version ? (*version)[1] : 0.0f;
  }

  // Frames until `target` lies inside `area` (or the frames run out), each
  // with the events `input` gives for the area's rectangle.
  bool until_inside(std::string_view area, const Target& target,
                    const std::function<std::vector<welmo_core::input::InputEvent>(const Rect&)>& input,
                    int max_frames = 40, Shows shows = inside) {
    for (int i = 0; i < max_frames; ++i) {
      const auto a = rect_of(area);
      const auto t = rect_of(target);
      if (!a) return false;
      if (t && shows(*t, *a)) {
        // Settled there: the offset holds over more frames.
        steps(2);
        const auto a2 = rect_of(area);
        const auto t2 = rect_of(target);
        return a2 && t2 && shows(*t2, *a2);
      }
      driver().step(input(*a));
    }
    return false;
  }

  // The three ways to the end, each from the top: the wheel over the area,
  // the bar's thumb dragged to the bottom, and the keys with the area
  // focused (Page Down on, End to the end, Page Up back, Home to the top)
  // (the wheel alone unless `every_way`: the area's machinery is the same
  // on every page, what differs is whether the page is one).
  // `first` is in view at the top, `last` only at the end.
  void scrolls_to_the_end(std::string_view area, const Target& first, const Target& last,
                                 bool every_way = true) {
    const auto a = rect_of(area);
    ASSERT_TRUE(a) << area;
    SCOPED_TRACE(std::string(area));
    const float s = scale();
    EXPECT_LE(bottom(*a), status_bar_top() + 0.5f) << "the area ends above the status bar";
    const auto t = rect_of(last);
    ASSERT_TRUE(t) << last.name << " is not drawn: " << names();
    EXPECT_GT(bottom(*t), bottom(*a)) << last.name << " starts out of view";
    const auto wheel = [s](std::int64_t notches) {
      return [s, notches](const Rect& r) {
        const float x = (r[0] + r[2] / 2) / s, y = (r[1] + r[3] / 2) / s;
        return std::vector<welmo_core::input::InputEvent>{ev::PointerMoved{x, y},
                                                          ev::Scroll{x, y, 0, notches * kNotch}};
      };
    };
    const auto none = [](const Rect&) { return std::vector<welmo_core::input::InputEvent>{}; };
    const auto back_to_the_top = [&] {
      ASSERT_TRUE(until_inside(area, first, wheel(40), 20, starts_inside)) << "back at the top";
      const auto box = rect_of(area);
      const auto after = rect_of(last);
      ASSERT_TRUE(box);
      EXPECT_TRUE(!after || !inside(*after, *box)) << last.name << " out of view again";
    };

    {
      SCOPED_TRACE("wheel");
      EXPECT_TRUE(until_inside(area, last, wheel(-16)));
    }
    back_to_the_top();
    if (!every_way) return;
    {
      SCOPED_TRACE("drag of the bar");
      const Rect r = *rect_of(area);
      const float x = (r[0] + r[2]) / s - 4.0f;
      const float y0 = r[1] / s + 6.0f;
      const float y1 = bottom(r) / s + 40.0f;
      driver().step({ev::PointerMoved{x, y0}});
      driver().step({ev::PointerMoved{x, y0}, ev::PointerPressed{1, 0, x, y0}});
      for (const float f : {0.3f, 0.7f, 1.0f}) driver().step({ev::PointerMoved{x, y0 + (y1 - y0) * f}});
      driver().step({ev::PointerReleased{0, x, y1}});
      EXPECT_TRUE(until_inside(area, last, none));
    }
    back_to_the_top();
    {
      SCOPED_TRACE("keys");
      focus_area(area);
      const float at_top = offset_of(area);
      driver().key(welmo_core::keys::kPageDown);
      steps(3);
      EXPECT_GT(offset_of(area), at_top + 20.0f) << "Page Down goes on";
      driver().key(welmo_core::keys::kEnd);
      EXPECT_TRUE(until_inside(area, last, none));
      const float at_end = offset_of(area);
      driver().key(welmo_core::keys::kPageUp);
      steps(3);
      EXPECT_LT(offset_of(area), at_end - 20.0f) << "Page Up goes back";
      driver().key(welmo_core::keys::kHome);
      EXPECT_TRUE(until_inside(area, first, none, 40, starts_inside)) << "Home goes back to the top";
      EXPECT_EQ(offset_of(area), 0.0f);
    }
  }

  // Keyboard focus on the area itself, as Tab or a click on its
  // background gives it.
  void focus_area(std::string_view area) {
    const auto* node = driver_->find(area);
    ASSERT_NE(node, nullptr);
    driver().runner().context().input.focused = node->id;
    driver().step();
  }

  vesk_testing::TempDir home_{"vesk-pages-layout"};
  fs::path root_ = home_.path() / "Studio Project";
  std::unique_ptr<ClientDriver> driver_;
};

std::vector<StatusRow> untracked_files(int n) {
  std::vector<StatusRow> rows;
  for (int i = 1; i <= n; ++i) rows.push_back(untracked(fmt::format("f{:02}.txt", i)));
  return rows;
}

TEST_F(PagesLayoutTest, ChangesListOfSixtyFilesReachesTheLastOne) {
  start(untracked_files(1));
  const std::vector<std::uint8_t> short_list = pixels_below("ws_rich_files_scroll");
  ASSERT_FALSE(short_list.empty());
  load(untracked_files(60));
  ASSERT_TRUE(rect_of("f01.txt"));
  EXPECT_TRUE(pixels_below("ws_rich_files_scroll") == short_list) << "rows are drawn below the list";
  scrolls_to_the_end("ws_rich_files_scroll", named("f01.txt"), named("f60.txt"));
}

TEST_F(PagesLayoutTest, BranchesAndGraphReachesTheFirstRevision) {
  start({});
  app().page = 1;
  bridge().deliver(ui::event::CommitGraphLoaded{trunk_of_thirteen_revisions()});
  steps(3);
  bridge().clear();
  scrolls_to_the_end("branches_graph_scroll", named("branches_page_hdr"), named("Change 0"), false);
}

TEST_F(PagesLayoutTest, WorkbenchCardsStayAboveTheStatusBarAndTheLastIsReached) {
  start({});
  app().page = 6;
  const auto conflict = [](int i) {
    commands::ConflictRow row;
    row.path = fmt::format("Art/level_{:02}.umap", i);
    row.local_path = "/nowhere/" + row.path;
    row.merge_tool = "kdiff3";
    row.has_side_files = true;
    return row;
  };
  bridge().deliver(ui::event::ConflictsLoaded{std::vector<commands::ConflictRow>{conflict(1)}});
  steps(3);
  const std::vector<std::uint8_t> one_card = pixels_below("conflicts_workbench_scroll");
  ASSERT_FALSE(one_card.empty());
  std::vector<commands::ConflictRow> rows;
  for (int i = 1; i <= 12; ++i) rows.push_back(conflict(i));
  bridge().deliver(ui::event::ConflictsLoaded{std::move(rows)});
  steps(3);
  bridge().clear();
  EXPECT_TRUE(pixels_below("conflicts_workbench_scroll") == one_card) << "cards are drawn below the page";
  scrolls_to_the_end("conflicts_workbench_scroll", named("conflict_card_Art/level_01.umap"),
                     named("conflict_card_Art/level_12.umap"));
}

TEST_F(PagesLayoutTest, SettingsWorkflowReachesTheCommitTemplates) {
  start({});
  app().settings_open = true;
  app().settings_tab = 1;
  steps(3);
  scrolls_to_the_end("client_settings_page_scroll", named("client_settings_hdr"), named("prefs_templates_card"),
                     false);
}

TEST_F(PagesLayoutTest, ANarrowChangesPageStacksTheComposerOverTheListAndScrollsDownToIt) {
  start(untracked_files(30), 820, 820);
  const auto composer = rect_of("ws_commit_composer");
  const auto panel = rect_of("ws_files_studio_panel");
  ASSERT_TRUE(composer && panel);
  EXPECT_NEAR((*composer)[2], (*panel)[2], 0.5f) << "both the whole width";
  EXPECT_LE(bottom(*composer), (*panel)[1] + 0.5f) << "the list below the composer, not over it";
  EXPECT_TRUE(driver().write_cpu_frame_png(fs::path(VESK_TEST_BINARY_DIR) / "pages-narrow-changes.png"));
  // The page scrolls the list's rows into view; then the list's own rows
  // scroll on to the last file.
  scrolls_to_the_end("ws_studio_main_split", named("ws_commit_composer"), named("f01.txt"));
  focus_area("ws_studio_main_split");
  driver().key(welmo_core::keys::kEnd);
  steps(3);
  scrolls_to_the_end("ws_rich_files_scroll", named("f01.txt"), named("f30.txt"), false);
}

TEST_F(PagesLayoutTest, RulesPageReachesThePolicyEditorAtEightHundredTwentyHigh) {
  start({});
  app().page = 7;
  app().policy_sandbox_open = true;
  steps(3);
  // The sandbox's policy editor is the page's last code editor.
  scrolls_to_the_end("rules_page_scroll", named("rules_ignore_card"), Target{"", WidgetKind::CodeEditor, {}}, false);
}


// At 820 wide every page keeps to the window: nothing is drawn past its
// edges, no control or text lies on another, and the page's last element
// comes into view. The pages switch their splits to one column below their
// breakpoints, so what is tested is that each of them does.
TEST_F(PagesLayoutTest, AtEightHundredTwentyWideEveryPageKeepsToTheWindowAndReachesItsEnd) {
  start({}, 820, 820);
  ASSERT_FALSE(HasFatalFailure());
  {
    std::vector<commands::DepotRow> depot;
    const auto entry = [&](std::string path, std::string kind) {
      commands::DepotRow row;
      row.path = std::move(path);
      row.kind = std::move(kind);
      row.logical_size = 2048;
      depot.push_back(std::move(row));
    };
    entry("/Content", "dir");
    for (int i = 0; i < 40; ++i) entry(fmt::format("/Content/texture_with_a_long_name_{:02}.png", i), "file");
    bridge().deliver(ui::event::DepotListingLoaded{std::move(depot)});
    std::vector<commands::HistoryRow> history;
    for (std::uint64_t rev = 40; rev > 0; --rev) {
      commands::HistoryRow row;
      row.rev = rev;
      row.author = "ana";
      row.message = fmt::format("Rework the lighting of level {} and bake the probes again", rev);
      row.timestamp_utc = 1'700'000'000 + static_cast<std::int64_t>(rev) * 3600;
      row.changed_paths_count = 3;
      history.push_back(std::move(row));
    }
    bridge().deliver(ui::event::HistoryLoaded{std::move(history)});
    bridge().deliver(ui::event::CommitGraphLoaded{trunk_of_thirteen_revisions()});
    std::vector<vesk_client::ops::LockRow> locks;
    for (int i = 0; i < 30; ++i)
      locks.push_back({fmt::format("/Content/Maps/level_{:02}.umap", i), i % 2 ? "ana" : "bo", "ws-1",
                       1'700'000'000 + i, "Reworking the lighting"});
    bridge().deliver(ui::event::LocksLoaded{std::move(locks)});
    std::vector<vesk_core::rpc::ShelfRecord> shelves;
    for (int i = 0; i < 12; ++i) {
      vesk_core::rpc::ShelfRecord shelf;
      shelf.shelf_id = fmt::format("shelf-{:02}", i);
      shelf.owner = i % 2 ? "ana" : "bo";
      shelf.base_rev = 12;
      shelf.branch_path = "trunk";
      shelf.description = fmt::format("Work in progress on the harbour level, pass {}", i);
      shelf.created_at_utc = 1'700'000'000 + i;
      shelf.mutated_count = 4;
      shelf.total_delta_bytes = 1 << 20;
      shelves.push_back(std::move(shelf));
    }
    bridge().deliver(ui::event::ShelvesLoaded{std::move(shelves)});
    steps(3);
    bridge().clear();
  }

  struct Case {
    const char* name;
    const char* file;  // the screenshot's name
    std::uint8_t page;
    std::optional<std::uint32_t> settings_tab;  // the Settings page on this tab
    const char* area;                           // the page's scroll area, "" when it has none
  };
  const Case cases[] = {
      {"Depot Browser", "depot", 3, {}, ""},
      {"Branches & Graph", "branches", 1, {}, "branches_graph_scroll"},
      {"Revision Log", "history", 2, {}, ""},
      {"Ignore Rules", "rules", 7, {}, "rules_page_scroll"},
      {"Binary Locks", "locks", 5, {}, ""},
      {"Shelves", "shelves", 4, {}, "shelves_cards_scroll"},
      {"Settings: General", "settings-0", 0, 0u, "client_settings_page_scroll"},
      {"Settings: Workflow", "settings-1", 0, 1u, "client_settings_page_scroll"},
      {"Settings: third tab", "settings-2", 0, 2u, "client_settings_page_scroll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app().page = c.page;
    app().settings_open = c.settings_tab.has_value();
    app().settings_tab = c.settings_tab.value_or(0);
    app().policy_sandbox_open = true;
    driver().runner().context().input.focused = 0;
    steps(60);  // the page's entrance settles
    const auto tree = driver().snapshot();
    ASSERT_TRUE(tree);
    const DrawnNodes drawn(*tree);
    const auto [w, h] = driver().cpu_extent();
    const Rect window{0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h)};
    EXPECT_TRUE(driver().write_cpu_frame_png(fs::path(VESK_TEST_BINARY_DIR) / fmt::format("pages-narrow-{}.png", c.file)));

    // The page: what lies below the title bar (whose middle gives way and
    // is cut at its end, as the frame's own tests check).
    const auto close = rect_of("Close");
    ASSERT_TRUE(close);
    std::vector<std::size_t> leaves;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      if (!drawn.shown(i) || drawn.drawn(i)[1] < bottom(*close) - 0.5f) continue;
      const Rect& r = drawn.drawn(i);
      EXPECT_TRUE(r[0] >= -0.5f && r[1] >= -0.5f && r[0] + r[2] <= window[2] + 0.5f && r[1] + r[3] <= window[3] + 0.5f)
          << drawn.describe(i) << " is drawn past the window";
      if (drawn.node(i).children.empty()) leaves.push_back(i);
    }
    for (std::size_t a = 0; a < leaves.size(); ++a)
      for (std::size_t b = a + 1; b < leaves.size(); ++b) {
        const Rect both = DrawnNodes::intersection(drawn.drawn(leaves[a]), drawn.drawn(leaves[b]));
        if (both[2] > 1.5f && both[3] > 1.5f && !drawn.holds(leaves[a], leaves[b]) && !drawn.holds(leaves[b], leaves[a]))
          ADD_FAILURE() << drawn.describe(leaves[a]) << " lies on " << drawn.describe(leaves[b]);
      }

    if (*c.area == 0) continue;
    // The area's last element of its own (not one inside a list it holds)
    // comes into view at the end.
    const auto* area = driver().find(c.area);
    ASSERT_NE(area, nullptr) << names();
    const std::uint64_t area_id = area->id;
    std::optional<std::size_t> last;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      const auto clip = drawn.clip_of(i);
      if (clip && drawn.node(*clip).id == area_id && drawn.node(i).children.empty() &&
          !drawn.node(i).automation_id.empty())
        last = i;
    }
    ASSERT_TRUE(last) << "the area holds no element";
    SCOPED_TRACE("last element " + drawn.describe(*last));
    // End with the area focused: how far a page reaches is the question
    // here, the wheel's way there is the scroll tests' above.
    focus_area(c.area);
    driver().key(welmo_core::keys::kEnd);
    EXPECT_TRUE(until_inside(c.area, Target{"", std::nullopt, drawn.node(*last).automation_id},
                             [](const Rect&) { return std::vector<welmo_core::input::InputEvent>{}; }))
        << "the end of " << c.area << " is reached: offset " << offset_of(c.area) << " of "
        << (driver().find(c.area) ? driver().find(c.area)->scroll_max[1] : -1.0f);
    const auto box = rect_of(c.area);
    ASSERT_TRUE(box);
    EXPECT_LE(bottom(*box), status_bar_top() + 0.5f) << "the area ends above the status bar";
  }
}

}  // namespace pages_layout_test
}  // namespace vesk_client_ui::app
