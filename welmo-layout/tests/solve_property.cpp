// Properties of the solve over random trees: finite boxes, sizes inside their
// bounds, children inside a parent they fit in, and a solve that gives the
// same answer again, on a fresh tree or one that solved another frame before.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "layout_builders.hpp"
#include "welmo-layout/measure.hpp"
#include "welmo-layout/types.hpp"

namespace solve_property_test {

using namespace layout_test;

// One node of a generated tree, held apart from LayoutTree so that the same list can be built into
// several trees and their solves compared. Its position in the vector is its node index, and
// parent refers to an earlier position; only the root keeps kNone.
struct NodeSpec {
  std::uint32_t parent = welmo_layout::tree::kNone;
  welmo_layout::style::LayoutStyle style;
  float iw = 0;
  float ih = 0;
  std::string text;
  bool has_text = false;
  float scroll_x = 0;
  float scroll_y = 0;
  bool anchored = false;
  float anchor_x = 0;
  float anchor_y = 0;
  // Left empty, no grid template is set on the node at all, since build skips the call.
  std::vector<welmo_layout::style::GridTrack> columns;
};

// Draws a whole tree from one seed. Every decision takes numbers from the same engine in sequence,
// so adding, removing or reordering a draw changes everything generated after it, for every seed.
// A failing seed can be replayed only while that sequence stays as it is.
class Generator {
 public:
  explicit Generator(std::uint32_t seed, bool hostile) : rng_(seed), hostile_(hostile) {}

  // Returns between 1 and max_nodes nodes, root included: tree(80) picks 0 to 79 and adds one.
  // Nodes come out parents first, because a parent is drawn only from containers already in the
  // list.
  std::vector<NodeSpec> tree(int max_nodes) {
    std::vector<NodeSpec> nodes;
    NodeSpec root;
    root.style = container_style();
    // The root stays in normal flow and out of the overlays; the position and overlay draws in the
    // loop below start at node 1.
    root.style.position = welmo_layout::style::Position::Static;
    root.style.overlay = 0;
    nodes.push_back(root);
    const int count = 1 + pick(max_nodes);
    // Holds the node indices that may take children. It starts with the root, so there is a parent
    // to pick even if no other container is ever drawn.
    std::vector<std::uint32_t> containers{0};
    std::vector<int> depth{0};
    for (int i = 1; i < count; ++i) {
      NodeSpec n;
      n.parent = containers[pick(static_cast<int>(containers.size()))];
      // Only a parent shallower than 12 can receive a container, so containers reach depth 12 at
      // most and leaves depth 13. When the depth test fails, chance is not called and no number is
      // drawn.
      const bool container = depth[n.parent] < 12 && chance(0.35f);
      n.style = container ? container_style() : leaf_style();
      // The three position draws are independent and the last hit wins: a node that hits both
      // Relative and Sticky ends up Sticky.
      if (chance(0.08f)) n.style.position = welmo_layout::style::Position::Relative;
      if (chance(0.05f)) n.style.position = welmo_layout::style::Position::Absolute;
      if (chance(0.05f)) n.style.position = welmo_layout::style::Position::Sticky;
      if (chance(0.04f)) {
        n.style.overlay = 1;
        n.style.overlay_flip = chance(0.5f);
        n.style.overlay_clamp = chance(0.5f);
        // About half of the overlay nodes get an anchor point, a quarter get an alignment instead,
        // and the remaining quarter get neither. The anchor ranges reach past each side of the
        // 1000 by 800 viewport that the invariant test uses.
        if (chance(0.5f)) {
          n.anchored = true;
          n.anchor_x = value(-100, 1100);
          n.anchor_y = value(-100, 900);
        } else if (chance(0.5f)) {
          n.style.overlay_align = welmo_layout::style::OverlayAlign{value(-20, 20), value(-20, 20), value(0, 1), value(0, 1)};
        }
      }
      // Insets are drawn only for positioned nodes, and each side separately, so opposite sides
      // may both be set, or none.
      if (n.style.position == welmo_layout::style::Position::Relative || n.style.position == welmo_layout::style::Position::Sticky ||
          n.style.position == welmo_layout::style::Position::Absolute) {
        if (chance(0.6f)) n.style.inset_top = value(-30, 30);
        if (chance(0.4f)) n.style.inset_left = value(-30, 30);
        if (chance(0.4f)) n.style.inset_bottom = value(-30, 30);
        if (chance(0.4f)) n.style.inset_right = value(-30, 30);
      }
      if (!container) {
        n.iw = value(0, 300);
        n.ih = value(0, 60);
        if (chance(0.4f)) {
          // The wrap mode is set before the text is decided, so some leaves have a wrap mode and
          // no text and are sized from iw and ih alone.
          n.style.text_wrap = static_cast<welmo_layout::style::TextWrap>(pick(3));
          if (chance(0.7f)) {
            n.has_text = true;
            static const char* words[] = {"layout", "of", "a", "frame", "wraps", "across",
                                          "lines", "\xE4\xB8\x80\xE4\xBA\x8C", "tab\tstop"};
            const int k = 1 + pick(12);
            for (int w = 0; w < k; ++w) {
              if (w > 0) n.text += ' ';
              // The 9 must equal the length of words. The list mixes plain words with non-ASCII
              // bytes and a tab inside a word, so measuring is not limited to simple ASCII text.
              n.text += words[pick(9)];
            }
          }
        }
      } else {
        if (n.style.mode == welmo_layout::style::LayoutMode::Grid && chance(0.5f)) {
          // k may be 0, which leaves columns empty and has the same effect as not drawing a
          // template.
          const int k = pick(4);
          for (int j = 0; j < k; ++j) {
            n.columns.push_back({static_cast<std::uint32_t>(pick(4)), value(0, 120), value(0, 200)});
          }
        }
        if (n.style.scroll_x || n.style.scroll_y) {
          // Offsets run from negative to fairly large without regard to the content, so a solve
          // also meets offsets that lie outside the scrollable range.
          n.scroll_x = value(-200, 400);
          n.scroll_y = value(-200, 400);
        }
      }
      // Taken before push_back, so it is the index this node is about to get.
      const auto index = static_cast<std::uint32_t>(nodes.size());
      nodes.push_back(n);
      // depth runs parallel to nodes and needs an entry for leaves too, otherwise depth[n.parent]
      // would read the entry of another node.
      depth.push_back(depth[n.parent] + 1);
      if (container) containers.push_back(index);
    }
    return nodes;
  }

