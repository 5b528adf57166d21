/*
 * Drives a collapsible section through a widget harness and checks its toggling, chevron colour,
 * opening spring and stored body height. Section owns the harness and the open flag; its body
 * closure redraws the view each frame and keeps the header's response, whose id the later lookups
 * need. A frame must therefore run before they are used.
 */
#include "vesk-welmo-common/widgets/tech_details.hpp"

#include <gtest/gtest.h>

#include "welmo-testkit/widget_harness.hpp"

namespace {

using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;
namespace td = vesk_welmo_common::widgets::tech_details;
namespace keys = welmo_core::keys;

struct Section {
  explicit Section(HarnessOptions o = {}) : h(o) {}
  WidgetHarness h;
  bool open = false;
  int content_frames = 0;
  welmo_core::context::Response header;
  // The closure captures this, so the Section must stay in place while the closure is in use.
  WidgetHarness::Body body() {
    return [this](Context& c) {
      header = td::tech_details_view(c, h.theme(), "err_tech_detail", "Technical details", open, h.engine(), [&] {
        ++content_frames;
        welmo_core::context::LeafOptions lo;
        (void)c.add_leaf(std::nullopt, "E_LOCKED at depot/a.psd", lo, h.engine());
      });
    };
  }
  // Reads the previous frame's layout and may give null, so callers assert before using it.
  const welmo_core::context::NodeRect* header_rect() const { return h.ctx().prev_rect_of(header.id); }
  // The chevron: the header's last two recorded commands.
  std::uint32_t chevron() const {
    const Context& c = h.ctx();
    for (const welmo_core::context::Node& n : c.nodes)
      if (n.id == header.id && n.recorded_end > n.recorded_start) return c.recorded_cmds[n.recorded_end - 1].colour;
    // 0 means the header was not found or recorded nothing.
    return 0;
  }
};

TEST(TechDetails, EachClickOrKeyFlipsOnce) {
  Section s;
  s.h.frame(s.body());
  s.h.frame(s.body());
  const welmo_core::context::NodeRect* r = s.header_rect();
  ASSERT_NE(r, nullptr);
  // The rect is x, y, width, height, so this is the header's centre. The second click reuses it,
  // which relies on the header staying put when the body opens.
  const float x = r->rect[0] + r->rect[2] / 2, y = r->rect[1] + r->rect[3] / 2;
  s.h.click(s.body(), x, y);
  EXPECT_TRUE(s.open);
  // A further frame without input shows that the click is not counted twice.
  s.h.frame(s.body());
  EXPECT_TRUE(s.open);
  s.h.click(s.body(), x, y);
  EXPECT_FALSE(s.open);
  // The click focused the header: Enter activates it.
  s.h.key(keys::kEnter);
  s.h.frame(s.body());
  EXPECT_TRUE(s.open);
  s.h.frame(s.body());
  EXPECT_TRUE(s.open);
}

TEST(TechDetails, ChevronColourFollowsTheOpenness) {
  Section s;
  s.h.settle(s.body());
  // Settling first lets the animation finish, so the colour read is an end value and not a mix.
  s.h.frame(s.body());
  EXPECT_EQ(s.chevron(), s.h.theme().ink_secondary);
  EXPECT_EQ(s.content_frames, 0) << "closed: no body";
  s.open = true;
  s.h.settle(s.body());
  s.h.frame(s.body());
  EXPECT_EQ(s.chevron(), s.h.theme().accent_glacial);
  EXPECT_GT(s.content_frames, 0);
  EXPECT_EQ(td::chevron_colour(s.h.theme(), 0.0f), s.h.theme().ink_secondary);
  EXPECT_EQ(td::chevron_colour(s.h.theme(), 1.0f), s.h.theme().accent_glacial);
}

TEST(TechDetails, BodyGrowsToItsMeasuredHeightAndReducedMotionIsStiff) {
  for (const bool reduced : {false, true}) {
    HarnessOptions o;
    o.reduced_motion = reduced;
    Section s(o);
    s.h.frame(s.body());
    s.open = true;
    s.h.frame(s.body());
    const welmo_core::context::NodeRect* hr = s.header_rect();
    ASSERT_NE(hr, nullptr);
    const auto& springs = s.h.ctx().springs;
    const auto pos = springs.index.get(welmo_core::spring::spring_key(s.header.id, td::kOpenChannel));
    ASSERT_TRUE(pos.has_value());
    // A reference into the spring storage, read only before the later frames run, as they could
    // move its elements.
    const welmo_core::spring::Spring& sp = springs.anims[*pos].spring;
    if (reduced) {
      EXPECT_FLOAT_EQ(sp.omega, 120.0f);
      // A damping ratio of 1 is critical: the fast spring arrives without overshoot.
      EXPECT_FLOAT_EQ(sp.zeta, 1.0f);
    } else {
      EXPECT_FLOAT_EQ(sp.omega, s.h.theme().spring_snappy.omega0);
    }
    s.h.settle(s.body());
    const float* stored = s.h.ctx().state_map.get<float>(s.header.id, td::kContentHeightKey);
    ASSERT_NE(stored, nullptr);
    EXPECT_GT(*stored, 1.0f);
  }
}

}  // namespace
