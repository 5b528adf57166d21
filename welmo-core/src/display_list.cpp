/*
 * Turns a Context's laid-out nodes into one flat list of draw commands, back to front.
 * Context::build_display_list settles the paint order, splits the meshes and pairs nearby glass
 * surfaces into bridges. It then walks the nodes once, appending for each a bridge, shadow,
 * background, recorded commands and label. The helpers share the Context and append to its
 * display_list, so the order of calls is the order of painting. Rects hold x, y, width and height,
 * while the commands' bounds and clip hold two corners. The display_list functions at the end pack
 * two rectangles into one command.
 */
#include "welmo-core/display_list.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "layer_runs.hpp"
#include "oslayer/numeric.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/text_faces.hpp"

namespace welmo_core::context {
namespace {

using display_list::Rect;
using display_list::usable;
using welmo_math::draw_cmd::DrawCmd;
namespace dl = display_list;

// Bounds the parent walk, so it ends even if parent links form a loop. An ancestor more than 32
// links up counts as unrelated.
constexpr int kMaxAncestorSteps = 32;

std::uint32_t alpha_of(std::uint32_t colour) { return colour >> 24; }

// Converts origin and size to two corners: {10, 20, 30, 40} becomes 10, 20, 40, 60.
void set_corners(float (&out)[4], const Rect& r) {
  out[0] = r[0];
  out[1] = r[1];
  out[2] = r[0] + r[2];
  out[3] = r[1] + r[3];
}

// Moves each edge outwards and keeps the centre: {10, 10, 20, 20} grown by 5 is {5, 5, 30, 30}.
Rect grow(const Rect& r, float by) { return {r[0] - by, r[1] - by, r[2] + 2.0f * by, r[3] + 2.0f * by}; }

Rect layout_rect(const Context& c, std::size_t i) {
  // A node without a layout entry gets a zero rectangle; callers test the result with usable
  // before drawing.
  if (i >= c.layout.pixel_rect.size()) return {};
  const auto& r = c.layout.pixel_rect[i];
  return {r.x, r.y, r.width, r.height};
}

// A node without an entry (only possible before the clip phase ran) is
// clipped to the viewport.
Rect node_clip(const Context& c, std::size_t i, const Rect& viewport) {
  return i < c.clip_rects.size() ? c.clip_rects[i] : viewport;
}

// Clip of an appended command: its own clip within the node's, all zero
// when they do not meet.
void clip_into(DrawCmd& cmd, const Rect& node_clip) {
  // cmd.clip already holds corners while node_clip holds a size, so only the latter needs the
  // addition for its far edges.
  const float x0 = std::max(cmd.clip[0], node_clip[0]);
  const float y0 = std::max(cmd.clip[1], node_clip[1]);
  const float x1 = std::min(cmd.clip[2], node_clip[0] + node_clip[2]);
  const float y1 = std::min(cmd.clip[3], node_clip[1] + node_clip[3]);
  // Clips that merely touch along an edge count as not meeting, since both extents must be greater
  // than zero.
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1) || !(x1 > x0) ||
      !(y1 > y0)) {
    cmd.clip[0] = cmd.clip[1] = cmd.clip[2] = cmd.clip[3] = 0.0f;
    return;
  }
  cmd.clip[0] = x0;
  cmd.clip[1] = y0;
  cmd.clip[2] = x1;
  cmd.clip[3] = y1;
}

// Fades a command by the node's opacity o (0 <= o < 1) in the slot its kind
// keeps its opacity in.
void apply_opacity(DrawCmd& cmd, float o) {
  switch (cmd.flags & dl::kKindMask) {
    case welmo_math::draw_cmd::GlyphKind::kCoverage:
    case welmo_math::draw_cmd::GlyphKind::kSubpixel:
    case welmo_math::draw_cmd::GlyphKind::kColour: {
      // The opacity becomes a fraction of 256 and the added 128 rounds the product. Alpha 200 at o
      // = 0.5 gives k = 128 and (25600 + 128) >> 8 = 100.
      const std::uint32_t k = oslayer::numeric::sat_round<std::uint32_t>(256.0f * o);
      const std::uint32_t a = std::min<std::uint32_t>((alpha_of(cmd.colour) * k + 128) >> 8, 255);
      cmd.colour = (cmd.colour & 0x00FFFFFFu) | (a << 24);
      break;
    }
    case dl::kKindLine:
      cmd.shape[1] *= o;
      break;
    case dl::kKindCubic: {
      const float v = cmd.value3_f() * o;
      // value3 holds the bits of a float here, so it is scaled as a float and stored back as bits.
      // A product that is not finite is stored as zero.
      cmd.value3 = std::bit_cast<std::uint32_t>(std::isfinite(v) ? v : 0.0f);
      break;
    }
    default:
      cmd.extra[3] *= o;
      break;
  }
}

