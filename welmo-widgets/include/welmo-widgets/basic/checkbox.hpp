#pragma once
// The checkbox and the toggle switch: a label beside a small control bound
// to the caller's bool. Both flip on a click or on Space, Enter, keypad
// Enter or Select while focused (with whatever modifiers are held), draw
// dimmed and take no input when disabled, and draw normally but keep their
// value in an inert scope.

#include <cstdint>
#include <string_view>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace welmo_widgets::basic {

// Travels packed in 64 bits: byte 0 disabled, 1 invalid, 2 trailing_control,
// 3 glass_lens, 4 size.
struct CheckboxOptions {
  bool disabled = false;
  bool invalid = false;           // crimson rim; shakes when set and on every activation
  bool trailing_control = false;  // the box after the label
  bool glass_lens = false;        // a liquid-glass lens over the box where the theme allows it
  std::uint8_t size = 2;          // 0..3

  [[nodiscard]] static CheckboxOptions defaults() noexcept { return {}; }
  [[nodiscard]] std::uint64_t packed() const noexcept;
  [[nodiscard]] static CheckboxOptions from_packed(std::uint64_t bits) noexcept;
};

// The retained `invalid` flag of the previous call (state map, widget id).
inline constexpr std::uint64_t kCheckboxInvalidKey = 0xC4EC1A71;

welmo_core::context::Response checkbox(welmo_core::context::Response& out, welmo_core::context::Context& ctx,
                              const welmo_theme::tokens::ThemeTokens& theme, std::string_view label, bool& value,
                              CheckboxOptions options, welmo_layout::text_sizer::TextSizer& measurer);

// Packed in 32 bits: byte 0 disabled, 1 trailing_control, 2 track_icons, 3 size.
struct SwitchOptions {
  bool disabled = false;
  bool trailing_control = false;
  bool track_icons = false;  // a check mark and a cross inside the track
  std::uint8_t size = 2;

  [[nodiscard]] static SwitchOptions defaults() noexcept { return {}; }
  [[nodiscard]] std::uint32_t packed() const noexcept;
  [[nodiscard]] static SwitchOptions from_packed(std::uint32_t bits) noexcept;
};

// The switch's drag record (state map, widget id).
struct SwitchDragState {
  float last_progress = 0;
  float drag_start_x = 0;
  float last_pointer_x = 0;
  float pointer_velocity = 0;  // smoothed, logical units per second
  std::uint8_t has_last_progress = 0;
  std::uint8_t dragging = 0;
  std::uint8_t flipped_by_drag = 0;
};
inline constexpr std::uint64_t kSwitchDragKey = 0x70676C65;
// A drag flips once it covers this share of the track width; a release
// faster than kSwitchFlickSpeed flips towards its direction.
inline constexpr float kSwitchDragShare = 0.35f;
inline constexpr float kSwitchFlickSpeed = 260.0f;

// The switch also flips when its knob is dragged across the threshold
// (while held) or flicked; `activated` is set whenever the value flipped.
welmo_core::context::Response toggle_switch(welmo_core::context::Response& out, welmo_core::context::Context& ctx,
                                   const welmo_theme::tokens::ThemeTokens& theme, std::string_view label,
                                   bool& value, SwitchOptions options, welmo_layout::text_sizer::TextSizer& measurer);

}  // namespace welmo_widgets::basic
