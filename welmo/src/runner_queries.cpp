// What the platform asks the runner after a frame, and the actions of
// assistive technology, carried out as the input a user would have given.

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "oslayer/numeric.hpp"
#include "welmo-platform/a11y.hpp"
#include "welmo/runner.hpp"

namespace welmo::runner {

namespace {

using oslayer::numeric::sat_round;
namespace ev = welmo_core::input::event;
namespace act = welmo_platform::window_handler::a11y_action;

constexpr double kValueEpsilon = 0.000001;
constexpr std::uint8_t kPrimary = 0;

bool finite_box(const welmo_core::context::Box& b) {
  return std::ranges::all_of(b, [](float v) { return std::isfinite(v); });
}

}  // namespace

void Runner::perform_a11y_action(std::uint64_t id, A11yAction action) {
  const welmo_core::context::NodeRect* node = ctx_.prev_rect_of(id);
  // Synthetic pointer events are logical pixels: the viewport box, not the
  // device-pixel rectangle.
  std::optional<welmo_core::context::Box> box;
  if (node != nullptr) box = node->viewport_box;
  const auto centre = [&] {
    return std::array<float, 2>{(*box)[0] + (*box)[2] / 2.0f, (*box)[1] + (*box)[3] / 2.0f};
  };
  const auto click = [&](float x, float y) {
    queue_.push_back(ev::PointerPressed{1, kPrimary, x, y});
    queue_.push_back(ev::PointerReleased{kPrimary, x, y});
  };
  const auto press = [&](std::uint8_t kind, welmo_core::keys::Modifiers mods = {}) {
    queue_.push_back(ev::KeyPressed{welmo_core::keys::Key{kind, 0, 0}, mods});
  };

  std::visit(
      [&](auto& a) {
        using A = std::remove_cvref_t<decltype(a)>;
        if constexpr (std::is_same_v<A, act::Focus>) {
          ctx_.input.focused = id;
        } else if constexpr (std::is_same_v<A, act::SetValue>) {
          ctx_.input.focused = id;
          // Select everything, then the committed text replaces it.
          press(welmo_core::keys::kLetterA, {.ctrl = 1});
          queue_.push_back(ev::TextCommitted{std::move(a.text)});
        } else if constexpr (std::is_same_v<A, act::SetRangeValue>) {
          ctx_.input.focused = id;
          ctx_.a11y_values(a11y_scratch_);
          const auto record = std::ranges::find(a11y_scratch_, id, &welmo_core::accessibility::A11yNode::id);
          if (record == a11y_scratch_.end()) return;
          const welmo_core::accessibility::AccessValues values = welmo_core::accessibility::decode_access_values(record->value_block);
          const bool usable_box = box && finite_box(*box) && (*box)[2] > 0.0f && (*box)[3] > 0.0f;
          if (values.minimum && values.maximum && usable_box && *values.maximum > *values.minimum) {
            // A click where the value lies on the track.
            const double f = std::clamp((a.value - *values.minimum) / (*values.maximum - *values.minimum), 0.0, 1.0);
            click(static_cast<float>((*box)[0] + (*box)[2] * f), (*box)[1] + (*box)[3] / 2.0f);
          } else if (values.value && std::fabs(a.value - *values.value) > kValueEpsilon) {
            // One step towards the value.
            press(*values.value < a.value ? welmo_core::keys::kRight : welmo_core::keys::kLeft);
          }
        } else if constexpr (std::is_same_v<A, act::ScrollBy>) {
          if (!box) return;
          const auto [x, y] = centre();
          queue_.push_back(ev::Scroll{x, y, sat_round<std::int64_t>(static_cast<double>(a.dx) * 64.0),
                                      sat_round<std::int64_t>(static_cast<double>(a.dy) * 64.0)});
        } else {
          // Invoke, Toggle and Select: a click on the widget, or Enter when it
          // was not on screen last frame.
          ctx_.input.focused = id;
          if (box) {
            const auto [x, y] = centre();
            click(x, y);
          } else {
            press(welmo_core::keys::kEnter);
          }
        }
      },
      action);

  ctx_.wants_another_frame = 1;
  request_repaint();
  ctx_.damage.force_full = true;
}

CursorIcon Runner::cursor_icon() {
  if (app_)
    if (const auto icon = app_->cursor_override()) return *icon;
  if (ctx_.pointer_hidden()) return CursorIcon::Hidden;
  if (ctx_.drag_payload) return CursorIcon::Grabbing;
  return measurer::map_cursor_icon(ctx_.cursor);
}

CursorIcon Runner::cursor_icon(std::uint64_t) { return cursor_icon(); }

std::optional<std::array<std::int32_t, 2>> Runner::ime_position() {
  if (app_)
    if (const auto p = app_->ime_point_override()) return p;
  if (!ctx_.ime_area) return std::nullopt;
  const auto& r = *ctx_.ime_area;
  return std::array<std::int32_t, 2>{sat_round<std::int32_t>(r[0] * ctx_.scale),
                                     sat_round<std::int32_t>(r[1] * ctx_.scale)};
}

std::optional<std::array<float, 4>> Runner::ime_area() {
  if (app_)
    if (const auto a = app_->ime_area_override()) return a;
  const float s = std::max(scale_, 0.5f);
  if (ctx_.ime_area) {
    const auto& r = *ctx_.ime_area;
    const float k = ctx_.scale / s;
    return std::array<float, 4>{r[0] * k, r[1] * k, r[2] * k, r[3] * k};
  }
  if (app_)
    if (const auto p = app_->ime_point_override())
      return std::array<float, 4>{static_cast<float>((*p)[0]) / s, static_cast<float>((*p)[1]) / s, 1.0f, 18.0f};
  return std::nullopt;
}

std::optional<std::array<float, 4>> Runner::ime_area_viewport(std::uint64_t) { return ime_area(); }

welmo_platform::a11y::SharedSnapshot Runner::accessibility_snapshot() {
  return std::make_shared<const welmo_platform::a11y::A11ySnapshot>(
      welmo_platform::a11y::a11y_snapshot(options_.title, ctx_));
}

std::optional<std::uint64_t> Runner::a11y_focus() {
  if (ctx_.input.focused == 0) return std::nullopt;
  return ctx_.input.focused;
}

void Runner::after_frame(std::vector<welmo_core::frame_start::PlatformRequest>& out) {
  std::ranges::move(ctx_.platform_requests, std::back_inserter(out));
  ctx_.platform_requests.clear();  // keeps the storage
}

void Runner::take_window_commands(std::vector<welmo_core::frame_start::WindowCommand>& out) {
  apply_window_commands(ctx_.window_commands);
  std::ranges::move(ctx_.window_commands, std::back_inserter(out));
  ctx_.window_commands.clear();
}

}  // namespace welmo::runner
