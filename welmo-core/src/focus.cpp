#include "welmo-core/focus.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>

#include "layer_runs.hpp"
#include "oslayer/invariant.hpp"

namespace welmo_core::focus {
namespace {

using context::WidgetKind;

bool is_modal_kind(std::uint8_t k) {
  return k == static_cast<std::uint8_t>(context::WidgetKind::CommandPalette) ||
         k == static_cast<std::uint8_t>(context::WidgetKind::Modal) || k == static_cast<std::uint8_t>(context::WidgetKind::Drawer);
}

bool is_overlay(std::uint8_t k) {
  return is_modal_kind(k) || k == static_cast<std::uint8_t>(context::WidgetKind::Popover) ||
         k == static_cast<std::uint8_t>(context::WidgetKind::ContextMenu);
}

auto key_of(const context::NodeRect& r, std::uint64_t index) { return std::make_tuple(r.layer_mode(), r.layer, index); }

bool valid_rect(const Box& b) {
  return std::isfinite(b[0]) && std::isfinite(b[1]) && std::isfinite(b[2]) && std::isfinite(b[3]) && b[2] > 0.0f &&
         b[3] > 0.0f;
}

bool contains(const Box& b, float px, float py) {
  return b[0] <= px && px < b[0] + b[2] && b[1] <= py && py < b[1] + b[3];
}

}  // namespace

bool is_modal_layer(const context::NodeRect& r) noexcept {
  // The layer first: nearly every record is in flow, and the scan of every
  // record each frame then stops at one byte.
  return r.layer_mode() > 2 && is_modal_kind(r.kind()) && valid_rect(r.rect) && r.inert == 0;
}

std::optional<std::uint64_t> topmost_modal_layer(std::span<const context::NodeRect> records) {
  std::optional<std::uint64_t> best;
  const std::uint64_t n = records.size();
  for (std::uint64_t i = 0; i < n; ++i) {
    // The layer bytes first, eight and then four records a step while none
    // can be above the popup layer (each is at most the group's OR): the
    // scan runs over every record each frame, and nearly all of them are in
    // flow.
    const auto layers_of = [&](std::uint64_t at, std::uint64_t count) {
      std::uint8_t any = 0;
      for (std::uint64_t k = 0; k < count; ++k) any |= records[at + k].layer_mode();
      return any;
    };
    while (i + 8 <= n && layers_of(i, 8) <= 2) i += 8;
    while (i + 4 <= n && layers_of(i, 4) <= 2) i += 4;
    if (i >= n) break;
    if (records[i].layer_mode() <= 2 || !is_modal_layer(records[i])) continue;
    if (!best || key_of(records[i], i) >= key_of(records[*best], *best)) best = i;
  }
  return best;
}

bool is_overlay_kind(const context::NodeRect& r) noexcept {
  return is_overlay(r.kind()) && r.interactive != 0 && r.layer_mode() > 2 && r.inert == 0;
}

std::optional<std::uint64_t> topmost_overlay_record(std::span<const context::NodeRect> records) {
  std::optional<std::uint64_t> best;
  for (std::uint64_t i = 0; i < records.size(); ++i) {
    if (!is_overlay_kind(records[i])) continue;
    if (!best || key_of(records[i], i) >= key_of(records[*best], *best)) best = i;
  }
  return best;
}

std::pair<id::WidgetId, std::uint8_t> topmost_overlay(std::span<const context::NodeRect> records) {
  const auto best = topmost_overlay_record(records);
  if (!best) return {0, context::kNoKind};
  return {records[*best].id, records[*best].kind()};
}

void stacking_sort(std::vector<std::uint64_t>& indices, std::span<const context::NodeRect> records) {
  // The key (layer mode, layer, index) is unique, so any sort gives one
  // order; a frame's list takes it run by run, where a sort would weigh
  // n log n keys every frame a layer is open.
  const auto layer_key = [&](std::uint64_t i) {
    const context::NodeRect& r = records[i];
    return (std::uint32_t{r.layer_mode()} << 16) | r.layer;
  };
  if (layer_runs::order_by_runs(indices, layer_key)) return;
  std::sort(indices.begin(), indices.end(), [&](std::uint64_t a, std::uint64_t b) {
    return key_of(records[a], a) < key_of(records[b], b);
  });
}

FocusInfo focus_info(std::span<const context::NodeRect> records, std::span<const FocusGroup> groups, std::size_t index) {
  OSLAYER_INVARIANT(index < records.size(), "focus index outside the records");
  const context::NodeRect& r = records[index];
  FocusInfo f;
  f.id = r.id;
  f.rect = r.visible_rect;
  const bool hidden = r.inert != 0;
  f.hit = !hidden && r.interactive != 0;
  f.focusable = r.focusable() != 0 && !hidden;
  f.disabled = r.disabled != 0;
  f.focus_on_click = r.focus_on_press != 0;
  if (hidden) return f;
  f.tab_stop = true;
  for (const FocusGroup& g : groups) {
    const auto member = [&](id::WidgetId id) { return std::find(g.members.begin(), g.members.end(), id) != g.members.end(); };
    if (!member(r.id)) continue;
    const id::WidgetId stop = (g.last_focused != 0 && member(g.last_focused)) ? g.last_focused : g.first_member;
    f.tab_stop = r.id == stop;
    break;
  }
  return f;
}

void resolve_pointer_focus(input::Input& in, std::span<const std::uint64_t> order, std::span<const context::NodeRect> records,
                           std::span<const FocusGroup> groups, bool confine, std::span<const std::uint8_t> mask) {
  // Hover: the topmost hittable, enabled record under the pointer.
  std::optional<FocusInfo> hovered;
  const float px = in.pointer_pos.x * in.scale, py = in.pointer_pos.y * in.scale;
  const bool no_pointer = !in.pointer_valid && (in.pointer_pos.x < 0.0f || in.pointer_pos.y < 0.0f);
  if (!no_pointer) {
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      if (*it >= records.size()) continue;
      // What focus_info decides the hit from, read from the record first:
      // the rest of it searches the focus groups, for every record passed
      // over on the way down to the one under the pointer.
      const context::NodeRect& r = records[*it];
      if (r.inert != 0 || r.interactive == 0 || r.disabled != 0 || !contains(r.visible_rect, px, py)) continue;
      hovered = focus_info(records, groups, *it);
      break;
    }
  }
  in.hovered = hovered ? hovered->id : 0;