 private:
  bool chance(float p) { return std::uniform_real_distribution<float>(0, 1)(rng_) < p; }
  // Returns 0 to n - 1. For n of 1 or less it returns 0 without drawing, which also keeps the
  // distribution from getting an upper bound below its lower one.
  int pick(int n) { return n <= 1 ? 0 : std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  // All lengths and factors pass through here, which makes it the single place where hostile
  // values enter. A hostile generator replaces about one value in twenty, whatever range was asked
  // for. It also spends an extra draw on each call, so the same seed gives a different tree with
  // hostile on than with it off.
  float value(float lo, float hi) {
    if (hostile_ && chance(0.05f)) {
      // Besides NaN and the infinities, the set has 3e38, which is finite but overflows to
      // infinity when added to itself, a subnormal, and a negative zero that compares equal to 0
      // but differs in its bits. The pick below must match the length of this list.
      const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), 3e38f, -3e38f, 1e-40f, -0.0f};
      return odd[pick(7)];
    }
    return std::uniform_real_distribution<float>(lo, hi)(rng_);
  }

  welmo_layout::style::SizeSpec size_spec() {
    // Cases 0 to 7 come up one time in ten each; 8 and 9 both fall to default, so automatic sizes
    // are twice as frequent as any other kind.
    switch (pick(10)) {
      case 0:
        return welmo_layout::style::SizeSpec::px(value(0, 250));
      case 1:
        return welmo_layout::style::SizeSpec::percent(value(0, 100));
      case 2:
        return welmo_layout::style::SizeSpec::fill(value(0, 3));
      case 3:
        return welmo_layout::style::SizeSpec::min_content();
      case 4:
        return welmo_layout::style::SizeSpec::max_content();
      case 5:
        return welmo_layout::style::SizeSpec::fit_content(value(0, 300));
      case 6:
        return welmo_layout::style::SizeSpec::vw(value(0, 50));
      case 7:
        return welmo_layout::style::SizeSpec::vh(value(0, 50));
      default:
        return welmo_layout::style::SizeSpec::automatic();
    }
  }

