// Keyboard focus navigation at the end of a frame, when this frame's node
// rectangles exist: arrow keys inside focus groups, directional requests from
// gamepads and remotes, then what follows from the focus (the rectangle to
// reveal, the television emphasis, the soft keyboard and the IME area).

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

#include "welmo-core/context.hpp"
#include "welmo-core/focus.hpp"

namespace welmo_core::context {
namespace {

using input::kNoDirection;

bool valid(const Box& r) {
  return std::isfinite(r[0]) && std::isfinite(r[1]) && std::isfinite(r[2]) && std::isfinite(r[3]) && r[2] > 0.0f &&
         r[3] > 0.0f;
}

Box pixel_box(const welmo_layout::tree::LayoutTree& t, std::size_t i) {
  const auto& r = t.pixel_rect.at(i);
  return {r.x, r.y, r.width, r.height};
}

bool no_modifiers(const keys::Modifiers& m) {
  return !(m.ctrl & 1) && !(m.shift & 1) && !(m.alt & 1) && !(m.win & 1);
}

// Arrow key of an event as a navigation direction, or none.
std::uint8_t arrow_direction(const keys::Key& k) {
  switch (k.kind) {
    case keys::kLeft: return input::kLeft;
    case keys::kRight: return input::kRight;
    case keys::kUp: return input::kUp;
    case keys::kDown: return input::kDown;
    default: return kNoDirection;
  }
}

// Axes 0 and 1 are horizontal rows, 2 and 3 vertical columns; any other
// value takes every direction.
bool group_answers(std::uint8_t axis, std::uint8_t dir) {
  const bool horizontal = dir == input::kLeft || dir == input::kRight;
  if (axis == 0 || axis == 1) return horizontal;
  if (axis == 2 || axis == 3) return !horizontal;
  return true;
}

bool is_modal_kind(WidgetKind k) {
  return k == WidgetKind::CommandPalette || k == WidgetKind::Modal || k == WidgetKind::Drawer;
}

// The topmost modal layer among this frame's nodes: the same test the
// previous-frame lookup uses, on the solved rectangles.
std::optional<std::size_t> top_modal_node(std::span<const Node> nodes, const welmo_layout::tree::LayoutTree& t) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Node& n = nodes[i];
    if (n.floating == 0 || (n.flags & kFlagInert) != 0 || !is_modal_kind(n.kind) || !valid(pixel_box(t, i))) continue;
    if (!best || std::tie(n.layer_mode, n.layer) >= std::tie(nodes[*best].layer_mode, nodes[*best].layer)) best = i;
  }
  return best;
}

// Directional candidates of the frame. Kept per thread: the candidate record
// belongs to the focus resolution, which itself builds on the Context, and a
// Context is only ever used on its UI thread.
std::vector<focus::FocusCandidate>& candidate_scratch() {
  thread_local std::vector<focus::FocusCandidate> list = [] {
    std::vector<focus::FocusCandidate> v;
    v.reserve(64);
    return v;
  }();
  return list;
}

}  // namespace

void Context::set_ime_rect(float x, float y, float w, float h) {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) return;
  ime_area = Box{x, y, w, h};
}