// Takes the command by value, so clipping and fading leave the recorded original unchanged.
void append_faded(Context& c, DrawCmd cmd, const Rect& node_clip, float o) {
  clip_into(cmd, node_clip);
  if (o < 1.0f) apply_opacity(cmd, o);
  c.display_list.push_back(cmd);
}

// Paint order: by (layer mode, layer, index). The key is unique, so an
// unstable sort gives the stable order without a temporary buffer.
void sort_paint_order(Context& c) {
  const std::size_t n = c.nodes.size();
  c.order.resize(n);
  // The list must start as the identity, because both ordering paths below only rearrange the
  // indices in it. Afterwards order[k] is the node painted at position k.
  for (std::size_t i = 0; i < n; ++i) c.order[i] = i;
  const auto key_less = [&](std::uint64_t a, std::uint64_t b) {
    const Node& na = c.nodes[a];
    const Node& nb = c.nodes[b];
    if (na.layer_mode != nb.layer_mode) return na.layer_mode < nb.layer_mode;
    if (na.layer != nb.layer) return na.layer < nb.layer;
    return a < b;
  };
  // The list ascends: in a few runs of one layer it is ordered run by run.
  const auto layer_key = [&](std::uint64_t i) {
    const Node& node = c.nodes[i];
    // The mode sits above the layer, so comparing keys compares modes first: mode 1, layer 3 gives
    // 0x10003. This agrees with key_less as long as the layer fits in 16 bits.
    return (std::uint32_t{node.layer_mode} << 16) | node.layer;
  };
  if (layer_runs::order_by_runs(c.order, layer_key)) return;
  std::sort(c.order.begin(), c.order.end(), key_less);
}

// Base-layer meshes first, each part in its own order. mesh_layered keeps
// the order the meshes were added in.
void partition_meshes(Context& c) {
  // Compacts in place: base never passes i, so no unread mesh is overwritten. With A, B, C and
  // only B layered, the result is A, C, B and base_mesh_count is 2. The flags in mesh_layered are
  // not moved along, so this must run once per filled mesh list.
  auto& m = c.meshes;
  std::size_t base = 0;
  c.mesh_scratch.clear();
  for (std::size_t i = 0; i < m.meshes.size(); ++i) {
    // A mesh without a flag entry counts as base layer.
    const bool layered = i < m.mesh_layered.size() && m.mesh_layered[i] != 0;
    if (layered) {
      c.mesh_scratch.push_back(m.meshes[i]);
    } else {
      m.meshes[base++] = m.meshes[i];
    }
  }
  std::copy(c.mesh_scratch.begin(), c.mesh_scratch.end(), m.meshes.begin() + static_cast<std::ptrdiff_t>(base));
  c.base_mesh_count = base;
}

// Walks up from the node's parent, so a node is not its own ancestor. An index out of range ends
// the walk with false.
bool is_ancestor(const Context& c, std::uint32_t ancestor, std::uint32_t node) {
  std::uint32_t p = node < c.nodes.size() ? c.nodes[node].parent : kNone;
  for (int step = 0; step < kMaxAncestorSteps && p != kNone && p < c.nodes.size(); ++step) {
    if (p == ancestor) return true;
    p = c.nodes[p].parent;
  }
  return false;
}

// Shared edges count as inside, so two equal rectangles contain each other.
bool contains(const Rect& outer, const Rect& inner) {
  return outer[0] <= inner[0] && outer[1] <= inner[1] && outer[0] + outer[2] >= inner[0] + inner[2] &&
         outer[1] + outer[3] >= inner[1] + inner[3];
}

std::uint32_t average_colour(std::uint32_t a, std::uint32_t b) {
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const std::uint32_t x = (a >> shift) & 0xFF;
    const std::uint32_t y = (b >> shift) & 0xFF;
    // Each byte is averaged apart, so nothing carries into its neighbour. Halves round up: 1 and 2
    // give 2, and 255 with 255 stays 255.
    out |= ((x + y + 1) / 2) << shift;
  }
  return out;
}