  void common(welmo_layout::style::LayoutStyle& s) {
    s.width = size_spec();
    s.height = size_spec();
    if (chance(0.2f)) s.flex_basis = size_spec();
    if (chance(0.3f)) s.margin = {value(0, 8), value(0, 8), value(0, 8), value(0, 8)};
    // Minimum and maximum are drawn independently, so a node may have min_width 100 and max_width
    // 50. within_bounds is written to accept what the solve does with such a pair.
    if (chance(0.3f)) s.min_width = value(0, 120);
    if (chance(0.3f)) s.min_height = value(0, 80);
    if (chance(0.3f)) s.max_width = value(0, 300);
    if (chance(0.3f)) s.max_height = value(0, 200);
    if (chance(0.3f)) s.flex_grow = value(0, 3);
    // The range starts below zero on purpose of coverage: negative shrink factors occur in
    // ordinary trees, not only in hostile ones.
    if (chance(0.3f)) s.flex_shrink = value(-1, 2);
    if (chance(0.1f)) s.aspect_ratio = value(0.2f, 4);
    if (chance(0.2f)) s.order = pick(5) - 2;
    s.align_self = static_cast<welmo_layout::style::Align>(pick(6));
    s.justify_self = static_cast<welmo_layout::style::Align>(pick(6));
    // Spans of 0 are included, as are start values of -1 and 0 in the two lines that follow. They
    // are set on every node, whether or not its parent is a grid.
    if (chance(0.3f)) s.grid_span = {static_cast<std::uint16_t>(pick(4)), static_cast<std::uint16_t>(pick(3))};
    if (chance(0.15f)) s.grid_column_start = static_cast<std::int16_t>(pick(5) - 1);
    if (chance(0.15f)) s.grid_row_start = static_cast<std::int16_t>(pick(4) - 1);
    if (chance(0.1f)) s.grid_row_weight = value(0, 2);
  }

  welmo_layout::style::LayoutStyle leaf_style() {
    welmo_layout::style::LayoutStyle s;
    common(s);
    if (chance(0.3f)) s.padding = {value(0, 6), value(0, 6), value(0, 6), value(0, 6)};
    return s;
  }

  welmo_layout::style::LayoutStyle container_style() {
    welmo_layout::style::LayoutStyle s;
    common(s);
    s.mode = static_cast<welmo_layout::style::LayoutMode>(pick(6));
    s.wrap = chance(0.3f);
    s.rtl = chance(0.2f);
    s.gap = chance(0.5f) ? value(0, 12) : 0;
    if (chance(0.2f)) s.row_gap = value(0, 12);
    if (chance(0.2f)) s.column_gap = value(0, 12);
    if (chance(0.4f)) s.padding = {value(0, 10), value(0, 10), value(0, 10), value(0, 10)};
    s.align_items = static_cast<welmo_layout::style::Align>(pick(5));
    s.justify_content = static_cast<welmo_layout::style::Distribution>(pick(6));
    s.align_content = static_cast<welmo_layout::style::Distribution>(pick(6));
    s.scroll_x = chance(0.1f);
    s.scroll_y = chance(0.15f);
    // The grid fields are drawn only in this mode, so containers of other modes keep the defaults
    // and use fewer random numbers.
    if (s.mode == welmo_layout::style::LayoutMode::Grid) {
      s.grid_columns = static_cast<std::uint16_t>(pick(5));
      s.grid_min_columns = static_cast<std::uint16_t>(pick(3));
      s.grid_flow = static_cast<welmo_layout::style::GridFlow>(pick(3));
      // Stays 0 in about seven cases of ten and is otherwise 1 or 2.
      s.grid_auto_repeat = static_cast<std::uint8_t>(chance(0.3f) ? 1 + pick(2) : 0);
      s.grid_auto_min = value(20, 150);
      s.subgrid = chance(0.3f);
    }
    return s;
  }

  std::mt19937 rng_;
  bool hostile_;
};

