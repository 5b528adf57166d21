// Sticky nodes: after every box is final, each sticky node is shifted to stay
// inside the view of its nearest scroll container by its insets, without
// leaving its parent's box. Comparisons are exact, in 1/64 pixel, so a
// fraction-of-a-pixel scroll never makes a header jitter.
#include <algorithm>
#include <cmath>

#include "oslayer/numeric.hpp"
#include "solve_common.hpp"
#include "welmo-layout/tree.hpp"

namespace welmo_layout::tree {

namespace {

using oslayer::numeric::sat_add;
using oslayer::numeric::sat_sub;

constexpr std::uint32_t kMaxContainerSteps = 256;

struct FixedBox {
  std::int64_t x0 = 0;
  std::int64_t y0 = 0;
  std::int64_t x1 = 0;
  std::int64_t y1 = 0;
};

FixedBox fix_box(const units::Rect& r) {
  return {units::to_fixed64(r.x), units::to_fixed64(r.y), units::to_fixed64(r.x + r.width), units::to_fixed64(r.y + r.height)};
}

bool is_scroll_container(const style::LayoutStyle& s) {
  return solve_detail::scrolls_x(s) || solve_detail::scrolls_y(s) || s.overlay;
}

std::optional<std::int64_t> inset_of(const std::optional<float>& v) {
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return units::to_fixed64(*v);
}

// One axis: the node at `pos` with extent `size` against the view [v0, v1)
// and the bounds [b0, b1). The end inset is applied first so the start inset
// wins when both cannot hold.
std::int64_t stick(std::int64_t pos, std::int64_t size, std::int64_t v0, std::int64_t v1,
                   std::int64_t b0, std::int64_t b1, std::optional<std::int64_t> start_inset,
                   std::optional<std::int64_t> end_inset) {
  std::int64_t p = pos;
  if (end_inset) {
    const std::int64_t limit = sat_sub(sat_sub(v1, *end_inset), size);
    p = (limit < b0 || pos < b0) ? b0 : std::min(pos, limit);
  }
  if (start_inset) {
    const std::int64_t top = sat_add(v0, *start_inset);
    const std::int64_t floor = std::max(b0, sat_sub(b1, size));
    p = floor < top ? floor : std::clamp(p, top, floor);
  }
  return p;
}

}  // namespace

void LayoutTree::apply_sticky(float scale) noexcept {
  touch();
  for (std::size_t k = 0; k < sticky_nodes.size(); ++k) {
    const std::uint32_t n = sticky_nodes[k];
    if (!contains(n)) continue;
    const std::uint32_t p = parent[n];

    // 1. The nearest scroll container, or node 0.
    std::uint32_t a = 0;
    if (p != kNone) {
      std::uint32_t cur = p;
      for (std::uint32_t steps = 0; cur != kNone && cur < node_count(); ++steps) {
        if (is_scroll_container(styles[cur])) {
          a = cur;
          break;
        }
        if (steps >= kMaxContainerSteps) break;
        cur = parent[cur];
      }
    }

    // 2. The view.
    const units::Rect view = content_rect(a);
    const FixedBox v = fix_box(view);

    // 3. The bounds the node must not leave.
    FixedBox b;
    if (p == kNone) {
      b = v;
    } else if (p == a) {
      // The container's whole scrollable content, in window coordinates.
      const style::LayoutStyle& as = styles[a];
      const units::Size cs = content_size[a];
      b.x0 = sat_sub(v.x0, scroll_offset_fixed[a].x);
      b.y0 = sat_sub(v.y0, scroll_offset_fixed[a].y);
      b.x1 = sat_add(b.x0, units::to_fixed64(std::max(cs.width - measure::padding_on(as, measure::Axis::Width),
                                               view.width)));
      b.y1 = sat_add(b.y0, units::to_fixed64(std::max(cs.height - measure::padding_on(as, measure::Axis::Height),
                                               view.height)));
    } else {
      const style::LayoutStyle& ps = styles[p];
      const units::Rect& r = rect[p];
      units::Rect box;
      const bool finite =
          std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
      const bool infinite_padding = std::isinf(ps.padding.left) || std::isinf(ps.padding.top) ||
                                    std::isinf(ps.padding.right) || std::isinf(ps.padding.bottom);
      if (finite && !infinite_padding) {
        const float left = units::sanitize(ps.padding.left);
        const float top = units::sanitize(ps.padding.top);
        box = {r.x + left, r.y + top,
               solve_detail::non_negative(r.width - left - units::sanitize(ps.padding.right)),
               solve_detail::non_negative(r.height - top - units::sanitize(ps.padding.bottom))};
      }
      b = fix_box(box);
    }

    // 4-6. The node's position on each axis.
    const style::LayoutStyle& s = styles[n];
    const units::Rect& nr = rect[n];
    const std::int64_t x0 = units::to_fixed64(nr.x);
    const std::int64_t y0 = units::to_fixed64(nr.y);
    const std::int64_t w = units::to_fixed64(nr.width);
    const std::int64_t h = units::to_fixed64(nr.height);
    const std::int64_t y =
        stick(y0, h, v.y0, v.y1, b.y0, b.y1, inset_of(s.inset_top), inset_of(s.inset_bottom));
    const std::int64_t x =
        stick(x0, w, v.x0, v.x1, b.x0, b.x1, inset_of(s.inset_left), inset_of(s.inset_right));

    // 7. Shift the node and its subtree; overlays inside stay where they are.
    if (x == x0 && y == y0) continue;
    const float dx = units::from_fixed64(sat_sub(x, x0));
    const float dy = units::from_fixed64(sat_sub(y, y0));
    auto& stack = scratch_sticky_stack;
    stack.clear();
    stack.push_back(n);
    while (!stack.empty()) {
      const std::uint32_t m = stack.back();
      stack.pop_back();
      rect[m].x += dx;
      rect[m].y += dy;
      pixel_rect[m] = units::snap_to_pixels(rect[m], scale);
      for (std::uint32_t c = first_child[m]; c != kNone && c < node_count(); c = next_sibling[c]) {
        if (!styles[c].overlay) stack.push_back(c);
      }
    }
  }
}

}  // namespace welmo_layout::tree
