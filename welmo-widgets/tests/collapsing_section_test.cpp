#include "welmo-widgets/collapsing_section.hpp"

#include <gtest/gtest.h>

#include "welmo-testkit/widget_harness.hpp"

namespace collapsing_section_test {

using welmo_core::context::Context;
using welmo_core::context::Node;
using welmo_core::context::WidgetKind;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;
namespace cs = welmo_widgets::collapsing_section;
namespace keys = welmo_core::keys;

struct Section {
  explicit Section(cs::SectionHeaderOptions o, HarnessOptions h_options = {}) : h(h_options), options(o) {}
  WidgetHarness h;
  cs::SectionHeaderOptions options;
  bool open = false;
  int content_frames = 0;
  welmo_core::context::Response header;
  WidgetHarness::Body body() {
    return [this](Context& c) {
      header = cs::collapsing_section(c, h.theme(), "co_adv_opts", "Advanced Options", open, options, h.engine(), [&] {
        ++content_frames;
        welmo_core::context::LeafOptions lo;
        (void)c.add_leaf(std::nullopt, "Mount as VFS", lo, h.engine());
      });
    };
  }
  const Node* of_kind(WidgetKind kind) const {
    for (const Node& n : h.ctx().nodes)
      if (n.kind == kind) return &n;
    return nullptr;
  }
  std::array<float, 2> header_centre() const {
    const welmo_core::context::NodeRect* r = h.ctx().prev_rect_of(header.id);
    EXPECT_NE(r, nullptr);
    if (r == nullptr) return {-1, -1};
    return {r->rect[0] + r->rect[2] / 2, r->rect[1] + r->rect[3] / 2};
  }
};

TEST(CollapsingSection, IconAndSummaryBadgeAppearOnlyWhenAsked) {
  Section bare({});
  bare.h.frame(bare.body());
  bare.h.frame(bare.body());
  EXPECT_EQ(bare.of_kind(WidgetKind::Badge), nullptr);
  EXPECT_EQ(bare.of_kind(WidgetKind::Custom), nullptr);

  Section full({.summary = "Full Download", .theme_icon = 38});
  full.h.frame(full.body());
  full.h.frame(full.body());
  const Node* badge = full.h.find_node("Full Download");
  ASSERT_NE(badge, nullptr);
  EXPECT_EQ(badge->kind, WidgetKind::Badge);
  EXPECT_EQ(badge->fill_colour, full.h.theme().accent_glacial_glow);
  EXPECT_EQ(badge->border_colour, full.h.theme().accent_glacial);
  const Node* icon = full.of_kind(WidgetKind::Custom);
  ASSERT_NE(icon, nullptr);
  EXPECT_GT(icon->recorded_end, icon->recorded_start) << "the sliders glyph is painted into its node";
  // The header is named by its title, for assistive tools and lookups.
  const Node* hdr = full.h.find_node("Advanced Options");
  ASSERT_NE(hdr, nullptr);
  EXPECT_EQ(hdr->kind, WidgetKind::Button);
}

TEST(CollapsingSection, SummaryTextFollowsTheTextScale) {
  HarnessOptions o;
  Section s({.summary = "Safe Mode"}, o);
  s.h.theme().text_scale = 2.0f;
  s.h.frame(s.body());
  s.h.frame(s.body());
  bool found = false;
  for (const Node& n : s.h.ctx().nodes)
    if (n.kind == WidgetKind::Badge) {
      found = true;
      EXPECT_FLOAT_EQ(s.h.ctx().style_of(n).font_size, 21.0f);
    }
  EXPECT_TRUE(found);
}

TEST(CollapsingSection, ClicksAndKeysFlipOnlyAnEnabledHeader) {
  for (const bool disabled : {false, true}) {
    SCOPED_TRACE(disabled ? "disabled" : "enabled");
    Section s({.summary = "Standard", .theme_icon = 38, .disabled = disabled});
    s.h.frame(s.body());
    s.h.frame(s.body());
    const auto [x, y] = s.header_centre();
    s.h.click(s.body(), x, y);
    EXPECT_EQ(s.open, !disabled) << "a click flips in the same frame";
    s.h.key(keys::kEnter);
    s.h.frame(s.body());
    EXPECT_FALSE(s.open) << "Enter on the focused header flips it back; a disabled one never took focus";
    s.h.key(keys::kTab);
    s.h.frame(s.body());
    s.h.key(keys::kSpace);
    s.h.frame(s.body());
    EXPECT_EQ(s.open, !disabled);
    if (disabled) {
      const Node* hdr = s.h.find_node("Advanced Options");
      ASSERT_NE(hdr, nullptr);
      EXPECT_EQ(hdr->disabled, 1);
      EXPECT_EQ(hdr->focusable, 0);
      bool title_disabled = false;
      for (const Node& n : s.h.ctx().nodes)
        if (n.kind == WidgetKind::Label && n.text_colour == s.h.theme().ink_disabled) title_disabled = true;
      EXPECT_TRUE(title_disabled);
    }
  }
}

TEST(CollapsingSection, ClosedBodyIsGoneOnceSettledAndReducedMotionSettlesAtOnce) {
  HarnessOptions o;
  o.reduced_motion = true;
  Section s({.summary = "x"}, o);
  s.open = true;
  s.h.frame(s.body());
  s.h.frame(s.body());
  s.h.frame(s.body());
  EXPECT_NE(s.h.find_node("Mount as VFS"), nullptr);
  s.open = false;
  s.content_frames = 0;
  for (int i = 0; i < 10; ++i) s.h.frame(s.body());
  EXPECT_EQ(s.h.find_node("Mount as VFS"), nullptr) << "a stiff spring closes within a few frames";
  EXPECT_LT(s.content_frames, 10);
}

}  // namespace collapsing_section_test