// Replaces whatever the tree held with the given nodes. Parents are passed as list positions, so
// this relies on append_node numbering nodes from 0 in call order after clear.
void build(welmo_layout::tree::LayoutTree& t, const std::vector<NodeSpec>& spec) {
  t.clear();
  for (const NodeSpec& n : spec) {
    const auto index = t.append_node(n.parent, n.style, n.iw, n.ih);
    if (n.has_text) t.set_text(index, n.text, 0, 13);
    if (!n.columns.empty()) t.set_grid_template(index, n.columns, {});
    // A NaN offset compares unequal to 0 and is therefore passed on, while -0.0 compares equal
    // and, if both offsets are zero of either sign, the call is skipped.
    if (n.scroll_x != 0 || n.scroll_y != 0) t.set_scroll_offset(index, n.scroll_x, n.scroll_y);
    if (n.anchored) t.set_anchor(index, n.anchor_x, n.anchor_y);
  }
}

bool finite(const welmo_layout::units::Rect& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) &&
         std::isfinite(r.height);
}

// Bit-identical results, NaN included.
bool same(const welmo_layout::units::Rect& a, const welmo_layout::units::Rect& b) { return std::memcmp(&a, &b, sizeof(welmo_layout::units::Rect)) == 0; }
// Comparing bytes is stricter than comparing floats in one way, as 0.0 and -0.0 differ, and looser
// in another, as a NaN matches a NaN with the same bits. It needs types without padding bytes.
bool same(const welmo_layout::units::Size& a, const welmo_layout::units::Size& b) { return std::memcmp(&a, &b, sizeof(welmo_layout::units::Size)) == 0; }

// Compares the solved boxes, preferred sizes and fixed scroll offsets node by node. The leading
// ASSERT keeps the loop from indexing past the shorter tree, but it leaves only this function; the
// calling test continues, so callers look at HasFailure.
void expect_same_solution(const welmo_layout::tree::LayoutTree& a, const welmo_layout::tree::LayoutTree& b, const std::string& what) {
  ASSERT_EQ(a.node_count(), b.node_count()) << what;
  for (std::uint32_t n = 0; n < a.node_count(); ++n) {
    EXPECT_TRUE(same(a.rect[n], b.rect[n])) << what << " rect of node " << n;
    EXPECT_TRUE(same(a.unscrolled_rect[n], b.unscrolled_rect[n])) << what << " node " << n;
    EXPECT_TRUE(same(a.pixel_rect[n], b.pixel_rect[n])) << what << " pixel rect of node " << n;
    EXPECT_TRUE(same(a.preferred_size[n], b.preferred_size[n])) << what << " node " << n;
    EXPECT_EQ(a.scroll_offset_fixed[n], b.scroll_offset_fixed[n]) << what << " node " << n;
  }
}

// Example for min 100 and max 60: lo starts at 100, hi becomes 100, then lo drops to 60, so
// anything from 60 to 100 passes. With an ordinary pair such as 20 and 80 the limits stay as
// given.
bool within_bounds(float v, float min, float max) {
  float lo = std::isfinite(min) ? min : 0.0f;
  const float hi = std::isnan(max) ? lo : std::max(max, lo);
  // A min above the max yields the min, except that shrinking a flex line
  // floors an item at the smaller of the two.
  if (max < lo) lo = max;
  // The slack is 0.001 for values up to 1 and grows with the value after that: a width of 500 may
  // be off by 0.5.
  const float tol = 1e-3f * std::max(1.0f, std::fabs(v));
  return v >= lo - tol && v <= hi + tol;
}