// The node draws a glass body of its own: a glass background or recorded
// bevel-glass commands. A bridge over it draws that body instead.
bool draws_own_glass(const Context& c, std::uint32_t node) {
  const Node& n = c.nodes[node];
  if (n.paint_flags & dl::kPaintGlass) return true;
  const std::uint32_t end = std::min<std::uint32_t>(n.recorded_end, static_cast<std::uint32_t>(c.recorded_cmds.size()));
  for (std::uint32_t k = n.recorded_start; k < end; ++k) {
    const DrawCmd& cmd = c.recorded_cmds[k];
    // This is the same test by which draw_recorded skips commands. Keep the two in step, or a
    // bridged node could lose its glass body or draw it twice.
    if ((cmd.flags & dl::kPaintGlassBevel) && (cmd.flags & dl::kKindMask) != dl::kKindGlass) return true;
  }
  return false;
}

// A glass surface whose rectangle and clip are already resolved. The surface index is kept because
// skipped surfaces make candidate positions differ from positions in glass_surfaces.
struct Candidate {
  Rect rect{};
  Rect clip{};
  std::uint32_t paint_pos = 0;
  std::size_t surface = 0;
};

// Pairs greedily: each free candidate, in recording order, takes its nearest eligible partner
// among the later ones. A surface joins at most one bridge, so earlier surfaces choose first.
// Paint order must be settled before this runs, because bridges store paint positions.
void build_glass_bridges(Context& c, const Rect& viewport, bool ordered) {
  const std::size_t n = c.nodes.size();
  if (ordered) {
    c.paint_positions.resize(n);
    // Inverts the order: with order {2, 0, 1}, node 2 gets position 0, node 0 position 1 and node
    // 1 position 2. Without layers the node index is itself the position.
    for (std::size_t k = 0; k < n; ++k) c.paint_positions[c.order[k]] = static_cast<std::uint32_t>(k);
  }
  const float s = std::max(c.scale, 0.5f);

  std::array<Candidate, dl::kMaxGlassCandidates> cands{};
  std::size_t count = 0;
  // Surfaces past the fixed capacity take no part, which keeps the writes to cands in bounds.
  const std::size_t considered = std::min(c.glass_surfaces.size(), dl::kMaxGlassCandidates);
  for (std::size_t i = 0; i < considered; ++i) {
    const dl::GlassSurface& g = c.glass_surfaces[i];
    if (g.node >= n) continue;
    // The surface's own rectangle and clip win when usable; otherwise the node's are used.
    const Rect rect = usable(g.rect) ? g.rect : layout_rect(c, g.node);
    const Rect clip = usable(g.clip) ? g.clip : node_clip(c, g.node, viewport);
    if (!usable(rect)) continue;
    cands[count++] = {rect, clip, ordered ? c.paint_positions[g.node] : g.node, i};
  }

  std::array<bool, dl::kMaxGlassCandidates> merged{};
  for (std::size_t a = 0; a < count && c.glass_bridges.size() < dl::kMaxGlassBridges; ++a) {
    if (merged[a]) continue;
    const dl::GlassSurface& ga = c.glass_surfaces[cands[a].surface];
    const Rect& ra = cands[a].rect;
    std::size_t best = count;
    float best_gap = 0.0f, best_limit = 0.0f;
    for (std::size_t b = a + 1; b < count; ++b) {
      if (merged[b]) continue;
      const dl::GlassSurface& gb = c.glass_surfaces[cands[b].surface];
      const Rect& rb = cands[b].rect;
      if (gb.group != ga.group || gb.id == ga.id) continue;
      if (is_ancestor(c, ga.node, gb.node) || is_ancestor(c, gb.node, ga.node)) continue;
      // A surface lying inside another would have a gap of zero and win as the nearest partner, so
      // such pairs are dropped.
      if (contains(ra, rb) || contains(rb, ra)) continue;
      // The distance on an axis is zero where the rectangles overlap on it. {0, 0, 100, 40} and
      // {106, 0, 80, 40} give gx = 6, gy = 0 and a gap of 6.
      const float gx = std::max(0.0f, std::max(ra[0], rb[0]) - std::min(ra[0] + ra[2], rb[0] + rb[2]));
      const float gy = std::max(0.0f, std::max(ra[1], rb[1]) - std::min(ra[1] + ra[3], rb[1] + rb[3]));
      const float gap = std::hypot(gx, gy);
      // The reach follows the lower of the two heights but stays between 6 and 12 scaled pixels.
      // For heights of 40 at s = 1, 0.34 * 40 = 13.6 is cut to 12.
      const float limit =
          std::min(std::max(6.0f * s, 0.34f * std::max(1.0f, std::min(ra[3], rb[3]))), 12.0f * s);
      if (!(gap < limit)) continue;
      // On equal gaps the earlier candidate stays.
      if (best == count || gap < best_gap) {
        best = b;
        best_gap = gap;
        best_limit = limit;
      }
    }
    if (best == count) continue;
    // Falls from 1 at contact to 0 at the limit: gap 6 with limit 12 gives 0.5. The limit is at
    // least 6 * s, so the division is not by zero.
    const float strength = std::clamp(1.0f - best_gap / best_limit, 0.0f, 1.0f);
    // A pair this weak is left unmerged, so the partner stays free for a later candidate. The next
    // nearest is not tried for this one.
    if (!(strength > 0.05f)) continue;

    const dl::GlassSurface& gb = c.glass_surfaces[cands[best].surface];
    const Rect& rb = cands[best].rect;
    merged[a] = merged[best] = true;
    // Each side's intensity feeds the glow entered under the other side's id, capped at 0.25.
    if (ga.intensity > 0.05f) c.glass_glows.push_back({gb.id, std::min(0.25f, 0.07f * ga.intensity * strength)});
    if (gb.intensity > 0.05f) c.glass_glows.push_back({ga.id, std::min(0.25f, 0.07f * gb.intensity * strength)});

    const float min_h = std::min(ra[3], rb[3]);
    // Continuing the example, strength 0.5 gives a factor of min(1, 1.1) = 1 and a radius of 14.4
    // + 9.6 = 24, inside the 4 to 28 range.
    float radius = std::min(1.0f, 2.2f * strength) * (2.4f * best_gap + 0.24f * min_h);
    radius = std::min(std::clamp(radius, 4.0f * s, 28.0f * s), 256.0f);

    // The pair is packed into the frame of its union: both rectangles'
    // corners as 14-bit fractions, their corner radii in quarter pixels,
    // and the radius as the smoothness the outlines melt over.
    DrawCmd cmd{};
    dl::pack_rect_pair(cmd, dl::unite(ra, rb), ra, rb, ga.radius, gb.radius);
    // The bridge shows only where both surfaces' clips and the viewport meet.
    set_corners(cmd.clip, dl::intersect(dl::intersect(cands[a].clip, cands[best].clip), viewport));
    cmd.colour = average_colour(ga.colours[0], gb.colours[0]);
    cmd.colour2 = average_colour(ga.colours[1], gb.colours[1]);
    cmd.value3 = average_colour(ga.colours[2], gb.colours[2]);
    cmd.flags = dl::kKindGlass | dl::kPaintGlass;
    cmd.extra[0] = 0.0f;
    cmd.extra[1] = radius;
    cmd.extra[3] = 1.0f;

    dl::GlassBridge bridge;
    bridge.cmd = cmd;
    // The lower position puts the bridge beneath what both nodes still draw themselves.
    bridge.paint_pos = std::min(cands[a].paint_pos, cands[best].paint_pos);
    bridge.node_a = ga.node;
    bridge.node_b = gb.node;
    bridge.replaces_a = draws_own_glass(c, ga.node) ? 1 : 0;
    bridge.replaces_b = draws_own_glass(c, gb.node) ? 1 : 0;
    c.glass_bridges.push_back(bridge);
  }
}

