// The status bar's segments and click flags, and the activity rail's item
// heights, groups, clicks and disabled items.
#include "vesk-welmo-common/widgets/status_bar.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/kit_nodes.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace status_rail_test {

using namespace vesk_welmo_common::widgets;
using vesk_welmo_common::icons::AppIcon;
using welmo_core::context::Context;
using welmo_core::context::Node;
using welmo_core::context::WidgetKind;
using welmo_testkit::WidgetHarness;

using kit_nodes::by_id;
using kit_nodes::index_of;

TEST(ActivityRail, ItemHeightFromTheViewport) {
  const struct {
    std::size_t items;
    float viewport;
    float height;
    bool compact;
  } cases[] = {
      {6, 860, 48, false},         // 121.5 per item, at most 48
      {14, 500, 37, true},         // 24.9 per item, at least 37
      {15, 140, 42.566666f, false},  // 140 and less count as 700: (700 - 24 - 37.5) / 15
      {15, 141, 37, true},         // 141 - 92 leaves nothing
      {16, 140, 39.75f, true},
      {0, 860, 48, false},
      {0, 100, 48, false},
  };
  for (const auto& c : cases) {
    const RailItemHeight h = rail_item_height(c.viewport, c.items);
    EXPECT_FLOAT_EQ(h.height, c.height) << c.items << " at " << c.viewport;
    EXPECT_EQ(h.compact, c.compact) << c.items << " at " << c.viewport;
  }
}

// A rail of `n` top items and a settings item at the bottom.
struct Rail {
  explicit Rail(std::size_t n, float height = 860) : h({.width = 900, .height = height}) {
    labels.reserve(n);
    for (std::size_t i = 0; i < n; ++i) labels.push_back("Screen " + std::to_string(i));
    ids.reserve(n);
    for (std::size_t i = 0; i < n; ++i) ids.push_back("vesk_rail_" + std::to_string(i));
    // The hover text names the item: the tests find items by it.
    for (std::size_t i = 0; i < n; ++i) top.push_back({ids[i], "Screen", labels[i], AppIcon::Layers});
    bottom.push_back({"vesk_rail_settings", "Settings", "Preferences", AppIcon::Settings});
  }
  WidgetHarness::Body body() {
    return [this](Context& ctx) { result = activity_rail(ctx, h.theme(), "vesk_rail", top, bottom, h.engine()); };
  }
  const Node* item(std::string_view hover) const { return h.find_node(hover); }
  RailResult click(std::string_view hover) {
    const auto at = h.centre_of(hover);
    EXPECT_TRUE(at.has_value()) << hover;
    if (!at) return {};
    h.press((*at)[0], (*at)[1]);
    h.frame(body());
    h.release((*at)[0], (*at)[1]);
    h.frame(body());
    const RailResult r = result;
    h.hover(800, 5);
    h.frame(body());
    return r;
  }
  WidgetHarness h;
  std::vector<std::string> labels, ids;  // kept for the items' views
  std::vector<RailItem> top, bottom;
  RailResult result;
};

TEST(ActivityRail, ItemsTakeTheHeightAndLookOfTheViewport) {
  const struct {
    std::size_t top;
    float viewport;
    float height;
    float icon;
  } cases[] = {{5, 860, 48, 20}, {13, 500, 37, 17.5f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.viewport);
    Rail r(c.top, c.viewport);
    r.h.frame(r.body());
    const Node* item = r.item("Screen 0");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->kind, WidgetKind::Button);
    EXPECT_EQ(r.h.ctx().layout.styles[index_of(r.h, item)].height.value, c.height);
    EXPECT_EQ(r.h.ctx().layout.styles[index_of(r.h, item)].width.value, 68.0f);
    // The item's first child is its icon.
    for (std::uint32_t i = index_of(r.h, item) + 1; i < r.h.ctx().nodes.size(); ++i) {
      if (r.h.ctx().nodes[i].parent == index_of(r.h, item)) {
        EXPECT_EQ(r.h.ctx().layout.styles[i].width.value, c.icon);
        break;
      }
    }
  }
}

TEST(ActivityRail, GroupsClicksAndTheDividerBeforeTheBottomItems) {
  Rail r(5);
  r.h.frame(r.body());
  r.h.frame(r.body());
  EXPECT_EQ(kit_nodes::count_kind(r.h, WidgetKind::Divider), 1u);

  RailResult c = r.click("Screen 3");
  EXPECT_TRUE(c.top_clicked);
  EXPECT_EQ(c.top_index, 3u);
  EXPECT_FALSE(c.bottom_clicked);
  c = r.click("Preferences");
  EXPECT_TRUE(c.bottom_clicked);
  EXPECT_EQ(c.bottom_index, 0u);
  EXPECT_FALSE(c.top_clicked);

  // No items: the rail and its two empty groups.
  Rail empty(0);
  empty.bottom.clear();
  empty.h.frame(empty.body());
  EXPECT_EQ(empty.h.ctx().nodes.size(), 4u) << "root, rail, top and bottom groups";
  EXPECT_EQ(kit_nodes::count_kind(empty.h, WidgetKind::Divider), 0u);
}

