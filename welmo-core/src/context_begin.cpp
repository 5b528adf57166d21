// The frame start: turns one frame's platform events and frame time into
// the state every widget call of the frame reads. Everything it decides
// about the pointer is decided against the previous frame's records,
// because this frame's layout does not exist yet.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <type_traits>

#include "welmo-core/context.hpp"
#include "welmo-core/focus.hpp"

namespace welmo_core::context {
namespace {

constexpr float kLongPressSeconds = 0.45f;
constexpr float kTimerCap = 10.0f;

bool finite_box(const Box& b) {
  return std::isfinite(b[0]) && std::isfinite(b[1]) && std::isfinite(b[2]) && std::isfinite(b[3]) && b[2] > 0.0f &&
         b[3] > 0.0f;
}

bool box_contains(const Box& b, float x, float y) { return b[0] <= x && x < b[0] + b[2] && b[1] <= y && y < b[1] + b[3]; }

bool is_escape(const input::InputEvent& e) {
  if (const auto* k = std::get_if<input::event::KeyPressed>(&e)) return k->key.kind == keys::kEscape;
  if (const auto* k = std::get_if<input::event::KeyPressedEx>(&e)) return k->key.kind == keys::kEscape;
  return false;
}

// The event this Context handles for a received one: a wrapper for this
// viewport is unwrapped (nested ones too), one for another viewport is none.
const input::InputEvent* own_event(const input::InputEvent& e, std::uint64_t viewport_id) {
  const input::InputEvent* cur = &e;
  while (const auto* w = std::get_if<std::shared_ptr<const input::event::ForViewport>>(cur)) {
    if (!*w || (*w)->viewport != viewport_id) return nullptr;
    cur = &(*w)->inner;
  }
  return cur;
}

void append_paths(std::vector<std::string>& out, const std::vector<std::string>& paths) {
  out.insert(out.end(), paths.begin(), paths.end());
}

}  // namespace

void Context::reset_pan() {
  // A pan that locked the pointer gives the lock back before it is forgotten;
  // otherwise nothing would release it once the state is cleared.
  if (pan_lock_requested != 0) platform_requests.push_back(frame_start::PlatformRequest::make(frame_start::kRequestPointerLock, 0));
  pan_id = 0;
  pan_active = 0;
  pan_lock_requested = 0;
  pan_origin.reset();
  pan_axes = {};
  pan_smoothed = {};
  pan_speed = {};
  pan_direction = {};
  pan_fast = 0;
  pan_fast_timer = 0.0f;
  pan_indicator = pan::kIndicatorAll;
  pan_indicator_size = {26.0f, 26.0f};
}

void Context::begin_frame(std::span<const input::InputEvent> events, float dt) {
  input::Input& in = input;

  // Frame start: this frame's lists, emptied with their capacity kept.
  frame_start = std::chrono::steady_clock::now();
  repaint_requested = 0;
  cancelled_drag_source = 0;
  focus_groups.clear();
  focus_group_open.reset();
  dropped_files.clear();
  clear_scope_stacks();
  if (shortcuts.capacity() < 32) shortcuts.reserve(32);
  shortcuts.clear();
  file_drop_pos.reset();
  meshes.clear();
  base_mesh_count = 0;
  overlay_start = 0;
  ime_area.reset();

  // Frame time.
  const float t = std::isfinite(dt) ? std::clamp(dt, 0.0f, 1.0f) : 0.0f;
  if (t > 0.0f) {
    elapsed += static_cast<double>(t);
    last_dt = t;
    if (chord_state.pending) {
      chord_state.countdown -= t;
      if (chord_state.countdown <= 0.0f) chord_state.drop();
    }
  }
  const bool step_time = t > 0.00001f;

  state_map.frame = frame_counter;

  // Input rotation: previous-frame copies, per-frame fields cleared.
  in.prev_pointer_pos = in.pointer_pos;
  in.prev_pointer_valid = in.pointer_valid;
  in.prev_hovered = in.hovered;
  in.prev_active = in.active;
  in.prev_focused = in.focused;
  in.scroll_delta_x = 0;
  in.scroll_delta_y = 0;
  in.drag_delta = {};
  in.raw_motion = {};
  in.button_pressed = {};
  in.button_released = {};
  in.zoom = 1.0f;
  in.rotation = 0.0f;
  in.multi_touch_pan = {};
  in.nav_direction = input::kNoDirection;
  in.tab_steps = 0;
  in.activate = false;
  in.key_events.clear();
  in.key_records.clear();
  in.consumed_mask = 0;
  in.consumed_more.clear();
  in.chars.clear();
  in.committed_text.clear();
  in.prev_pad_buttons = in.pad_buttons;
  in.pen_buttons_pressed = 0;
  in.pen_buttons_released = 0;
  in.pen_eraser_started = false;
  in.scroll_phase = 4;
  in.scroll_source = 4;
  in.scroll_flag = false;
  in.had_events = false;
  if (step_time) in.dt = std::min(0.25f, std::max(1.0f / 240.0f, t));
  in.form_factor = form_factor;
  in.viewport = viewport_id;

  // Events, in arrival order.
  for (const input::InputEvent& e : events) {
    in.apply_event(e);
    const input::InputEvent* own = own_event(e, viewport_id);
    if (own == nullptr) continue;
    if (is_escape(*own)) {
      chord_state.drop();
      cancel_drag();
      continue;
    }
    std::visit(
        [&](const auto& ev) {
          using T = std::decay_t<decltype(ev)>;
          namespace E = input::event;
          if constexpr (std::is_same_v<T, E::Resized>) {
            float w = std::isfinite(ev.width) ? ev.width : viewport[0];
            float h = std::isfinite(ev.height) ? ev.height : viewport[1];
            if (const float r = std::max(w, 1.0f); !std::isnan(r)) w = r;
            if (const float r = std::max(h, 1.0f); !std::isnan(r)) h = r;
            viewport = {w, h};
            if (std::isfinite(ev.scale)) scale = std::max(ev.scale, 0.25f);
            damage.force_full = true;
          } else if constexpr (std::is_same_v<T, E::FocusLost>) {
            chord_state.drop();
            cancel_drag();
            reset_pan();
            hovered_files.clear();
            file_hover_pos.reset();
          } else if constexpr (std::is_same_v<T, E::FilesHovered>) {
            hovered_files = ev.files;
          } else if constexpr (std::is_same_v<T, E::FilesDropped>) {
            hovered_files.clear();
            file_hover_pos.reset();
            append_paths(dropped_files, ev.files);
          } else if constexpr (std::is_same_v<T, E::FileHoverAt>) {
            if (std::isfinite(ev.x) && std::isfinite(ev.y)) file_hover_pos = input::Vec2{ev.x, ev.y};
            hovered_files = ev.files;
          } else if constexpr (std::is_same_v<T, E::FileDropAt>) {
            if (std::isfinite(ev.x) && std::isfinite(ev.y)) file_drop_pos = input::Vec2{ev.x, ev.y};
            hovered_files.clear();
            file_hover_pos.reset();
            append_paths(dropped_files, ev.files);
          } else if constexpr (std::is_same_v<T, E::SafeAreaInsets>) {
            const std::array<float, 4> v{ev.top, ev.right, ev.bottom, ev.left};
            bool differs = false;
            for (std::size_t i = 0; i < 4; ++i) differs = differs || !(v[i] == safe_insets[i]);
            if (differs) {
              safe_insets = v;
              damage.force_full = true;
            }
          } else if constexpr (std::is_same_v<T, E::FormFactorChanged>) {
            if (ev.form_factor != form_factor) {
              form_factor = ev.form_factor;
              damage.force_full = true;
            }
          }
        },
        *own);
  }

  // Pan bookkeeping: a pan lasts while its button stays held.
  {
    const bool held = in.button_down[1] || in.button_down[2];
    const bool fresh = in.button_pressed[1] || in.button_pressed[2];
    const bool released = in.button_released[1] || in.button_released[2];
    if (!held && pan_lock_requested != 0) {
      platform_requests.push_back(frame_start::PlatformRequest::make(frame_start::kRequestPointerLock, 0));
      pan_lock_requested = 0;
    }
    const std::optional<input::Vec2> here = in.pointer_valid ? std::optional<input::Vec2>(in.pointer_pos) : std::nullopt;
    if (fresh) {
      reset_pan();
      pan_origin = here;
    } else if (!held && !released) {
      reset_pan();
    }
    in.pan_dragging = pan_active != 0;
  }

  // Pointer velocity, px/s.
  if (step_time) {
    if (in.pointer_valid && in.prev_pointer_valid) {
      const float a = std::clamp(1.0f - std::exp(-24.0f * t), 0.0f, 1.0f);
      const float inv = 1.0f / std::max(t, 0.0001f);
      const input::Vec2 v{(in.pointer_pos.x - in.prev_pointer_pos.x) * inv, (in.pointer_pos.y - in.prev_pointer_pos.y) * inv};
      in.pointer_velocity = {a * v.x + (1.0f - a) * in.pointer_velocity.x, a * v.y + (1.0f - a) * in.pointer_velocity.y};
      const float sq = in.pointer_velocity.x * in.pointer_velocity.x + in.pointer_velocity.y * in.pointer_velocity.y;
      if (v.x == 0.0f && v.y == 0.0f && sq < 1.0f) in.pointer_velocity = {};
    } else {
      in.pointer_velocity = {};
    }
  }

  // Timers and the long press of a touch held still.
  if (t > 0.0f) {
    in.time_since_press = std::min(in.time_since_press + t, kTimerCap);
    in.time_since_tap = std::min(in.time_since_tap + t, kTimerCap);
    const bool touch_down = in.primary_touch.has_value() && in.button_down[0];
    const bool gesture = in.touch_count >= 2;
    if (touch_down && !gesture && !in.long_press_fired && !in.active_dragging) {
      in.long_press_timer += t;
      if (in.long_press_timer >= kLongPressSeconds) {
        // Counts as a secondary click: the widget under the finger opens its
        // context menu, and the primary press is taken back.
        in.button_released[1] = true;
        in.long_press_fired = true;
        in.button_down[0] = false;
        in.active = 0;
        in.active_dragging = false;
        in.active_button = input::kNoButton;
      } else {
        repaint_requested = 1;
      }
    }
  }

  in.caret_phase = std::fmod(in.caret_phase + t, 1.0f);

  // Animations.
  springs.frame = frame_counter;
  springs_animating = springs.step_all(t) ? 1 : 0;
  ripples_animating = ripples.update(t) ? 1 : 0;

  // Modal scope: the topmost modal layer of the previous frame and what
  // lies inside it.
  const std::optional<std::uint64_t> top = top_modal_record();
  in_modal.clear();
  if (top) {
    in_modal.resize(prev_rects.size(), 0);
    in_modal[*top] = 1;
    for (std::size_t i = 0; i < prev_rects.size(); ++i) {
      const std::uint32_t p = prev_rects[i].parent;
      if (p < i && in_modal[p] == 1) in_modal[i] = 1;
    }
  }

  // Modal focus: remember the focus a modal covered and give it back when
  // the modal closes.
  const id::WidgetId m = top ? prev_rects[*top].id : 0;
  const auto valid_target = [&](id::WidgetId id) {
    if (id == 0) return false;
    const auto pos = prev_index.get(id);
    if (!pos || *pos >= prev_rects.size()) return false;
    const NodeRect& r = prev_rects[*pos];
    if (r.interactive == 0 || r.disabled != 0 || r.focusable() == 0) return false;
    if (m != 0 && (r.inert != 0 || *pos >= in_modal.size() || in_modal[*pos] != 1)) return false;
    return true;
  };
  const auto not_inert = [&](id::WidgetId id) {
    const NodeRect* r = prev_rect_of(id);
    return r != nullptr && r->inert == 0;
  };
  bool focus_into_modal = false;
  const id::WidgetId saved = in.focused;
  if (m != 0 && m != modal_id) {
    const auto it = std::find_if(focus_return.begin(), focus_return.end(),
                                 [&](const FocusReturn& f) { return f.modal_id == m; });
    if (it != focus_return.end()) {
      const auto next = it + 1;
      const id::WidgetId restore = next != focus_return.end() ? next->saved_focus : 0;
      focus_return.erase(next, focus_return.end());
      if (valid_target(restore)) in.focused = restore;
    } else {
      focus_return.push_back({m, saved});
      focus_into_modal = true;
    }
  } else if (m == 0 && modal_id != 0) {
    const id::WidgetId restore = focus_return.empty() ? 0 : focus_return.front().saved_focus;
    focus_return.clear();
    if (valid_target(restore) && not_inert(restore)) {
      in.focused = restore;
    } else if (!(valid_target(in.focused) && not_inert(in.focused))) {
      in.focused = 0;
    }
  }
  modal_id = m;

  // Paint and hit-test order. Rebuilt every frame: an order left sorted by a
  // layered frame would misorder the records of a later flat frame of the
  // same size.
  order.resize(prev_rects.size());
  std::iota(order.begin(), order.end(), std::uint64_t{0});
  if (layers_used != 0) focus::stacking_sort(order, prev_rects);

  // Hover, press and Tab.
  focus::resolve_pointer_focus(in, order, prev_rects, prev_focus_groups, m != 0, in_modal);

  if (focus_into_modal) {
    const auto pos = prev_index.get(in.focused);
    const bool inside = in.focused != 0 && pos && *pos < in_modal.size() && in_modal[*pos] == 1;
    if (!inside) {
      for (const std::uint64_t i : order) {
        const NodeRect& r = prev_rects[i];
        if (in_modal[i] == 1 && r.interactive != 0 && r.disabled == 0 && r.focusable() != 0 && r.inert == 0) {
          in.focused = r.id;
          break;
        }
      }
    }
  }

  {
    const NodeRect* a = in.active != 0 ? prev_rect_of(in.active) : nullptr;
    in.active_dragging = a != nullptr && a->drag_capture != 0;
  }
  // A press or a drag under way: the UI memory waits for its end, so a
  // divider or a column being dragged is not written at every step. The
  // runner adds a window resize.
  interaction_in_progress =
      std::any_of(in.button_down.begin(), in.button_down.end(), [](bool down) { return down; }) ||
              in.active_dragging || in.pan_dragging || in.touch_dragging
          ? 1
          : 0;

  if (in.tab_steps != 0 && in.focused != 0) {
    if (const NodeRect* r = prev_rect_of(in.focused)) focus_rect_target = r->rect;
    focus_ring_visible = 1;
  }

  // Raise on press: a press inside a floating window or popup brings it to
  // the front.
  if (in.button_pressed[0] || in.button_pressed[1] || in.button_pressed[2]) {
    const float px = in.pointer_pos.x * in.scale, py = in.pointer_pos.y * in.scale;
    for (std::size_t k = order.size(); k-- > 0;) {
      const std::uint64_t i = order[k];
      const NodeRect& r = prev_rects[i];
      if (r.inert != 0 || !finite_box(r.visible_rect) || !box_contains(r.visible_rect, px, py)) continue;
      const std::uint8_t mode = r.layer_mode();
      if (mode == kWindowLayer || mode == kPopupLayer) {
        if (r.interactive != 0 && r.disabled != 0) continue;
        std::uint64_t cur = i;
        id::WidgetId chosen = r.id;
        while (true) {
          chosen = prev_rects[cur].id;
          if (layer_index.get(chosen)) break;
          const std::uint32_t p = prev_rects[cur].parent;
          if (p >= cur || prev_rects[p].layer_mode() != mode) break;
          cur = p;
        }
        bring_to_front(chosen);
        break;
      }
      if (r.interactive == 0) continue;
      if (r.disabled != 0 && k != 0) continue;
      break;
    }
  }

  // Cursor of the frame.
  prev_cursor = cursor;
  {
    const bool any_held = std::any_of(in.button_down.begin(), in.button_down.end(), [](bool b) { return b; });
    const id::WidgetId ref = any_held ? in.active : in.hovered;
    if (pan_active != 0 && (in.button_down[1] || in.button_down[2])) {
      cursor = pan::kCursorHidden;
    } else if (const NodeRect* r = ref != 0 ? prev_rect_of(ref) : nullptr) {
      cursor = r->interaction[0];
    } else {
      cursor = 0;
    }
  }

  // Node building starts over, with the root node on the parent stack.
  pure_yes_ = nullptr;  // a sizer's answer holds for one frame
  layout.clear();
  nodes.clear();
  node_styles.clear();
  display_list.clear();
  recorded_cmds.clear();
  extra_ranges.clear();
  id_stack.reset_to_root();
  parent_stack.clear();
  focusable_ids.clear();
  focused_node.reset();
  layers_used = 0;
  clips_used = 0;

  LayoutStyle root_style;
  root_style.width = welmo_layout::style::SizeSpec::fill(1.0f);
  root_style.height = welmo_layout::style::SizeSpec::fill(1.0f);
  const std::uint32_t root =
      create_node(id::kRootSeed, WidgetKind::Root, {}, root_style, 0.0f, 0.0f, TextMetrics{}, 0, 0, 0, kInFlow);
  parent_stack.push_back(root);
}

void Context::cancel_drag() {
  if (!drag_payload && !drag_offer) return;
  cancelled_drag_source = drag_offer ? drag_offer->source_id : drag_source_id;
  drag_payload.reset();
  drag_offer.reset();
  drag_source_id = 0;
}

}  // namespace welmo_core::context