// A bridged node without glass of its own gives false here and keeps its usual shadow and
// background.
bool bridge_replaces(const Context& c, std::uint32_t node) {
  for (const dl::GlassBridge& b : c.glass_bridges) {
    if ((b.node_a == node && b.replaces_a) || (b.node_b == node && b.replaces_b)) return true;
  }
  return false;
}

void draw_shadow(Context& c, const Node& n, const NodeStyle& st, const Rect& r, const Rect& clip, float o,
                 const Rect& viewport) {
  // The negated comparison also rejects a NaN blur.
  if (!(st.shadow_blur > 0.0f) || alpha_of(st.shadow_colour) == 0) return;
  const float b = st.shadow_blur * c.scale;
  // The bounds must leave room for the blur to fade out: a blur of 8 at scale 1 spreads 20 pixels,
  // so a 100 by 40 box gets bounds of 140 by 80.
  const float spread = std::ceil(2.5f * b);
  const Rect moved{r[0] + st.shadow_offset[0] * c.scale, r[1] + st.shadow_offset[1] * c.scale, r[2], r[3]};
  DrawCmd cmd{};
  set_corners(cmd.bounds, grow(moved, spread));
  // A floating node's shadow may reach past the node's own clip, up to the viewport.
  set_corners(cmd.clip, n.floating ? viewport : clip);
  for (int k = 0; k < 4; ++k) cmd.shape[k] = st.corner_radii[static_cast<std::size_t>(k)] * c.scale;
  cmd.colour = st.shadow_colour;
  cmd.flags = dl::kKindShadow;
  // The renderers read the shadow box's half size, then sigma; the box is
  // centred in the grown bounds.
  cmd.extra[0] = moved[2] * 0.5f;
  cmd.extra[1] = moved[3] * 0.5f;
  // The floor keeps sigma above zero for very small blurs.
  cmd.extra[2] = std::max(b, 0.5f);
  cmd.extra[3] = o;
  c.display_list.push_back(cmd);
}

