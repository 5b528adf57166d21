#pragma once
// Building blocks of forms and settings pages: a labelled text field with a
// hint or a validation message, the one-line hint that says why a control
// is disabled, and the path strip that shows a configured folder or file
// with buttons to reveal it, copy it and open a terminal there.
//
// A password row calls welmo_widgets::entry_fields::password_field itself;
// form_text_field is the plain field.

#include <cstdint>
#include <optional>
#include <source_location>
#include <string_view>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/text_input_state.hpp"
#include "welmo-widgets/toasts.hpp"

namespace vesk_welmo_common::widgets {

inline constexpr std::uint8_t kFieldWarning = 2;
inline constexpr std::uint8_t kFieldError = 3;

// Tag 2 shows the message as a warning, tag 3 as an error (and marks the
// input invalid); any other tag shows no message.
struct FieldValidation {
  std::uint8_t tag = 0;
  std::string_view message;
};

// A column of the label (with a red "*" when required), the Welmo text field
// across the width, and one line below: the warning or error message, else
// the hint, else nothing. Sets the state's invalid flag every frame.
welmo_core::context::Response form_text_field(welmo_core::context::Context& ctx,
                                              const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                                              std::string_view label,
                                              welmo_widgets::text_input_state::TextInputState& state, bool required,
                                              std::string_view hint, const FieldValidation& validation,
                                              welmo_layout::text_sizer::TextSizer& measurer,
                                              std::source_location loc = std::source_location::current());

// The same field whose line below breaks into lines at the field's width,
// for a long hint. A field in a row beside other growing columns keeps the
// one-line form: the row measures a wrapping note against too little width
// there and grows far taller than it draws.
welmo_core::context::Response form_text_field_wrapping(
    welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
    std::string_view label, welmo_widgets::text_input_state::TextInputState& state, bool required,
    std::string_view hint, const FieldValidation& validation, welmo_layout::text_sizer::TextSizer& measurer,
    std::source_location loc = std::source_location::current());

// An amber info icon ("disabled_hint_ic") and the text; nothing when the text
// is absent or only white space.
void disabled_hint(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                   std::optional<std::string_view> text, welmo_layout::text_sizer::TextSizer& measurer,
                   std::source_location loc = std::source_location::current());

inline constexpr std::uint8_t kPathStripNothing = 0;
inline constexpr std::uint8_t kPathStripRevealed = 1;
inline constexpr std::uint8_t kPathStripCopied = 2;
inline constexpr std::uint8_t kPathStripTerminal = 3;

// A kit card with the folder icon (accent when the path exists, amber when
// it does not), the label and the path ("Not configured" when empty), and
// Open Folder, Copy and (with `terminal`) Terminal. Existence comes from
// path_exists_cached at the frame's start time. Copy puts the whole path on
// the clipboard and pushes "Copied"; a failed reveal or terminal is pushed
// as an error. Returns what happened this frame (kPathStrip*).
std::uint8_t path_strip(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                        std::string_view id, std::string_view label, std::string_view path, bool terminal,
                        std::uint8_t language, welmo_widgets::toasts::ToastQueue& notifications,
                        welmo_layout::text_sizer::TextSizer& measurer,
                        std::source_location loc = std::source_location::current());

}  // namespace vesk_welmo_common::widgets
