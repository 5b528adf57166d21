#pragma once
// The search field (a filter box that clears on Escape and reports when
// typing settles) and the password field (masked, with a reveal button and
// optional strength meter, rule checklist and error outline).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/text_input_state.hpp"

namespace welmo_widgets::entry_fields {

// ---- search field ----

inline constexpr float kDefaultSettleDelay = 0.25f;
inline constexpr std::uint8_t kSearchIcon = 4;
inline constexpr std::uint8_t kClearIcon = 2;
inline constexpr std::uint32_t kSuggestionChannel = 4;
inline constexpr std::uint64_t kSearchStateKey = 0x5EA7C4F1E1D0u;

struct SearchFieldOptions {
  std::span<const std::string> suggestions;
  float settle_delay = kDefaultSettleDelay;
  bool disabled = false;
};

// Kept in the Context's state map under the inner field's id.
struct SearchFieldState {
  bool busy = false;
  double busy_start = 0.0;
  std::int16_t highlighted = -1;
  bool list_open = false;
  bool dismissed = false;

  [[nodiscard]] static constexpr SearchFieldState defaults() noexcept { return {}; }
};

struct SearchFieldResult {
  bool changed = false;
  bool submitted = false;
  bool settled = false;
  bool cleared = false;
};

[[nodiscard]] SearchFieldResult search_field_body(welmo_core::context::Context& ctx,
                                                  const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                                                  text_input_state::TextInputState& state, std::uint32_t width_kind,
                                                  float width_value, const SearchFieldOptions& options,
                                                  welmo_layout::text_sizer::TextSizer& measurer);

// Whether the text changed (typed or cleared) this frame.
[[nodiscard]] bool search_field(welmo_core::context::Context& ctx, text_input_state::TextInputState& state,
                                std::string_view id, const welmo_theme::tokens::ThemeTokens& theme,
                                std::uint32_t width_kind, float width_value, welmo_layout::text_sizer::TextSizer& measurer);

// ---- password field ----

inline constexpr std::uint8_t kRevealIcon = 26;
inline constexpr std::uint8_t kHideIcon = 27;
inline constexpr std::string_view kShowPasswordText = "Show password";
inline constexpr std::string_view kHidePasswordText = "Hide password";
inline constexpr std::uint32_t kShakeChannel = 3;
inline constexpr std::uint32_t kRevealChannel = 4;
inline constexpr std::uint32_t kMeterChannel = 5;
inline constexpr std::uint64_t kPasswordErrorKey = 0x9A55E7707u;
inline constexpr std::uint64_t kCapsLockKey = 0xCA95100Cu;
inline constexpr std::string_view kCapsHintText = "CAPS";

struct PasswordFieldFlags {
  static constexpr std::uint32_t kMeter = 0x1;
  static constexpr std::uint32_t kCapsLockHint = 0x100;
  static constexpr std::uint32_t kDisabled = 0x10000;
  static constexpr std::uint32_t kError = 0x1000000;
};

// The strength level 0.25, 0.5, 0.75 or 1.0 of a non-empty password (0 for
// an empty one), from its length and the classes it mixes.
[[nodiscard]] float password_strength(std::string_view password) noexcept;

[[nodiscard]] welmo_core::context::Response password_field_body(welmo_core::context::Response& out, welmo_core::context::Context& ctx,
                                                       const welmo_theme::tokens::ThemeTokens& theme,
                                                       std::string_view id, text_input_state::TextInputState& state,
                                                       bool& revealed, std::uint32_t width_kind, float width_value,
                                                       std::uint32_t flags, welmo_layout::text_sizer::TextSizer& measurer);

// Masking and the reveal button only.
[[nodiscard]] welmo_core::context::Response password_field(welmo_core::context::Response& out, welmo_core::context::Context& ctx,
                                                  const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                                                  text_input_state::TextInputState& state, bool& revealed,
                                                  std::uint32_t width_kind, float width_value,
                                                  welmo_layout::text_sizer::TextSizer& measurer);

}  // namespace welmo_widgets::entry_fields