  // Press.
  if (in.button_pressed[0]) {
    in.active = hovered ? hovered->id : 0;
    in.active_button = hovered ? 0 : input::kNoButton;
    in.focus_visible = false;
    if (hovered && hovered->focus_on_click) in.focused = hovered->focusable ? hovered->id : 0;
  } else if (in.button_pressed[1] && hovered) {
    in.active = hovered->id;
    in.active_button = 1;
  } else if (in.button_pressed[2] && hovered) {
    in.active = hovered->id;
    in.active_button = 2;
  }

  // Tab.
  if (order.empty() || in.tab_steps == 0) return;
  std::vector<id::WidgetId> cands;
  // How many candidates come before the focused record in the order, when
  // the focused widget holds the focus without being a Tab stop of its own
  // (a data table keeps it for its cells): Tab goes on from its place.
  std::optional<std::size_t> before_focused;
  for (const std::uint64_t i : order) {
    if (i >= records.size()) continue;
    if (confine && (i >= mask.size() || mask[i] != 1)) continue;
    if (in.focused != 0 && records[i].id == in.focused && !before_focused) before_focused = cands.size();
    // The group search only for a record that can take the focus at all.
    const context::NodeRect& r = records[i];
    if (r.inert != 0 || r.interactive == 0 || r.disabled != 0 || r.focusable() == 0) continue;
    const FocusInfo f = focus_info(records, groups, i);
    if (f.hit && !f.disabled && f.focusable && f.tab_stop) cands.push_back(f.id);
  }
  const std::size_t n = cands.size();
  if (n == 0) return;
  std::size_t k = static_cast<std::size_t>(std::abs(static_cast<int>(in.tab_steps)));
  if (k >= n) k %= n;
  const bool forward = in.tab_steps > 0;
  const auto at = std::find(cands.begin(), cands.end(), in.focused);
  std::size_t pos = 0;
  if (in.focused != 0 && at != cands.end()) {
    const auto c = static_cast<std::size_t>(at - cands.begin());
    pos = forward ? (c + k) % n : (c + n - k) % n;
  } else if (before_focused) {
    // The first step lands on the stop right after (or before) the focused
    // place, each further step on the next.
    const std::size_t steps = static_cast<std::size_t>(std::abs(static_cast<int>(in.tab_steps)));
    pos = forward ? (*before_focused + (steps - 1) % n) % n : (*before_focused + n - steps % n) % n;
  } else if (forward) {
    pos = std::max<std::size_t>(k, 1) - 1;
  } else {
    std::size_t m = std::max<std::size_t>(k, 1);
    if (m >= n) m %= n;
    pos = m == 0 ? n - 1 : n - m;
  }
  in.focused = cands[pos];
  in.focus_visible = true;
}

