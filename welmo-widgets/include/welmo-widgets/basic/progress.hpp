#pragma once
// The progress bar: a rounded track whose fill eases towards the value,
// with an optional buffered second value, segments, an indeterminate mode,
// a shimmer while in progress, a glow on reaching 100 % and a value text.

#include <cstdint>
#include <optional>
#include <string_view>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/basic/text_drawer.hpp"

namespace welmo_widgets::basic {

// The fill colour: 0 muted ink, 1-4 the status tones' dots, 5 the accent;
// anything else draws as the accent.
enum class ProgressTone : std::uint8_t { Muted = 0, Success = 1, Warning = 2, Error = 3, Info = 4, Accent = 5 };

struct ProgressOptions {
  std::optional<float> secondary;      // 0..1 drawn faintly behind the fill
  std::optional<std::string_view> label;  // shown instead of the percentage
  float height = 5.0f;                 // below 4 counts as 4
  std::uint16_t segments = 0;          // 0 or 1 continuous; 2..64 separate segments
  bool indeterminate = false;
  bool show_value = false;
  ProgressTone tone = ProgressTone::Accent;

  [[nodiscard]] static ProgressOptions defaults() noexcept { return {}; }
};

inline constexpr std::uint64_t kProgressTargetKey = 0x9206d0ae;
inline constexpr std::uint16_t kMaxProgressSegments = 64;

[[nodiscard]] std::uint32_t progress_tone_colour(const welmo_theme::tokens::ThemeTokens& theme,
                                                 ProgressTone tone) noexcept;

// The id text names the node and is never drawn; without a drawer no value
// text is drawn.
void progress_bar(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                  float fraction, const ProgressOptions& options, welmo_layout::text_sizer::TextSizer& measurer,
                  const TextDrawer* drawer = nullptr);

}  // namespace welmo_widgets::basic
