#pragma once
// The floating panels of the text fields: a generic popover anchored at a
// point (fading and sliding in, closed by an outside press or a dismiss key),
// its menu rows, and three bodies: the text field's context menu, the search
// field's suggestion list and the password field's rule checklist.

#include <cstdint>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/gap_buffer.hpp"
#include "welmo-widgets/overlays.hpp"

namespace welmo_widgets::text_popovers {

// Fade spring channel of a popover's animation key.
inline constexpr std::uint32_t kFadeChannel = 0;

// The options every text-field popover passes: an outside press must close
// it, which the shared default (0) would not.
[[nodiscard]] constexpr overlays::PopupOptions text_popup_options() noexcept {
  overlays::PopupOptions o = overlays::PopupOptions::defaults();
  o.close_on_outside_press = 1;
  return o;
}

// The animation key of a popover shown from a source location.
[[nodiscard]] std::uint64_t popover_key(const std::source_location& where) noexcept;

// One open popover frame, between begin_popover and end_popover.
struct PopoverFrame {
  bool drawn = false;
  bool keep = false;
  std::uint32_t node = welmo_core::context::kNone;
};
[[nodiscard]] PopoverFrame begin_popover(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                                         bool open, float x, float y, const overlays::PopupOptions& options,
                                         std::uint64_t key);
void end_popover(welmo_core::context::Context& ctx, PopoverFrame& frame);

// Shows `body` in a popover with its top-left corner at (x, y), logical
// pixels. Returns whether it was drawn; `open` holds whether it stays open.
template <class Body>
bool popover(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, bool& open, float x, float y,
             Body&& body, const std::source_location where = std::source_location::current()) {
  PopoverFrame f = begin_popover(ctx, theme, open, x, y, text_popup_options(), popover_key(where));
  if (!f.drawn) {
    open = false;
    return false;
  }
  body();
  end_popover(ctx, f);
  open = f.keep;
  return true;
}

// One row of a menu or suggestion list; clicked when chosen.
[[nodiscard]] welmo_core::context::Response menu_item(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                                             std::string_view text, bool highlighted,
                                             welmo_layout::text_sizer::TextSizer& measurer);

struct ContextMenuEnv {
  bool editable = false;
  bool masked = false;
  const welmo_theme::tokens::ThemeTokens* theme = nullptr;
  welmo_layout::text_sizer::TextSizer* measurer = nullptr;
  gap_buffer::GapBuffer* buffer = nullptr;
  bool changed = false;
  bool acted = false;
};

// The rows Cut, Copy, Paste and Select All, as the field allows them. A
// masked field offers neither Cut nor Copy, so its text never reaches the
// clipboard.
bool text_context_menu(welmo_core::context::Context& ctx, bool& open, float x, float y, ContextMenuEnv& env,
                       const std::source_location where = std::source_location::current());

struct SuggestionPopupEnv {
  std::span<const std::string> suggestions;
  std::int16_t highlighted = -1;
  const welmo_theme::tokens::ThemeTokens* theme = nullptr;
  welmo_layout::text_sizer::TextSizer* measurer = nullptr;
  gap_buffer::GapBuffer* buffer = nullptr;
  bool debounce_pending = false;
  bool commit = false;
  bool submitted = false;
  bool chosen = false;
};

bool search_field_popup(welmo_core::context::Context& ctx, bool& open, float x, float y, SuggestionPopupEnv& env,
                        const std::source_location where = std::source_location::current());

struct PasswordChecklist {
  bool long_enough = false;
  bool upper_and_lower = false;
  bool digit_or_symbol = false;
  const welmo_theme::tokens::ThemeTokens* theme = nullptr;
  welmo_layout::text_sizer::TextSizer* measurer = nullptr;
};

// The checklist of a password text.
[[nodiscard]] PasswordChecklist password_checklist(std::string_view password) noexcept;
// The three rule texts, with a bullet or a check mark.
[[nodiscard]] std::string_view checklist_text(std::size_t rule, bool met) noexcept;

// Shown while `open`; never closes itself.
bool password_field_popup(welmo_core::context::Context& ctx, bool open, float x, float y, const PasswordChecklist& list,
                          const std::source_location where = std::source_location::current());

}  // namespace welmo_widgets::text_popovers
