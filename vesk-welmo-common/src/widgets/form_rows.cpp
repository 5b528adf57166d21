#include "vesk-welmo-common/widgets/form_rows.hpp"

#include <filesystem>

#include "oslayer/text.hpp"
#include "vesk-client/shell/actions.hpp"
#include "vesk-welmo-common/icons/icon.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"
#include "vesk-welmo-common/widgets/path_memo.hpp"
#include "vesk-welmo-common/widgets/text.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/text_field.hpp"
#include "widgets/kit_draw.hpp"

namespace vesk_welmo_common::widgets {

namespace {

using icons::AppIcon;
using welmo_core::context::Context;
using welmo_core::context::Response;
using welmo_core::context::WidgetKind;
using welmo_layout::style::Align;
using welmo_theme::tokens::ThemeTokens;
namespace kd = kit_draw;
namespace basic = welmo_widgets::basic;

namespace form_rows_impl {

constexpr std::uint8_t kOpenFolderIcon = 58;  // drawn as FolderOpenAlt
constexpr std::uint8_t kCopyIcon = 16;
constexpr std::uint8_t kTerminalIcon = 15;
constexpr std::uint32_t kFillWidth = static_cast<std::uint32_t>(welmo_layout::style::SizeKind::Fill);

}  // namespace form_rows_impl

}  // namespace

namespace {
namespace form_rows_impl {

Response field_with_note(Context& ctx, const ThemeTokens& theme, std::string_view id, std::string_view label,
                         welmo_widgets::text_input_state::TextInputState& state, bool required, std::string_view hint,
                         const FieldValidation& validation, welmo_layout::text_sizer::TextSizer& measurer,
                         bool wrap_note) {
  state.invalid = validation.tag == kFieldError;
  const basic::Container column(ctx, {}, WidgetKind::Column, kd::column(3, Align::Stretch, true));
  if (!label.empty()) {
    const basic::Container row(ctx, {}, WidgetKind::Row, kd::row(3, Align::Center));
    (void)kit_label(ctx, theme, label, {11.5f, theme.ink_primary, kKitMedium}, measurer);
    if (required) (void)kit_label(ctx, theme, "*", {11.5f, theme.crimson.dot, kKitMedium}, measurer);
  }
  const Response r = welmo_widgets::text_field::text_field(state, ctx, theme, id, kFillWidth, 1.0f, measurer);
  const auto note = [&](std::string_view text, std::uint32_t colour) {
    KitLabel look{11.0f, colour, kKitBold};
    look.wrap = wrap_note;
    (void)kit_label(ctx, theme, text, look, measurer);
  };
  const std::string_view message = validation.message;
  if (validation.tag == kFieldWarning && !message.empty()) {
    note(message, theme.amber.dot);
  } else if (validation.tag == kFieldError && !message.empty()) {
    note(message, theme.crimson.dot);
  } else if (!hint.empty()) {
    note(hint, theme.ink_secondary);
  }
  return r;
}

}  // namespace form_rows_impl
}  // namespace

Response form_text_field(Context& ctx, const ThemeTokens& theme, std::string_view id, std::string_view label,
                         welmo_widgets::text_input_state::TextInputState& state, bool required, std::string_view hint,
                         const FieldValidation& validation, welmo_layout::text_sizer::TextSizer& measurer,
                         std::source_location) {
  return form_rows_impl::field_with_note(ctx, theme, id, label, state, required, hint, validation, measurer, false);
}

Response form_text_field_wrapping(Context& ctx, const ThemeTokens& theme, std::string_view id, std::string_view label,
                                  welmo_widgets::text_input_state::TextInputState& state, bool required,
                                  std::string_view hint, const FieldValidation& validation,
                                  welmo_layout::text_sizer::TextSizer& measurer, std::source_location) {
  return form_rows_impl::field_with_note(ctx, theme, id, label, state, required, hint, validation, measurer, true);
}

void disabled_hint(Context& ctx, const ThemeTokens& theme, std::optional<std::string_view> text,
                   welmo_layout::text_sizer::TextSizer& measurer, std::source_location) {
  if (!text || oslayer::text::trim_unicode_space(*text).empty()) return;
  const basic::Container row(ctx, {}, WidgetKind::Row, kd::row(6, Align::Center, true));
  (void)icons::icon(ctx, "disabled_hint_ic", AppIcon::Info, theme.amber.dot, 14);
  // A long reason breaks into lines at the width its card leaves instead of
  // running across the neighbouring card.
  KitLabel look{11.5f, theme.ink_secondary, kKitBold};
  look.wrap = true;
  const Response r = kit_label(ctx, theme, *text, look, measurer);
  if (r.node < ctx.nodes.size()) {
    ctx.layout.styles.edit(r.node).width = welmo_layout::style::SizeSpec::fill();
    ctx.layout.mark_dirty(r.node);
  }
}

std::uint8_t path_strip(Context& ctx, const ThemeTokens& theme, std::string_view id, std::string_view label,
                        std::string_view path, bool terminal, std::uint8_t language,
                        welmo_widgets::toasts::ToastQueue& notifications, welmo_layout::text_sizer::TextSizer& measurer,
                        std::source_location loc) {
  const bool pt = language != 0;
  const std::string_view display = path;
  const bool exists = !display.empty() && path_exists_cached(display, ctx.frame_start);
  std::optional<std::string_view> missing;
  if (!exists) missing = pt ? "Pasta ou arquivo não encontrado no disco" : "Folder or file not found on disk";

  welmo_layout::style::LayoutStyle strip = kd::row(8, Align::Center, true);
  strip.padding = {10, 6, 10, 6};
  std::uint8_t result = kPathStripNothing;
  kd::kit_card(ctx, theme, id, strip, [&](Context& c) {
    (void)icons::icon(c, "folder_ic", AppIcon::Folder, exists ? theme.accent_glacial : theme.amber.dot, 18);
    {
      welmo_layout::style::LayoutStyle texts = kd::column(0, Align::Start, true);
      texts.min_width = 0;
      const basic::Container column(c, {}, WidgetKind::Column, texts);
      if (!label.empty()) {
        (void)kit_label(c, theme, label, {kit_text_size(theme, 10.5f), theme.ink_secondary, kKitRegular, -0.005f},
                        measurer);
      }
      const std::string_view shown = display.empty() ? (pt ? "Não configurado" : "Not configured") : display;
      const Response text =
          kit_label(c, theme, shown, {kit_text_size(theme, 12.0f), theme.ink_primary, kKitRegular, -0.005f}, measurer);
      if (!display.empty()) hover_text(c, theme, text, display, measurer, loc);
    }
    // Open Folder and Terminal: enabled while the path exists; a failure
    // is told as an error notification and leaves the result as it was.
    const auto launcher = [&](std::string_view scope_id, ActionButton button, std::uint8_t icon,
                              vesk_client::shell::ActionResult (*run)(const std::filesystem::path&), std::uint8_t done) {
      const basic::IdScope scope(c, scope_id);
      button = button.size(ButtonSize::Compact).theme_icon(icon);
      if (missing) button = button.disabled_reason(*missing);
      if (!action_button(c, theme, button, measurer, loc).clicked) return;
      if (const auto ran = run(std::filesystem::path(display))) {
        result = done;
      } else {
        notifications::push_error(notifications, ran.error(), language);
      }
    };
    launcher("open",
             ActionButton::make(pt ? "Abrir Pasta" : "Open Folder")
                 .tooltip(pt ? "Abrir esta pasta no Explorer / Finder" : "Reveal this path in Explorer / Finder"),
             form_rows_impl::kOpenFolderIcon, vesk_client::shell::open_in_explorer, kPathStripRevealed);
    {
      const basic::IdScope scope(c, "copy");
      ActionButton copy = ActionButton::make(pt ? "Copiar" : "Copy")
                              .size(ButtonSize::Compact)
                              .theme_icon(form_rows_impl::kCopyIcon)
                              .tooltip(pt ? "Copiar caminho completo" : "Copy full path to clipboard");
      if (display.empty()) copy = copy.disabled_reason(pt ? "Nenhum caminho disponível" : "No path available");
      if (action_button(c, theme, copy, measurer, loc).clicked) {
        c.clipboard_out = std::string(display);
        notifications::push(notifications, pt ? "Copiado" : "Copied", ellipsize(display, 80), Severity::Success);
        result = kPathStripCopied;
      }
    }
    if (terminal) {
      launcher("term",
               ActionButton::make("Terminal")
                   .tooltip(pt ? "Abrir terminal neste diretório" : "Open a terminal in this directory"),
               form_rows_impl::kTerminalIcon, vesk_client::shell::open_terminal, kPathStripTerminal);
    }
  });
  return result;
}

}  // namespace vesk_welmo_common::widgets