// Appends at most one command. The branches are tried in order and the first match wins: inset,
// then glass or lit border, then gradient, then plain fill. A node with none of these appends
// nothing.
void draw_background(Context& c, const Node& n, const NodeStyle& st, const Rect& r, const Rect& clip, float o) {
  std::uint32_t p = n.paint_flags;
  if (!(p & dl::kPaintGlass)) p &= ~dl::kPaintGlassBevel;
  // Read before the style's bits are merged in, so only a lit border set on the node itself holds
  // back the 0x20 bit below.
  const bool lit_before = (p & dl::kPaintLitBorder) != 0;
  p |= std::uint32_t{st.paint_flag_bytes[0]} << 4;
  if (st.paint_flag_bytes[1] != 0 && !lit_before) p |= 0x20;
  const bool highlighted = (p & (dl::kPaintTvHighlight | dl::kPaintHighlight)) != 0;

  DrawCmd cmd{};
  // Only the bounds grow for a highlight; radii and border width stay as they are. At scale 1.25
  // the margin is ceil(7.5) = 8 pixels.
  const Rect box = highlighted ? grow(r, std::ceil(6.0f * c.scale)) : r;
  set_corners(cmd.bounds, box);
  set_corners(cmd.clip, clip);
  for (int k = 0; k < 4; ++k) cmd.shape[k] = st.corner_radii[static_cast<std::size_t>(k)] * c.scale;
  cmd.colour = n.fill_colour;
  cmd.value3 = n.border_colour;
  cmd.extra[0] = n.border_width * c.scale;
  cmd.extra[3] = o;

  if (p & dl::kPaintInset) {
    cmd.flags = p & ~dl::kKindMask;
    cmd.colour2 = n.fill_colour;
    cmd.extra[1] = 0.0f;
    // The slot carries a packed colour as raw bits, so it must not be scaled or rounded as a
    // number.
    cmd.extra[2] = std::bit_cast<float>(st.third_colour);
  } else if (p & (dl::kPaintGlass | dl::kPaintLitBorder)) {
    // Clears bits 0 to 3 and 6 to 8, then sets bits 0, 6 and 7. Bits 4, 5 and those from 9 up pass
    // through.
    cmd.flags = (p & 0xFFFFFE30u) | 0xC1u;
    cmd.colour2 = (st.gradient_enabled & 1) ? st.gradient_colour : n.fill_colour;
    cmd.extra[1] = std::numbers::pi_v<float> / 2.0f;
    cmd.extra[2] = std::bit_cast<float>(alpha_of(st.third_colour) != 0 ? st.third_colour : n.border_colour);
  } else if (st.gradient_enabled == 1) {
    // Clears bit 10 as well as those cleared for glass, and sets only bits 0 and 6.
    cmd.flags = (p & 0xFFFFFA30u) | 0x41u;
    cmd.colour2 = st.gradient_colour;
    cmd.extra[1] = st.gradient_angle;
    cmd.extra[2] = 0.0f;
  } else if (alpha_of(n.fill_colour) != 0 || highlighted || n.border_width > 0.0f) {
    cmd.flags = p & 0xFFFFFA70u;
    cmd.colour2 = n.fill_colour;
    cmd.extra[1] = 0.0f;
    cmd.extra[2] = 0.0f;
  } else {
    return;
  }
  c.display_list.push_back(cmd);
}

