// Per-node clip rectangles, in physical pixels: the rectangle a node's own
// drawing is cut to (clip_rects) and the one its descendants inherit
// (child_clip_rects). Invalid or empty rectangles anywhere up the chain give
// empty clips below, never a failure.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "clip_bytes.hpp"
#include "oslayer/invariant.hpp"
#include "welmo-core/context.hpp"

namespace welmo_core::context {
namespace {

using welmo_layout::style::Overflow;

constexpr Box kEmpty{0.0f, 0.0f, 0.0f, 0.0f};

bool valid(const Box& r) {
  // The sizes by two comparisons each (NaN fails both, +infinity the second).
  constexpr float kMax = std::numeric_limits<float>::max();
  return r[2] > 0.0f && r[2] <= kMax && r[3] > 0.0f && r[3] <= kMax && std::isfinite(r[0]) && std::isfinite(r[1]);
}

// One axis of an intersection: origin and extent of a and b, both valid.
bool clip_axis(float a0, float aw, float b0, float bw, float& out0, float& outw) {
  const float lo = std::max(a0, b0);
  const float hi = std::min(a0 + aw, b0 + bw);
  if (!std::isfinite(hi)) return false;
  out0 = lo;
  outw = std::max(0.0f, hi - lo);
  return true;
}

Box intersect(const Box& a, const Box& b) {
  if (!valid(a) || !valid(b)) return kEmpty;
  Box r{};
  if (!clip_axis(a[0], a[2], b[0], b[2], r[0], r[2])) return kEmpty;
  if (!clip_axis(a[1], a[3], b[1], b[3], r[1], r[3])) return kEmpty;
  return r;
}

// Cuts a on one axis only; a keeps its extent on the other.
Box intersect_x(const Box& a, const Box& b) {
  if (!valid(a) || !valid(b)) return kEmpty;
  Box r = a;
  if (!clip_axis(a[0], a[2], b[0], b[2], r[0], r[2])) return kEmpty;
  return r;
}

Box intersect_y(const Box& a, const Box& b) {
  if (!valid(a) || !valid(b)) return kEmpty;
  Box r = a;
  if (!clip_axis(a[1], a[3], b[1], b[3], r[1], r[3])) return kEmpty;
  return r;
}

Box pixel_box(const welmo_layout::tree::LayoutTree& t, std::uint32_t i) {
  OSLAYER_INVARIANT(i < t.pixel_rect.size(), "node outside the layout tree");
  const auto& r = t.pixel_rect[i];
  return {r.x, r.y, r.width, r.height};
}

bool scrolls_x(const LayoutStyle& s) { return s.scroll_x != 0 || welmo_layout::style::is_scroll(s.overflow_x); }
bool scrolls_y(const LayoutStyle& s) { return s.scroll_y != 0 || welmo_layout::style::is_scroll(s.overflow_y); }

// A clip as the pass carries it from node to node: the four floats in one
// vector register. As a Box by value, the calling convention splits it into
// two halves, which the loop then keeps on the stack on every node.
using ClipLanes = float __attribute__((vector_size(16)));

ClipLanes clip_lanes(const Box& b) {
  ClipLanes v;
  std::memcpy(&v, b.data(), sizeof(v));
  return v;
}

Box clip_box(const ClipLanes v) {
  Box b;
  std::memcpy(b.data(), &v, sizeof(v));
  return b;
}

// What node i does to the clip of what lies inside it: a scrolling node cuts
// both axes; otherwise each axis whose overflow is hidden is cut. Forced in
// line: it runs for every node, and most nodes pass the clip on unchanged.
// The cut itself, out of line and in one register, so that the steady loop
// keeps its clip in registers.
[[gnu::noinline]] ClipLanes cut_clip(const welmo_layout::tree::LayoutTree& t, std::uint32_t i, const LayoutStyle& s,
                                     const ClipLanes incoming_lanes) {
  const Box incoming = clip_box(incoming_lanes);
  if (scrolls_x(s) || scrolls_y(s)) return clip_lanes(intersect(incoming, pixel_box(t, i)));
  const bool hx = s.overflow_x == Overflow::Hidden;
  const bool hy = s.overflow_y == Overflow::Hidden;
  if (hx && hy) return clip_lanes(intersect(incoming, pixel_box(t, i)));
  if (hx) return clip_lanes(intersect_x(incoming, pixel_box(t, i)));
  if (hy) return clip_lanes(intersect_y(incoming, pixel_box(t, i)));
  return incoming_lanes;
}

// `s` is node i's style.
[[gnu::always_inline]] inline ClipLanes inherited_clip(const welmo_layout::tree::LayoutTree& t, std::uint32_t i,
                                                       const LayoutStyle& s, const ClipLanes incoming) {
  // Most nodes neither scroll nor hide their overflow.
  if (!clip_bytes::scrolls_or_cuts(s)) return incoming;
  return cut_clip(t, i, s, incoming);
}

// A node's own clip cut to the rectangle its style holds.
[[gnu::noinline]] ClipLanes cut_to_rect(const ClipLanes base, const Box& rect) {
  return clip_lanes(intersect(clip_box(base), rect));
}

// The clip a node inherits when its parent does not precede it: the
// ancestors' steps applied walking up from the surface, bounded in case the
// links form a loop. Every ancestor index passed is below n, which the
// styles cover.
[[gnu::noinline]] ClipLanes walked_clip(const welmo_layout::tree::LayoutTree& t, std::span<const Node> nodes,
                                        std::uint32_t p, std::size_t n, const Box& screen) {
  ClipLanes base = clip_lanes(screen);
  std::uint32_t a = p;
  for (std::size_t steps = 0; a != kNone && a < n && steps < n; ++steps) {
    base = inherited_clip(t, a, t.styles[a], base);
    a = nodes[a].parent;
  }
  return base;
}

}  // namespace

void Context::compute_clips(std::uint32_t pw, std::uint32_t ph) {
  const Box screen{0.0f, 0.0f, static_cast<float>(pw), static_cast<float>(ph)};
  const std::size_t n = nodes.size();
  if (clips_used == 0) {
    // Nothing clips: every node gets the surface. Skip the rewrite while the
    // list already says exactly that.
    const bool current = clips_used_prev == 0 && n > 0 && clip_rects.size() == n && clip_rects[0] == screen;
    if (!current) clip_rects.assign(n, screen);
    clips_used_prev = 0;
    kept_clips = {};
    return;
  }

  // A node's own clip rectangle lives in its style record, which widgets
  // write at any time: the lists are kept only while no record has one.
  // The rest of what the pass reads (parents, the styles' scroll and
  // overflow bytes, the pixel boxes) is the solved tree's, which the
  // solve's name vouches for: the same name, the same lists as last time
  // (the nodes' parents are those their appends gave the tree).
  const bool own_rects = std::any_of(node_styles.begin(), node_styles.end(),
                                     [](const NodeStyle& s) { return s.custom_clip != 0; });
  const std::uint64_t solve = own_rects ? 0 : layout.solve_serial();
  if (solve != 0 && clips_used_prev != 0 && kept_clips.solve == solve && kept_clips.nodes == n &&
      kept_clips.width == pw && kept_clips.height == ph && clip_rects.size() == n && child_clip_rects.size() == n) {
    return;
  }
  kept_clips = {};

  clip_rects.resize(n, screen);
  child_clip_rects.resize(n, screen);
  OSLAYER_INVARIANT(layout.node_count() >= n && layout.styles.size() >= n, "layout tree has fewer nodes than the frame");
  // The lists through their data, checked once above: no list changes
  // length in the loop, and their ends are then read once, not per node.
  const Node* const node_at = nodes.data();
  const LayoutStyle* const style_at = layout.styles.data();
  Box* const clip_at = clip_rects.data();
  Box* const child_at = child_clip_rects.data();
  const std::size_t style_count = node_styles.size();
  const NodeStyle* const node_style_at = node_styles.data();
  // A node with a clip rectangle of its own.
  const auto own_rect = [&](std::uint32_t st) {
    return st != kNone && st < style_count && node_style_at[st].custom_clip != 0;
  };
  std::uint32_t i = 0;
  while (i < n) {
    // The common run: a node whose parent precedes it, with no rectangle of
    // its own and a style that neither scrolls nor cuts, takes its parent's
    // clip for itself and what lies inside it. The run calls nothing, so it
    // keeps its pointers in registers; the node and its style by pointers
    // that step with i (indexed, each costs a multiply by its record's size
    // on every node).
    const Node* node = node_at + i;
    const LayoutStyle* style = style_at + i;
    for (; i < n; ++i, ++node, ++style) {
      const std::uint32_t p = node->parent;
      if (p >= i || own_rect(node->style) || clip_bytes::scrolls_or_cuts(*style)) break;
      const Box base = child_at[p];
      clip_at[i] = base;
      child_at[i] = base;
    }
    if (i == n) break;
    // Any other node, the whole way.
    const std::uint32_t p = node->parent;
    ClipLanes base = p != kNone && p < i ? clip_lanes(child_at[p]) : walked_clip(layout, nodes, p, n, screen);
    const std::uint32_t st = node->style;
    if (own_rect(st)) base = cut_to_rect(base, node_style_at[st].clip_rect);
    clip_at[i] = clip_box(base);
    child_at[i] = clip_box(inherited_clip(layout, i, *style, base));
    ++i;
  }
  clips_used_prev = clips_used;
  kept_clips = {solve, n, pw, ph};
}

}  // namespace welmo_core::context