std::optional<FocusChoice> move_focus_directionally(input::Input& in, std::span<const FocusCandidate> candidates,
                                                    const id_table::IdSet& live_ids) {
  const std::uint8_t d = in.nav_direction;
  in.nav_direction = input::kNoDirection;
  if (d >= input::kNoDirection) return std::nullopt;

  const auto eligible = [&](const FocusCandidate& c) {
    return std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.width) && std::isfinite(c.height) &&
           c.width > 0.0f && c.height > 0.0f && c.focusable && !c.disabled && live_ids.contains(c.id);
  };
  const FocusCandidate* current = nullptr;
  if (in.focused != 0) {
    for (const auto& c : candidates) {
      if (c.id == in.focused && eligible(c)) {
        current = &c;
        break;
      }
    }
  }
  const FocusCandidate* chosen = nullptr;
  if (!current) {
    for (const auto& c : candidates) {
      if (eligible(c)) {
        chosen = &c;
        break;
      }
    }
  } else {
    static constexpr float kDir[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
    const float dx = kDir[d][0], dy = kDir[d][1];
    const float fl = current->x, ft = current->y, fr = current->x + current->width,
                fb = current->y + current->height;
    const float fcx = fl + current->width * 0.5f, fcy = ft + current->height * 0.5f;
    const bool vertical = d == input::kUp || d == input::kDown;
    float best = 0.0f;
    for (const auto& c : candidates) {
      if (&c == current || c.id == current->id || !eligible(c)) continue;
      const float cx = c.x + c.width * 0.5f, cy = c.y + c.height * 0.5f;
      const float vx = cx - std::clamp(cx, fl, fr), vy = cy - std::clamp(cy, ft, fb);
      const float g = vx * dx + vy * dy;
      if (g <= 0.0f) continue;
      const float p = std::fabs(vx * std::fabs(dy) + vy * std::fabs(dx));
      const float a0 = vertical ? fl : ft, a1 = vertical ? fr : fb;
      const float b0 = vertical ? c.x : c.y, b1 = vertical ? c.x + c.width : c.y + c.height;
      const float overlap = std::max(0.0f, std::min(a1, b1) - std::max(a0, b0));
      const float gap = overlap > 0.0f ? 0.0f : std::max({b0 - a1, a0 - b1, 0.0f});
      if (p > g * std::sqrt(3.0f) && !(overlap > 0.0f)) continue;
      const float score = g + 10.0f * (overlap > 0.0f ? 0.15f * p : 2.0f * gap + p) +
                          0.001f * std::hypot(cx - fcx, cy - fcy);
      if (!chosen || score < best) {
        chosen = &c;
        best = score;
      }
    }
  }
  if (!chosen) return std::nullopt;
  in.focused = chosen->id;
  in.focus_visible = true;
  return FocusChoice{chosen->id, {chosen->x, chosen->y, chosen->width, chosen->height}};
}

}  // namespace welmo_core::focus
