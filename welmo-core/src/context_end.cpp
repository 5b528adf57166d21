// Closing a frame: everything that needs the whole tree. The order matters:
// clips need the solved layout, focus needs this frame's rectangles, damage
// needs relocated commands, the previous-frame table needs clips and damage,
// and per-frame memory is recycled last so this frame's texts stay readable
// through the next one.

#include <chrono>
#include <utility>

#include "oslayer/numeric.hpp"
#include "welmo-core/context.hpp"

namespace welmo_core::frame_end {

SurfaceSize surface_size(float width, float height, float scale) noexcept {
  // In double, so the product rounds at the true half-pixel boundary.
  const auto side = [](double v) {
    const auto s = oslayer::numeric::sat_round<std::uint32_t>(v);
    return s < 1 ? std::uint32_t{1} : s;
  };
  return {side(static_cast<double>(width) * scale), side(static_cast<double>(height) * scale)};
}

}  // namespace welmo_core::frame_end

namespace welmo_core::context {
namespace {

constexpr std::uint64_t kCleanupPeriod = 120;
constexpr std::uint64_t kRetainedMaxAge = 600;

std::uint64_t micros_since(std::chrono::steady_clock::time_point t0) {
  const auto d = std::chrono::steady_clock::now() - t0;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  return us > 0 ? static_cast<std::uint64_t>(us) : 0;
}

}  // namespace

void Context::end_frame(welmo_layout::text_sizer::TextEngine* engine) {
  // 1. Scopes left open by widget code end with the frame.
  if (parent_stack.size() > 1) parent_stack.resize(1);
  clear_scope_stacks();

  // 2. Layout.
  const auto layout_start = std::chrono::steady_clock::now();
  if (engine != nullptr) {
    layout.compute_layout(viewport[0], viewport[1], scale, engine);
  } else {
    layout.compute_layout(viewport[0], viewport[1], scale);
  }
  stats.layout_us = micros_since(layout_start);

  // 3. Surface and clips.
  surface = frame_end::surface_size(viewport[0], viewport[1], scale);
  const std::uint32_t pw = surface.width, ph = surface.height;
  compute_clips(pw, ph);

  // 4-6. Focus, relocation and damage items, damage and the paint pass.
  navigate_focus();
  ending_frame_ = true;
  prev_checked_ = false;
  relocate_commands(pw, ph);
  const bool busy = submit_damage(engine, pw, ph);

  // 7. What the next frame's widgets see.
  rebuild_prev_frame();
  ending_frame_ = false;
  prev_checked_ = false;

  // 8. This frame's focus groups become the previous ones, storage kept.
  for (FocusGroup& g : prev_focus_groups) g.members.clear();
  prev_focus_groups.clear();
  std::swap(focus_groups, prev_focus_groups);
  focus_group_open.reset();

  // 9. The active widget stays active only while its button is held.
  input::Input& in = input;
  bool held = false;
  switch (in.active_button) {
    case 0: held = in.button_down[0] && !in.button_released[0]; break;
    case 1: held = in.button_down[1] && !in.button_released[1]; break;
    case 2: held = in.button_down[2] && !in.button_released[2]; break;
    default: held = in.button_down[0] || in.button_down[1] || in.button_down[2]; break;
  }
  if (!held) {
    in.active = 0;
    in.active_dragging = false;
    in.active_button = input::kNoButton;
  }

  // 10. A drag cannot outlive the pointer.
  if (!in.pointer_valid) in.touch_dragging = false;

  // 11. Retained state nobody used for a while.
  frame_counter += 1;
  pure_yes_ = nullptr;  // asked in the frame that ends
  if (frame_counter % kCleanupPeriod == 0) {
    springs.gc(frame_counter, kRetainedMaxAge);
    state_map.collect(state_map.frame, kRetainedMaxAge);
    prune_layers();
    scroll_state::sweep_scroll_states(scroll_states, prev_index, frame_counter);
  }

  // 12. Statistics.
  stats.nodes = nodes.size();
  stats.draw_cmds = display_list.size();
  stats.arena_bytes = arenas.arena().used_bytes();
  stats.animation_pending = (busy || springs_animating != 0 || springs.first_active() != nullptr) ? 1 : 0;
  stats.damage_rects = damage.rects.size();
  stats.prev_records = prev_rects.size();
  stats.springs = springs.anims.size();
  stats.state_entries = state_map.len();
  stats.state_pruned = state_map.evicted_total();
  stats.dirty_nodes = damage.changed_items;
  stats.mesh_batches = meshes.meshes.size();
  stats.mesh_vertices = meshes.mesh_vertices.size();
  stats.ripples_active = 0;
  for (const ripple::RippleSlot& slot : ripples.slots) stats.ripples_active += slot.active;
  stats.frame_us = micros_since(frame_start);

  // 13. The arena of two frames ago becomes current and is reclaimed.
  arenas.flip();
}

}  // namespace welmo_core::context