// Replays the node's main range, then its extra ranges, clipped and faded. With skip_glass set,
// bevel-glass commands are left out because a bridge has drawn that body.
void draw_recorded(Context& c, std::uint32_t i, const Rect& clip, float o, bool skip_glass) {
  const Node& n = c.nodes[i];
  const auto total = static_cast<std::uint32_t>(c.recorded_cmds.size());
  const auto run = [&](std::uint32_t start, std::uint32_t end) {
    end = std::min(end, total);
    for (std::uint32_t k = start; k < end; ++k) {
      const DrawCmd& cmd = c.recorded_cmds[k];
      if (skip_glass && (cmd.flags & dl::kPaintGlassBevel) && (cmd.flags & dl::kKindMask) != dl::kKindGlass) {
        continue;
      }
      append_faded(c, cmd, clip, o);
    }
  };
  run(n.recorded_start, n.recorded_end);
  if (!(n.flags & kFlagExtraRanges)) return;
  // The binary search needs extra_ranges sorted by node, which build_display_list ensures before
  // its loop.
  auto it = std::partition_point(c.extra_ranges.begin(), c.extra_ranges.end(),
                                 [&](const ExtraRange& e) { return e.node < i; });
  for (; it != c.extra_ranges.end() && it->node == i; ++it) run(it->start, it->end);
}

void draw_label(Context& c, std::uint32_t i, const NodeStyle& st, const Rect& r, const Rect& clip, float o,
                welmo_layout::text_sizer::TextMeasurer& measurer) {
  const Node& n = c.nodes[i];
  if (n.flags & kFlagContainer) return;
  // Only leaves carry a label; a node with laid-out children, or without a layout entry, is passed
  // over.
  if (i >= c.layout.child_count.size() || c.layout.child_count[i] != 0) return;
  const std::string_view text = c.arenas.arena().resolve(n.text);
  if (text.empty()) return;
  // The opacity goes into the text alpha here, so the commands from the measurer need no later
  // fade. Text whose alpha rounds to zero is skipped.
  const std::uint32_t a = oslayer::numeric::sat_round<std::uint32_t>(static_cast<float>(alpha_of(n.text_colour)) * o);
  if (a < 1) return;

  const welmo_layout::style::LayoutStyle& ls = c.layout.styles[i];
  const float s = c.scale;
  Rect box{r[0] + ls.padding.left * s, r[1] + ls.padding.top * s,
           std::max(r[2] - (ls.padding.left + ls.padding.right) * s, 0.0f),
           std::max(r[3] - (ls.padding.top + ls.padding.bottom) * s, 0.0f)};
  const Rect content = box;
  // A leaf's own alignment fields place its label: align_items vertically,
  // justify_content horizontally.
  if (ls.align_items == welmo_layout::style::Align::End) {
    const float th = n.text_metrics.height * s;
    // Text of height 16 in a box of 40 moves down by 24 and the box shrinks to 16. Text that fills
    // the box to within half a pixel stays put.
    if (th + 0.5f < box[3]) {
      box[1] += box[3] - th;
      box[3] = th;
    }
  }
  // A text input clips to its padded area, so long text does not run over the padding. The area
  // was saved before the alignment shift and so keeps its full height.
  const Rect text_clip = n.kind == WidgetKind::TextInput ? dl::intersect(content, clip) : clip;

  welmo_layout::text_sizer::TextRun run;
  run.position = {box[0], box[1]};
  run.size = {box[2], box[3]};
  run.clip = {text_clip[0], text_clip[1], text_clip[0] + text_clip[2], text_clip[1] + text_clip[3]};
  run.font_size = st.font_size * s;
  run.letter_spacing = st.letter_spacing;
  run.colour = (n.text_colour & 0x00FFFFFFu) | (std::min<std::uint32_t>(a, 255) << 24);
  run.font = welmo_layout::text_faces::face_for(n.font_weight, st.monospace != 0);
  run.single_line = ls.text_wrap == welmo_layout::style::TextWrap::Truncate ? 1 : 0;
  run.monospace = st.monospace;
  measurer.layout_aligned(text, run, static_cast<std::uint8_t>(ls.justify_content), c.display_list);
}

}  // namespace

