/*
 * Checks three painting helpers on small hand-made inputs: the icon painter, the glass surface and
 * the image source lookup. The first two need a node, so they run inside a harness frame, address
 * a leaf by its index and read back its hash, colours, style and recorded commands. The lookup
 * needs no frame and is compared row by row with a table. Refused inputs matter as much as
 * accepted ones: a bad rectangle or node index must leave the counts and hashes as they were.
 */
#include "welmo-widgets/basic/node_style.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/basic/visuals.hpp"

namespace node_style_test {

using namespace welmo_widgets::basic;
using welmo_core::context::Context;
using welmo_testkit::WidgetHarness;
using welmo_theme::icons::IconId;
using welmo_theme::icons::IconRect;

// Gives the leaf's index in the context's node list, which is what the painters take, and not its
// id. Call it inside a frame.
std::uint32_t add_node(Context& c, const char* label) {
  welmo_core::context::LeafOptions o;
  o.kind = welmo_core::context::WidgetKind::Button;
  welmo_layout::types::BuiltinTextSizer m;
  return c.add_leaf(std::nullopt, label, o, m).node;
}

TEST(PaintNodeIcon, DrawsIntoTheNodeOnlyForAUsableRectangle) {
  WidgetHarness h;
  h.frame([&](Context& c) {
    const auto n = add_node(c, "icon");
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const IconRect unusable[] = {{10, 10, 0, 16}, {10, 10, 16, -1}, {kNaN, 10, 16, 16},
                                 {10, 10, kInf, 16}, {10, kNaN, 16, 16}};
    const std::uint64_t before = c.nodes[n].content_hash;
    const std::size_t cmds = c.recorded_cmds.size();
    // A comparison such as w <= 0 is false for NaN and for infinity, so a size check alone would
    // let those rows through. Both the hash and the command count must stay as they were before
    // the loop.
    for (const IconRect& r : unusable) {
      paint_node_icon(c, n, r, IconId::Check, 0xFFFFFFFFu);
      EXPECT_EQ(c.nodes[n].content_hash, before) << r.x << "," << r.y << "," << r.w << "," << r.h;
      EXPECT_EQ(c.recorded_cmds.size(), cmds);
    }
    paint_node_icon(c, n, {10, 10, 16, 16}, IconId::Check, 0xFFFFFFFFu);
    EXPECT_GT(c.recorded_cmds.size(), cmds);
    EXPECT_NE(c.nodes[n].content_hash, before);
    // The index is one past the last node. The call must simply return, so there is nothing to
    // compare.
    paint_node_icon(c, static_cast<std::uint32_t>(c.nodes.size()), {10, 10, 16, 16}, IconId::Check, 0xFFFFFFFFu);
  });
}

TEST(ApplyGlass, BorderColourAndShadowFollowTheGroup) {
  WidgetHarness h;
  welmo_theme::tokens::GlassSurface g{0xFF101010u, 0xFF202020u, 0x80FFFFFFu, 0x40000000u, 6.0f, 2.0f, 90, 0};
  h.frame([&](Context& c) {
    const auto n = add_node(c, "a");
    apply_glass(c, n, g, {1, 2, 3, 4}, 0xFF00FF00u);
    EXPECT_EQ(c.nodes[n].border_colour, 0xFF00FF00u);
    EXPECT_EQ(c.nodes[n].paint_flags, kNodeFill);
    // The shadow alpha 90 is 0x5A and goes into the top byte over black.
    EXPECT_EQ(c.style_of(c.nodes[n]).shadow_colour, 0x5A000000u);
    EXPECT_EQ(c.style_of(c.nodes[n]).third_colour, g.rim_nadir);

    // Alpha 0 gives no shadow even with a positive blur.
    g.shadow_alpha = 0;
    const auto m = add_node(c, "b");
    apply_glass(c, m, g, {});
    // Without a border colour of its own, the node takes the group's upper rim.
    EXPECT_EQ(c.nodes[m].border_colour, g.rim_zenith);
    EXPECT_EQ(c.style_of(c.nodes[m]).shadow_blur, 0.0f);
    EXPECT_EQ(c.style_of(c.nodes[m]).shadow_colour, 0u);
    const std::size_t styles = c.node_styles.size();
    // No node has this index, so no style may be added for it.
    apply_glass(c, 9999, g, {});
    EXPECT_EQ(c.node_styles.size(), styles);
  });
}

TEST(ResolveImageSource, AtlasRegistryAndMisses) {
  ImageRegistry reg;
  reg.entries[7] = {{0.1f, 0.2f, 0.3f, 0.4f}, 42, 64, 32};
  // An entry that is present but has no size: it still counts as found and keeps its texture 43,
  // but its size is reported as 1 x 1, so a ratio of the sides can be formed.
  reg.entries[8] = {{0, 0, 1, 1}, 43, 0, 0};
  const ImageRegistry empty;

  struct Case {
    const char* what;
    ImageSource src;
    ResolvedImage want;
  };
  const Case cases[] = {
      {"atlas", {ImageSource::Tag::Atlas, {20, 10, {0.5f, 0.5f, 0.6f, 0.6f}}, {}},
       {true, {0.5f, 0.5f, 0.6f, 0.6f}, 0, 20, 10}},
      {"atlas 0 x 0", {ImageSource::Tag::Atlas, {0, 0, {}}, {}}, {true, {}, 0, 1, 1}},
      {"hit", {ImageSource::Tag::Registered, {}, {7, &reg}}, {true, {0.1f, 0.2f, 0.3f, 0.4f}, 42, 64, 32}},
      {"hit 0 x 0", {ImageSource::Tag::Registered, {}, {8, &reg}}, {true, {0, 0, 1, 1}, 43, 1, 1}},
      {"missing key", {ImageSource::Tag::Registered, {}, {9, &reg}}, {false, {}, 0, 1, 1}},
      {"empty registry", {ImageSource::Tag::Registered, {}, {7, &empty}}, {false, {}, 0, 1, 1}},
      {"no registry", {ImageSource::Tag::Registered, {}, {7, nullptr}}, {false, {}, 0, 1, 1}},
  };
  // An unknown key, an empty registry and a null one all give the same miss: not found, texture 0,
  // size 1 x 1.
  for (const Case& k : cases) {
    const ResolvedImage r = resolve_image_source(k.src);
    EXPECT_EQ(r.found, k.want.found) << k.what;
    EXPECT_EQ(r.uv, k.want.uv) << k.what;
    EXPECT_EQ(r.texture, k.want.texture) << k.what;
    EXPECT_EQ(r.width, k.want.width) << k.what;
    EXPECT_EQ(r.height, k.want.height) << k.what;
  }
}

}  // namespace node_style_test
