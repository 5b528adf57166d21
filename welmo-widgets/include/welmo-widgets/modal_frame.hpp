#pragma once
// The one modal dialog card: scrim, card sliding and fading in, optional
// header with a drag handle and a close control, closing by Escape, by a
// press outside or by the close control, focus kept inside while open. The
// caller owns the open flag and calls the frame every frame, also while it
// fades out. The confirmation dialog is this frame with a fixed body.

#include <cstdint>
#include <string_view>
#include <utility>

#include "welmo-arena/hash.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/overlays.hpp"

namespace welmo_widgets::overlays {

// Retained per modal (state map, modal id). A hidden modal stores the
// defaults, so its next opening starts where it was never dragged.
struct ModalFrameState {
  float offset_x = 0.0f;
  float offset_y = 0.0f;
  std::uint8_t dragging = 0;
  std::uint8_t was_open = 0;  // set from the first open frame: focus trapping may start
  std::uint16_t reserved = 0;
};
inline constexpr std::uint64_t kModalFrameStateKey = welmo_arena::hash::fnv1a64("ModalFrameState");

// Spring channels of a modal id: the fade and the horizontal shake.
inline constexpr std::uint32_t kModalFadeChannel = 0;
inline constexpr std::uint32_t kModalShakeChannel = 2;
inline constexpr float kModalShakeImpulse = 260.0f;

// The confirmation dialog's width.
inline constexpr float kConfirmWidth = 360.0f;

// What the frame opened for its content; `visible` false when it drew nothing.
struct ModalFrameRun {
  bool visible = false;
  std::uint32_t card = welmo_core::context::kNone;
};

// The frame around the content: run `begin_modal_frame`, when visible the
// content, then `end_modal_frame`. `modal_frame` below does exactly this.
[[nodiscard]] ModalFrameRun begin_modal_frame(Context& ctx, const ThemeTokens& theme, std::string_view name,
                                              bool& open, std::string_view title, float width,
                                              const ModalOptions& options, welmo_layout::text_sizer::TextSizer& measurer);
void end_modal_frame(Context& ctx);

// Whether the modal is drawn this frame (open, or still fading out). Writes
// false into `open` when the modal closes itself.
template <class Content>
bool modal_frame(Context& ctx, const ThemeTokens& theme, std::string_view name, bool& open, std::string_view title,
                 float width, const ModalOptions& options, welmo_layout::text_sizer::TextSizer& measurer, Content&& content) {
  if (!begin_modal_frame(ctx, theme, name, open, title, width, options, measurer).visible) return false;
  std::forward<Content>(content)(ctx);
  end_modal_frame(ctx);
  return true;
}
template <class Content>
bool modal_frame(Context& ctx, const ThemeTokens& theme, std::string_view name, bool& open, std::string_view title,
                 float width, welmo_layout::text_sizer::TextSizer& measurer, Content&& content) {
  return modal_frame(ctx, theme, name, open, title, width, ModalOptions::defaults(), measurer,
                     std::forward<Content>(content));
}

// The confirmation's texts.
struct ConfirmTexts {
  std::string_view title;
  std::string_view message;
  std::string_view confirm;
  std::string_view cancel;
};

// Result of a confirmation frame.
inline constexpr std::uint8_t kConfirmCancelled = 0;
inline constexpr std::uint8_t kConfirmConfirmed = 1;
inline constexpr std::uint8_t kConfirmUndecided = 2;

// The confirmation's content: icon and title, the message, a divider, Cancel
// and Confirm. Writes 0 into `result` for Cancel and 1 for Confirm, and
// leaves it otherwise. A danger confirmation is confirmed only by a click:
// Enter does nothing there.
void confirm_modal_body(Context& ctx, const ThemeTokens& theme, bool danger, const ConfirmTexts& texts,
                        std::uint8_t& result, welmo_layout::text_sizer::TextSizer& measurer);

// A yes/no question: 1 on the frame Confirm was chosen, 0 on the frame it
// was cancelled (Cancel, Escape, a press outside), 2 otherwise; `open` is
// false after either. While closed, the card fades out empty.
[[nodiscard]] std::uint8_t confirm_modal(Context& ctx, const ThemeTokens& theme, std::string_view name, bool& open,
                                         const ConfirmTexts& texts, bool danger, welmo_layout::text_sizer::TextSizer& measurer);

}  // namespace welmo_widgets::overlays