// The steps before the loop depend on order: bridges need the paint order, and draw_recorded needs
// sorted extra ranges. Commands already in display_list are kept and are counted in overlay_start.
void Context::build_display_list(Rect viewport_rect, welmo_layout::text_sizer::TextMeasurer& measurer) {
  glass_bridges.clear();
  glass_glows.clear();
  const std::size_t n = nodes.size();
  const bool ordered = layers_used != 0;
  if (ordered) sort_paint_order(*this);
  partition_meshes(*this);
  if (glass_surfaces.size() >= 2) build_glass_bridges(*this, viewport_rect, ordered);
  if (extra_ranges.size() >= 2 &&
      !std::is_sorted(extra_ranges.begin(), extra_ranges.end(),
                      [](const ExtraRange& a, const ExtraRange& b) { return a.node < b.node; })) {
    // Normally sorted by the relocation phase; a start within a node's runs
    // keeps them in recording order.
    std::sort(extra_ranges.begin(), extra_ranges.end(), [](const ExtraRange& a, const ExtraRange& b) {
      return a.node != b.node ? a.node < b.node : a.start < b.start;
    });
  }

  bool overlay_seen = false;
  for (std::size_t k = 0; k < n; ++k) {
    const auto i = static_cast<std::uint32_t>(ordered ? order[k] : k);
    const Node& node = nodes[i];
    // An opacity that is not finite counts as zero, which hides the node.
    const float o = std::isfinite(node.opacity) ? std::clamp(node.opacity, 0.0f, 1.0f) : 0.0f;
    if (!(o > 0.0f)) continue;
    const Rect r = layout_rect(*this, i);
    const Rect clip = node_clip(*this, i, viewport_rect);
    if (!usable(r) || !usable(clip)) continue;

    // Marks the first command of the first drawn node past the in-flow mode. It must be taken
    // before the node's bridge or shadow is appended, or those would fall on the in-flow side.
    if (!overlay_seen && node.layer_mode > kInFlow) {
      overlay_start = display_list.size();
      overlay_seen = true;
    }
    bool replaced = false;
    if (!glass_bridges.empty()) {
      for (const dl::GlassBridge& b : glass_bridges) {
        // paint_pos is a position in paint order, so it is compared with k and not with the node
        // index i.
        if (b.paint_pos != k) continue;
        DrawCmd cmd = b.cmd;
        if (o < 1.0f) apply_opacity(cmd, o);
        display_list.push_back(cmd);
      }
      replaced = bridge_replaces(*this, i);
    }
    const NodeStyle& st = style_of(node);
    // A replaced node gives up its shadow and background to the bridge but still draws its
    // recorded commands and label.
    if (!replaced) {
      draw_shadow(*this, node, st, r, clip, o, viewport_rect);
      draw_background(*this, node, st, r, clip, o);
    }
    draw_recorded(*this, i, clip, o, replaced);
    draw_label(*this, i, st, r, clip, o, measurer);
  }
  // With no overlay node drawn, the overlay part starts at the end of the node commands.
  if (!overlay_seen) overlay_start = display_list.size();

  const bool any_ripple = std::any_of(ripples.slots.begin(), ripples.slots.end(),
                                      [](const ripple::RippleSlot& s) { return s.active != 0; });
  // Ripples come last, so they paint over every node and lie after overlay_start.
  if (any_ripple) {
    ripples.paint({viewport_rect[0], viewport_rect[1], viewport_rect[2], viewport_rect[3]}, display_list);
  }
}

}  // namespace welmo_core::context