void Context::navigate_focus() {
  input::Input& in = input;
  const auto find_node = [&](id::WidgetId id) -> std::optional<std::uint32_t> {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].id == id) return static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
  };

  // Arrow keys and requests inside focus groups. An arrow key no group
  // answers goes nowhere else; only a request falls through to the spatial
  // move below.
  focus_ring_visible = 0;
  std::uint8_t dir = in.nav_direction;
  std::optional<std::size_t> key;
  if (dir == kNoDirection) {
    for (std::size_t k = 0; k < in.key_events.size(); ++k) {
      const keys::KeyEvent& e = in.key_events[k];
      if (e.pressed != 1 || !no_modifiers(e.modifiers) || in.is_consumed(k)) continue;
      const std::uint8_t d = arrow_direction(e.key);
      if (d == kNoDirection) continue;
      dir = d;
      key = k;
      break;
    }
  }
  if (dir != kNoDirection && in.focused != 0) {
    for (FocusGroup& g : focus_groups) {
      const auto it = std::find(g.members.begin(), g.members.end(), in.focused);
      if (it == g.members.end() || !group_answers(g.axis, dir)) continue;
      const std::size_t n = g.members.size();
      const auto i = static_cast<std::size_t>(it - g.members.begin());
      const bool back = dir == input::kUp || dir == input::kLeft;
      const id::WidgetId next = g.members[back ? (i + n - 1) % n : (i + 1) % n];
      g.last_focused = next;
      if (key) {
        in.consume_key(*key);
      } else {
        in.nav_direction = kNoDirection;
      }
      in.focused = next;
      in.focus_visible = true;
      focus_ring_visible = 1;
      repaint_requested = 1;
      focused_node = find_node(next);
      if (focused_node) focus_rect_target = pixel_box(layout, *focused_node);
      break;
    }
  }

  // Directional requests across the window, kept inside the top modal layer.
  if (!nodes.empty() && in.nav_direction != kNoDirection) {
    const auto modal = top_modal_node(nodes, layout);
    in_modal.clear();
    if (modal) {
      in_modal.resize(nodes.size(), 0);
      in_modal[*modal] = 1;
      for (std::size_t i = *modal + 1; i < nodes.size(); ++i) {
        const std::uint32_t p = nodes[i].parent;
        if (p < i && in_modal[p] == 1) in_modal[i] = 1;
      }
    }
    auto& cands = candidate_scratch();
    cands.clear();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const Node& n = nodes[i];
      const Box r = pixel_box(layout, i);
      const bool inside = !modal || in_modal[i] == 1;
      cands.push_back({n.id, r[0], r[1], r[2], r[3], inside && n.focusable != 0 && (n.flags & kFlagInert) == 0,
                       n.disabled != 0});
    }
    const id::WidgetId before = in.focused;
    if (const auto choice = focus::move_focus_directionally(in, cands, focusable_ids.set())) {
      focus_ring_visible = 1;
      focus_rect_target = choice->rect;
      if (choice->id != before) {
        repaint_requested = 1;
        focused_node = find_node(choice->id);
        if (form_factor == 3) {
          for (Node& n : nodes) {
            if (before != 0 && n.id == before) n.paint_flags &= ~kTvFocusHighlight;
            if (n.id == choice->id) n.paint_flags |= kTvFocusHighlight;
          }
        }
      }
    }
  }

  // What follows from the focus, every frame. The soft keyboard is asked for
  // only on change, so a field that keeps focus sends nothing more.
  const auto hide_keyboard = [&] {
    if (keyboard_owner == 0) return;
    frame_start::PlatformRequest r;
    r.kind = frame_start::kRequestHideKeyboard;
    platform_requests.push_back(std::move(r));
    keyboard_owner = 0;
    keyboard_kind = {0, 0};
  };
  if (in.focused == 0 || !focused_node || *focused_node >= nodes.size()) {
    focus_rect_target = {};
    hide_keyboard();
    return;
  }
  const std::uint32_t fi = *focused_node;
  focus_rect_target = pixel_box(layout, fi);
  if (ime_area) {
    const Box& a = *ime_area;
    const Box scaled{a[0] * scale, a[1] * scale, a[2] * scale, a[3] * scale};
    focus_rect_target = scaled;
    if (!ime_area_sent || *ime_area_sent != scaled) {
      ime_area_sent = scaled;
      ime_area_requests.push_back({0, scaled});
    }
  }
  Node& focused = nodes[fi];
  const bool wants_keyboard = focused.disabled == 0 && focused.text_input != 0;
  bool show = false;
  if (form_factor == 3 && focused.focusable != 0) {
    if (focused.disabled == 0) focused.paint_flags |= kTvFocusHighlight;
    show = wants_keyboard;
  } else {
    show = form_factor != 0 && wants_keyboard;
  }
  if (!show) {
    hide_keyboard();
    return;
  }
  const std::array<std::uint8_t, 2> kind{focused.input_kind, focused.input_mode};
  if (keyboard_owner != focused.id || keyboard_kind != kind) {
    frame_start::PlatformRequest r;
    r.kind = frame_start::kRequestShowKeyboard;
    r.arg = kind[0];
    r.arg2 = kind[1];
    platform_requests.push_back(std::move(r));
    keyboard_owner = focused.id;
    keyboard_kind = kind;
  }
}

}  // namespace welmo_core::context