// Children of a non-scrolling Row, Column or Stack that fit in its content box
// lie inside it. Boxes are compared after sticky shifts, which move a parent
// and its children alike.
void check_containment(const welmo_layout::tree::LayoutTree& t, std::uint32_t p, const std::string& what) {
  const welmo_layout::style::LayoutStyle& s = t.styles[p];
  if (s.mode == welmo_layout::style::LayoutMode::Grid || s.scroll_x || s.scroll_y || style::is_scroll(s.overflow_x) ||
      style::is_scroll(s.overflow_y)) {
    return;
  }
  const welmo_layout::units::Rect& r = t.rect[p];
  const welmo_layout::units::Rect content{r.x + s.padding.left, r.y + s.padding.top,
                     r.width - s.padding.left - s.padding.right,
                     r.height - s.padding.top - s.padding.bottom};
  // Padding is drawn without regard to the box size, so it can exceed the box and leave no content
  // area to be inside of.
  if (content.width < 0 || content.height < 0) return;
  const bool row = style::is_row_kind(s.mode);
  const bool column = style::is_column_kind(s.mode);
  const float main_gap = row ? measure::column_gap_of(s) : measure::row_gap_of(s);
  float main_sum = 0;
  int count = 0;
  for (std::uint32_t c = t.first_child[p]; c != welmo_layout::tree::kNone; c = t.next_sibling[c]) {
    const welmo_layout::style::LayoutStyle& cs = t.styles[c];
    // Children out of flow neither count towards the sums nor stop the check of their siblings.
    if (!measure::is_in_flow(cs)) continue;
    // A single shifted child ends the check for the whole parent, since its insets may move it out
    // of the content box even when its size fits.
    if (cs.position == welmo_layout::style::Position::Relative || cs.position == welmo_layout::style::Position::Sticky) return;
    if (measure::resolved_alignment(cs, s) == welmo_layout::style::Align::Baseline) return;
    const welmo_layout::units::Rect& b = t.rect[c];
    const float ow = b.width + cs.margin.left + cs.margin.right;
    const float oh = b.height + cs.margin.top + cs.margin.bottom;
    if (row || column) {
      if ((row ? oh : ow) > (row ? content.height : content.width) + 1e-3f) return;
      // In a wrapping container each item must fit on a line by itself; the total along the main
      // axis is not limited.
      if (s.wrap && (row ? ow : oh) > (row ? content.width : content.height) + 1e-3f) return;
      // The gap is added before every child but the first: three children of 40 with a gap of 10
      // give 40 + 50 + 50 = 140.
      main_sum += (row ? ow : oh) + (count > 0 ? main_gap : 0);
    } else if (ow > content.width + 1e-3f || oh > content.height + 1e-3f) {
      return;
    }
    ++count;
  }
  if (count == 0) return;
  if (row || column) {
    const float main_size = row ? content.width : content.height;
    if (!s.wrap && main_sum > main_size + 1e-3f) return;
    if (s.wrap) {
      // Lines must fit across: their sum is the cross content extent.
      const float cross_extent = (row ? t.content_size[p].height - s.padding.top - s.padding.bottom
                                      : t.content_size[p].width - s.padding.left - s.padding.right);
      if (cross_extent > (row ? content.height : content.width) + 1e-3f) return;
    }
  }
  // Wider than the slack of the fit tests above, and relative to the larger side: a content box of
  // 500 by 300 allows 1.0 on each edge.
  const float tol = 2e-3f * std::max(1.0f, std::max(content.width, content.height));
  for (std::uint32_t c = t.first_child[p]; c != welmo_layout::tree::kNone; c = t.next_sibling[c]) {
    if (!measure::is_in_flow(t.styles[c])) continue;
    const welmo_layout::units::Rect& b = t.rect[c];
    // Fitting was judged with margins, but the box itself is tested here. Margins in the
    // non-hostile trees that reach this function are not negative, so the box lies within its
    // margin box.
    EXPECT_GE(b.x, content.x - tol) << what << " child " << c << " of " << p;
    EXPECT_GE(b.y, content.y - tol) << what << " child " << c << " of " << p;
    EXPECT_LE(b.x + b.width, content.x + content.width + tol) << what << " child " << c << " of " << p;
    EXPECT_LE(b.y + b.height, content.y + content.height + tol)
        << what << " child " << c << " of " << p;
  }
}