namespace welmo_core::display_list {

namespace {

// A 14-bit fraction of the frame's extent, rounded to nearest.
std::uint32_t frame_fraction(float v, float origin, float size) noexcept {
  // For origin 100 and size 200, v = 150 gives 0.25 * 16383 = 4095.75, stored as 4096. The floor
  // of 1 on the size avoids dividing by zero in an empty frame.
  const float f = (v - origin) / std::max(size, 1.0f) * 16383.0f;
  return std::min<std::uint32_t>(oslayer::numeric::sat_round<std::uint32_t>(f), 16383);
}

std::uint32_t quarter_pixels(float radius) noexcept {
  // The cap of 4095 keeps the result within 14 bits, as 4095 * 4 = 16380. A radius of 12.3 is
  // stored as 49, which stands for 12.25.
  const float r = std::isfinite(radius) ? std::clamp(radius, 0.0f, 4095.0f) : 0.0f;
  return std::min<std::uint32_t>(oslayer::numeric::sat_round<std::uint32_t>(r * 4.0f), 16383);
}

}  // namespace

// x takes bits 0 to 13 and y bits 14 to 27, with the mark added on top. The frame's far corner
// gives 0x0FFFFFFF before the mark.
std::uint32_t pair_corner_word(float x, float y, const Rect& frame) noexcept {
  return frame_fraction(x, frame[0], frame[2]) | (frame_fraction(y, frame[1], frame[3]) << 14) | kPairWordMark;
}

// Uses the same layout as the corner words: radii 8 and 12 give 32 | (48 << 14) before the mark.
std::uint32_t pair_radius_word(float radius_a, float radius_b) noexcept {
  return quarter_pixels(radius_a) | (quarter_pixels(radius_b) << 14) | kPairWordMark;
}

// Writes only bounds, shape and extra[2]; callers fill in the rest. The frame should enclose both
// rectangles, since a corner past its far edge is pulled back to that edge. Precision follows the
// frame: at 1000 pixels wide, one step is about 0.06 pixels.
void pack_rect_pair(welmo_math::draw_cmd::DrawCmd& cmd, const Rect& frame, const Rect& a, const Rect& b,
                    float radius_a, float radius_b) noexcept {
  cmd.bounds[0] = frame[0];
  cmd.bounds[1] = frame[1];
  cmd.bounds[2] = frame[0] + frame[2];
  cmd.bounds[3] = frame[1] + frame[3];
  const std::array<std::uint32_t, 4> corners{
      pair_corner_word(a[0], a[1], frame), pair_corner_word(a[0] + a[2], a[1] + a[3], frame),
      pair_corner_word(b[0], b[1], frame), pair_corner_word(b[0] + b[2], b[1] + b[3], frame)};
  // The words travel in float slots as raw bits, so they must be copied unchanged and never used
  // in arithmetic.
  for (std::size_t k = 0; k < 4; ++k) cmd.shape[k] = std::bit_cast<float>(corners[k]);
  cmd.extra[2] = std::bit_cast<float>(pair_radius_word(radius_a, radius_b));
}

welmo_math::draw_cmd::DrawCmd glass_bridge(const Rect& a, const Rect& b, float radius_a, float radius_b, float blend,
                                           const Rect& clip, std::uint32_t colour1, std::uint32_t colour2, float rim,
                                           std::uint32_t colour3, std::uint32_t flags) noexcept {
  const float r = std::isfinite(rim) ? std::max(rim, 0.0f) : 0.0f;
  const float k = std::isfinite(blend) ? std::clamp(blend, 0.0f, 256.0f) : 0.0f;
  const Rect u = unite(a, b);
  // The margin leaves room for the blend and rim around the pair: blend 24 and rim 1 give 6 + 1 +
  // 1 = 8 pixels on each side.
  Rect frame = grow(u, 0.25f * k + r + 1.0f);
  frame[2] = std::max(frame[2], 1.0f);
  frame[3] = std::max(frame[3], 1.0f);
  welmo_math::draw_cmd::DrawCmd cmd{};
  pack_rect_pair(cmd, frame, a, b, radius_a, radius_b);
  cmd.clip[0] = clip[0];
  cmd.clip[1] = clip[1];
  cmd.clip[2] = clip[0] + clip[2];
  cmd.clip[3] = clip[1] + clip[3];
  cmd.colour = colour1;
  cmd.colour2 = colour2;
  cmd.value3 = colour3;
  // The caller's kind bits are replaced by the glass kind, while its other flags are kept.
  cmd.flags = (flags & ~kKindMask) | kKindGlass | welmo_math::draw_cmd::RasterFlags::kDither;
  cmd.extra[0] = r;
  cmd.extra[1] = k;
  cmd.extra[3] = 1.0f;
  return cmd;
}

}  // namespace welmo_core::display_list
