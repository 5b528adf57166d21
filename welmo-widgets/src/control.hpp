#pragma once
// What the checkbox-like controls (checkbox, toggle switch) and the button
// derive the same way from the Context each call.

#include "welmo-core/context.hpp"
#include "welmo-core/keys.hpp"

namespace welmo_widgets::basic::control {

inline constexpr std::uint8_t kSelectKey = 19;
inline constexpr std::uint8_t kCursorDefault = 0;
inline constexpr std::uint8_t kCursorPointer = 1;
inline constexpr std::uint8_t kCursorNotAllowed = 5;

// The innermost enabled scope says disabled (an empty stack is enabled).
[[nodiscard]] inline bool scope_disabled(const welmo_core::Context& ctx) noexcept {
  return !ctx.enabled_stack.empty() && ctx.enabled_stack.back() == 0;
}
[[nodiscard]] inline bool scope_inert(const welmo_core::Context& ctx) noexcept {
  return !ctx.inert_stack.empty() && ctx.inert_stack.back() != 0;
}
[[nodiscard]] inline bool root_rtl(const welmo_core::Context& ctx) noexcept {
  return ctx.layout.node_count() > 0 && !ctx.layout.styles.empty() && ctx.layout.styles[0].rtl != 0;
}
[[nodiscard]] inline bool touch_form(const welmo_core::Context& ctx) noexcept {
  return ctx.form_factor == 1 || ctx.form_factor == 2;
}

// A press (auto-repeat included) of Space, Enter, keypad Enter or Select
// carrying the current modifier bytes: Shift+Space activates as well as
// Space, which the Context's own activation does not report.
[[nodiscard]] inline bool activation_key(const welmo_core::Context& ctx) noexcept {
  const auto& in = ctx.input;
  return in.key_pressed(welmo_core::keys::kSpace, in.modifiers) ||
         in.key_pressed(welmo_core::keys::kEnter, in.modifiers) || in.key_pressed(kSelectKey, in.modifiers);
}

}  // namespace welmo_widgets::basic::control