// Solves each tree once as the reference t, checks the invariants on it, then compares two further
// solves with it: a copy marked dirty, and a tree whose storage has been through other frames.
TEST(SolveProperty, RandomTreesKeepTheInvariants) {
  welmo_layout::types::BuiltinTextSizer builtin;
  welmo_layout::tree::LayoutTree reused = welmo_layout::tree::LayoutTree::with_capacity(16);
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    Generator gen(seed, false);
    const auto spec = gen.tree(80);
    const std::string what = "seed " + std::to_string(seed);
    // Even seeds use the built-in sizer and odd ones none, and every third seed has a fractional
    // scale, so all four combinations occur within six seeds.
    welmo_layout::text_sizer::TextSizer* sizer = (seed % 2 == 0) ? &builtin : nullptr;
    const float scale = (seed % 3 == 0) ? 1.5f : 1.0f;

    // The capacity is far below the 80 nodes a tree may have, so building also exercises growth.
    welmo_layout::tree::LayoutTree t = welmo_layout::tree::LayoutTree::with_capacity(4);
    build(t, spec);
    t.compute_layout(1000, 800, scale, sizer);

    for (std::uint32_t n = 0; n < t.node_count(); ++n) {
      const welmo_layout::style::LayoutStyle& s = t.styles[n];
      // These stop the whole test on the first box that is not finite, before the bounds and
      // containment checks do arithmetic with it.
      ASSERT_TRUE(finite(t.rect[n])) << what << " node " << n;
      ASSERT_TRUE(finite(t.pixel_rect[n])) << what << " node " << n;
      EXPECT_TRUE(within_bounds(t.rect[n].width, s.min_width, s.max_width))
          << what << " width of node " << n << " = " << t.rect[n].width;
      EXPECT_TRUE(within_bounds(t.rect[n].height, s.min_height, s.max_height))
          << what << " height of node " << n << " = " << t.rect[n].height;
      if (t.first_child[n] != welmo_layout::tree::kNone) check_containment(t, n, what);
    }

    // Every node dirty again: the same answer.
    // Text records keep the ascent of their last wrapped measure, which a
    // rebuilt frame would not carry: start them from the builder's again.
    welmo_layout::tree::LayoutTree again = t;
    for (welmo_layout::tree::NodeState& st : again.node_state) st.flags |= welmo_layout::tree::kLayoutDirty;
    for (welmo_layout::tree::ContentRecord& rec : again.content_records) rec.baseline = 0;
    again.compute_layout(1000, 800, scale, sizer);
    expect_same_solution(t, again, what + " re-solve");

    // The same frame in a tree that laid out another frame before.
    Generator other(seed + 100000, false);
    build(reused, other.tree(80));
    reused.compute_layout(1000, 800, scale, sizer);
    build(reused, spec);
    reused.compute_layout(1000, 800, scale, sizer);
    expect_same_solution(t, reused, what + " reused tree");
    // Stops after the first failing seed, so the output stays with one tree.
    if (HasFailure()) break;
  }
}

// Measures like the built-in estimate, with widths that grow with the font
// id, and says whether a solve may keep its answers.
class FontScaledSizer final : public welmo_layout::text_sizer::TextSizer {
 public:
  explicit FontScaledSizer(bool pure) : pure_(pure) {}
  welmo_layout::text_sizer::TextMetrics measure(std::string_view text, welmo_layout::text_sizer::FontId font,
                                                float size, bool wrap, float max_width) override {
    welmo_layout::text_sizer::TextMetrics m =
        welmo_layout::types::estimate_text_metrics(text, size, wrap ? max_width : std::nanf(""));
    // Font 2 turns a width of 40 into 60 and adds 2 to the ascent, so an answer kept for one font
    // and returned for another changes the layout. Scaling comes after the estimate has wrapped,
    // so the width can exceed max_width.
    m.width *= 1.0f + 0.25f * static_cast<float>(font);
    m.ascent += static_cast<float>(font);
    return m;
  }
  [[nodiscard]] bool pure_measures() const noexcept override { return pure_; }

 private:
  bool pure_;
};

// The built-in estimate, asked every time.
class AskedEveryTime final : public welmo_layout::text_sizer::TextSizer {
 public:
  welmo_layout::text_sizer::TextMetrics measure(std::string_view text, welmo_layout::text_sizer::FontId font,
                                                float size, bool wrap, float max_width) override {
    return builtin_.measure(text, font, size, wrap, max_width);
  }

 private:
  welmo_layout::types::BuiltinTextSizer builtin_;
};

// Like build, with texts from a few that repeat, each in one of three fonts
// and two sizes: equal texts are measured with other fonts, sizes and
// widths in one frame, and equal prefixes end apart.
void build_with_fonts(welmo_layout::tree::LayoutTree& t, const std::vector<NodeSpec>& spec) {
  static const char* const kTexts[] = {"frame", "frame of", "layout of a frame", "wraps across lines",
                                       "tab\tstop", "\xE4\xB8\x80\xE4\xBA\x8C lines"};
  build(t, spec);
  for (std::uint32_t n = 0; n < t.node_count(); ++n) {
    if (!spec[n].has_text) continue;
    t.set_text(n, kTexts[(n / 2) % 6], static_cast<welmo_layout::text_sizer::FontId>(n % 3),
               (n / 3) % 2 == 0 ? 13.0f : 12.0f);
  }
}