TEST(ActivityRail, ADisabledItemShowsItsHoverTextAndNeverClicks) {
  Rail r(3);
  r.top[1].enabled = false;
  r.top[1].hover = "Open a workspace first";
  r.h.frame(r.body());
  r.h.frame(r.body());
  const Node* item = r.item("Open a workspace first");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->disabled, 1);
  EXPECT_EQ(item->focusable, 0);
  EXPECT_FALSE(r.click("Open a workspace first").top_clicked);

  const auto at = r.h.centre_of("Open a workspace first");
  ASSERT_TRUE(at.has_value());
  r.h.hover((*at)[0], (*at)[1]);
  r.h.advance(r.body(), 0.3f);
  EXPECT_NE(kit_nodes::with_text(r.h, "Open a workspace first", WidgetKind::Tooltip), nullptr);
}

TEST(ActivityRail, ActiveItemsGetThePillAndDotsTheirDot) {
  Rail r(3);
  r.top[0].active = true;
  r.top[2].dot = true;
  r.top[2].dot_color = 0xFF3344EEu;
  auto f = r.h.frame(r.body());
  EXPECT_TRUE(f.slice(index_of(r.h, r.item("Screen 0"))).empty()) << "nothing before there is a rectangle";
  f = r.h.frame(r.body());
  const auto pill = f.slice(index_of(r.h, r.item("Screen 0")));
  ASSERT_EQ(pill.size(), 2u) << "glow and pill";
  EXPECT_EQ(pill[1].colour, r.h.theme().accent_ash_pearl);
  const auto dot = f.slice(index_of(r.h, r.item("Screen 2")));
  ASSERT_EQ(dot.size(), 2u) << "glow and dot";
  EXPECT_EQ(dot[1].colour, 0xFF3344EEu);
  EXPECT_EQ(dot[1].value3, r.h.theme().bg_canvas) << "ringed with the canvas";
  EXPECT_TRUE(f.slice(index_of(r.h, r.item("Screen 1"))).empty());
  EXPECT_EQ(r.item("Screen 0")->border_colour, (r.h.theme().accent_ash_pearl & 0x00FFFFFFu) | (0x96u << 24));
}

struct Bar {
  Bar() {
    model.id_base = "client";
    model.status_text = "Online";
    model.status_sizing_text = "Offline";
    model.activity_text = "Workspace up to date";
    model.activity_hover = "Last refresh 2 s ago";
    model.theme_label = "Midnight \u00b7 Glass \u00b7 Mica";
    model.backend_name = "CPU";
    model.version_text = "v1.0.0";
    model.status_tone = 1;
  }
  WidgetHarness::Body body() {
    return [this](Context& ctx) { clicks = status_bar(ctx, h.theme(), model, h.engine()); };
  }
  StatusBarClicks click(std::string_view text) {
    h.frame(body());
    const auto at = h.centre_of(text);
    EXPECT_TRUE(at.has_value()) << text;
    if (!at) return {};
    h.press((*at)[0], (*at)[1]);
    h.frame(body());
    h.release((*at)[0], (*at)[1]);
    h.frame(body());
    const StatusBarClicks c = clicks;
    h.hover(5, 300);
    h.frame(body());
    return c;
  }
  WidgetHarness h{{.width = 1100, .height = 400}};
  StatusBarModel model;
  StatusBarClicks clicks;
};

TEST(StatusBar, SegmentsReportTheirClicksButTheBackEnd) {
  Bar b;
  b.h.frame(b.body());
  const Node* bar = by_id(b.h, b.h.id("client_studio_statusbar"));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(b.h.ctx().layout.styles[index_of(b.h, bar)].height.value, 24.0f);
  EXPECT_EQ(kit_nodes::with_text(b.h, "\U0001F4C1 /work/ws"), nullptr) << "no folder segment";

  const struct {
    std::string_view text;
    bool folder, theme, version;
  } cases[] = {
      {"Midnight \u00b7 Glass \u00b7 Mica", false, true, false},
      {"v1.0.0", false, false, true},
      {"CPU", false, false, false},
      {"Workspace up to date", false, false, false},
  };
  for (const auto& c : cases) {
    const StatusBarClicks got = b.click(c.text);
    EXPECT_EQ(got.folder, c.folder) << c.text;
    EXPECT_EQ(got.theme, c.theme) << c.text;
    EXPECT_EQ(got.version, c.version) << c.text;
  }

  b.model.workspace_dir = "/work/ws";
  b.model.workspace_dir_hover = "Open the workspace folder";
  const StatusBarClicks folder = b.click("\U0001F4C1 /work/ws");
  EXPECT_TRUE(folder.folder);
  EXPECT_FALSE(folder.theme);
}

TEST(StatusBar, HoverTextsFollowTheLanguage) {
  for (const bool pt : {false, true}) {
    Bar b;
    b.model.portuguese = pt;
    b.h.frame(b.body());
    b.h.frame(b.body());
    const auto at = b.h.centre_of("CPU");
    ASSERT_TRUE(at.has_value());
    b.h.hover((*at)[0], (*at)[1]);
    b.h.advance(b.body(), 0.3f);
    EXPECT_NE(kit_nodes::with_text(b.h, pt ? "Backend GPU ativo do Welmo" : "Active Welmo GPU rendering backend",
                                   WidgetKind::Tooltip),
              nullptr)
        << pt;
    const auto act = b.h.centre_of("Workspace up to date");
    ASSERT_TRUE(act.has_value());
    b.h.hover((*act)[0], (*act)[1]);
    b.h.advance(b.body(), 0.5f);
    EXPECT_NE(kit_nodes::with_text(b.h, "Last refresh 2 s ago", WidgetKind::Tooltip), nullptr);
  }
}

}  // namespace status_rail_test