TEST(SolveProperty, KeptTextMeasuresGiveTheSolveOfASizerAskedEveryTime) {
  // A solve keeps the measures of sizers whose measures are pure (and of the
  // estimate used without a sizer); its frames must match the solve that
  // asks a sizer of the same measures every time.
  FontScaledSizer scaled_pure(true);
  FontScaledSizer scaled_asked(false);
  welmo_layout::types::BuiltinTextSizer builtin;
  AskedEveryTime builtin_asked;
  // Both sizers of a case must measure alike; otherwise the solves would differ for reasons
  // unrelated to keeping answers.
  struct Case {
    const char* name;
    welmo_layout::text_sizer::TextSizer* kept;
    welmo_layout::text_sizer::TextSizer* asked;
  };
  const Case cases[] = {
      {"font-scaled sizer", &scaled_pure, &scaled_asked},
      {"built-in sizer", &builtin, &builtin_asked},
      {"no sizer", nullptr, &builtin_asked},
  };
  for (const Case& c : cases) {
    // One tree through all frames: a frame must not find the last one's texts.
    welmo_layout::tree::LayoutTree kept = welmo_layout::tree::LayoutTree::with_capacity(16);
    for (std::uint32_t seed = 1; seed <= 150; ++seed) {
      // Every fifth seed is hostile, which is why the comparisons below work on bits: a NaN in
      // both trees has to count as equal.
      Generator gen(seed, seed % 5 == 0);
      const auto spec = gen.tree(120);
      const std::string what = std::string(c.name) + " seed " + std::to_string(seed);
      // Built new for each seed, so nothing from an earlier frame can reach the reference solve.
      welmo_layout::tree::LayoutTree asked = welmo_layout::tree::LayoutTree::with_capacity(16);
      build_with_fonts(kept, spec);
      build_with_fonts(asked, spec);
      kept.compute_layout(900, 700, 1.25f, c.kept);
      asked.compute_layout(900, 700, 1.25f, c.asked);
      expect_same_solution(kept, asked, what);
      for (std::uint32_t n = 0; n < kept.node_count(); ++n) {
        EXPECT_TRUE(same(kept.content_size[n], asked.content_size[n])) << what << " node " << n;
        EXPECT_TRUE(same(kept.min_content_size[n], asked.min_content_size[n])) << what << " node " << n;
        // EXPECT_EQ on the floats themselves would fail for two equal NaN baselines.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(kept.node_state[n].baseline),
                  std::bit_cast<std::uint32_t>(asked.node_state[n].baseline))
            << what << " node " << n;
      }
      ASSERT_EQ(kept.content_records.size(), asked.content_records.size()) << what;
      for (std::size_t r = 0; r < kept.content_records.size(); ++r) {
        EXPECT_EQ(kept.content_records[r].wrapped, asked.content_records[r].wrapped) << what << " record " << r;
      }
      if (HasFailure()) return;
    }
  }
}

// Requires only that the solve returns and that pixel rects are finite and not negative in size;
// bounds and containment are not checked for these inputs.
TEST(SolveProperty, HostileValuesNeverBreakTheSolve) {
  welmo_layout::types::BuiltinTextSizer builtin;
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    Generator gen(seed, true);
    welmo_layout::tree::LayoutTree t = welmo_layout::tree::LayoutTree::with_capacity(4);
    build(t, gen.tree(60));
    const float viewports[][2] = {{1000, 800}, {0, 0}, {std::nanf(""), -5}, {3e38f, 3e38f}};
    // Seed 4 gets the ordinary viewport, 1 the empty one, 2 the NaN and negative one, 3 the huge
    // one. The NaN scale comes every fifth seed, and as 4 and 5 share no factor it meets each
    // viewport in turn.
    const auto& vp = viewports[seed % 4];
    t.compute_layout(vp[0], vp[1], (seed % 5 == 0) ? std::nanf("") : 1.25f,
                     (seed % 2 == 0) ? &builtin : nullptr);
    // Pixel rects are either snapped from finite boxes or all zero.
    for (std::uint32_t n = 0; n < t.node_count(); ++n) {
      ASSERT_TRUE(finite(t.pixel_rect[n])) << "seed " << seed << " node " << n;
      EXPECT_GE(t.pixel_rect[n].width, 0) << "seed " << seed << " node " << n;
    }
  }
}

}  // namespace solve_property_test
