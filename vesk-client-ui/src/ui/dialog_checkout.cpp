// The checkout dialog page: server URL, destination folder, the on-demand
// option, and the last checkout's failure as an error card.
#include <filesystem>
#include <string>

#include "oslayer/text.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/commit_tasks.hpp"
#include "vesk-client-ui/ui/context_dialog/frame.hpp"
#include "vesk-client-ui/ui/context_dialog/pages.hpp"
#include "vesk-client-ui/ui/context_dialog/repo_pages.hpp"
#include "vesk-client/shell/actions.hpp"
#include "vesk-core/codec/utf8.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/error_card.hpp"
#include "vesk-welmo-common/widgets/form_rows.hpp"
#include "vesk-welmo-common/widgets/text.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-widgets/basic/checkbox.hpp"
#include "welmo-widgets/text_field.hpp"

namespace vesk_client_ui::ui::context_dialog {

namespace dialog_checkout_detail {

namespace kit = vesk_welmo_common::widgets;
using welmo_layout::style::SizeKind;

// The header's folder button in dialog_frame.cpp passes the same number to theme_icon, so change
// both to keep one folder icon across the dialog.
constexpr std::uint8_t kFolderIcon = 58;

}  // namespace dialog_checkout_detail

// Returns the first obstacle to starting, or nullopt when a checkout may start. The views point at
// string literals, so they stay valid after the arguments are gone. The order matters for the
// user: with both fields blank the hint asks for the URL, and only once that passes does it ask
// for the folder.
std::optional<std::string_view> checkout_start_reason(bool busy, std::string_view url, std::string_view destination,
                                                      bool portuguese) noexcept {
  if (busy) return portuguese ? "Clonando..." : "Cloning...";
  const std::string_view u = oslayer::text::trim_unicode_space(url);
  if (u.empty()) return portuguese ? "Informe a URL do servidor primeiro" : "Enter server URL first";
  if (!u.starts_with("https://") && !u.starts_with("http://"))
    return portuguese ? "URL deve começar com https:// ou http://" : "URL must start with https:// or http://";
  // Only blankness is tested here; whether the folder exists or can be written to is not looked
  // at.
  if (oslayer::text::trim_unicode_space(destination).empty())
    return portuguese ? "Escolha uma pasta de destino primeiro" : "Choose a destination folder first";
  return std::nullopt;
}

std::optional<std::string_view> checkout_browse_reason(bool busy, bool portuguese) noexcept {
  if (busy) return portuguese ? "Ocupado..." : "Busy...";
  return std::nullopt;
}

// Builds the page anew for each frame and acts on this frame's clicks. The fields are drawn first
// and read afterwards, so the start button is judged on the text as it stands after this frame's
// input.
void checkout_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer) {
  namespace d = dialog_checkout_detail;
  namespace kit = d::kit;
  const bool pt = app.portuguese;
  dialog_page_title(ctx, theme, app.localized("Checkout / Clone Workspace", "Clonar Workspace"), measurer);

  if (app.checkout_error) {
    // A copy, so the summary stays readable whatever happens to app.checkout_error while the card
    // and its action are handled.
    const kit::ErrorSummary error = *app.checkout_error;
    const std::uint8_t action = kit::error_card(ctx, theme, "dlg_co_err_banner", error, app.checkout_details_open,
                                                pt ? app::kLanguagePortuguese : app::kLanguageEnglish, measurer);
    // The recovery action runs and leaves the error in place here. Any other action except
    // "nothing" removes it, so the card is not drawn in the next frame unless a new failure is
    // stored.
    if (action == kit::kErrorCardRecovery) {
      app.run_error_action(static_cast<std::uint8_t>(error.recovery));
    } else if (action != kit::kErrorCardNothing) {
      app.checkout_error.reset();
    }
  }

  (void)kit::caption_text(ctx, theme, app.localized("Server URL *", "URL do Servidor *"), measurer);
  (void)welmo_widgets::text_field::text_field(app.server_url_input, ctx, theme, "dlg_co_url",
                                              static_cast<std::uint32_t>(d::SizeKind::Fill), 1.0f, measurer);

  (void)kit::caption_text(ctx, theme, app.localized("Destination Folder *", "Pasta de Destino *"), measurer);
  welmo_layout::style::LayoutStyle row;
  row.mode = welmo_layout::style::LayoutMode::Row;
  row.gap = 6.0f;
  row.align_items = welmo_layout::style::Align::Center;
  row.width = welmo_layout::style::SizeSpec::percent(100.0f);
  (void)ctx.begin_container("dlg_co_dest_row", welmo_core::context::WidgetKind::Row, row,
                            welmo_core::context::kInheritLayer);
  (void)welmo_widgets::text_field::text_field(app.checkout_path_input, ctx, theme, "dlg_co_dest",
                                              static_cast<std::uint32_t>(d::SizeKind::Fill), 1.0f, measurer);
  kit::ActionButton browse = kit::ActionButton::make(app.localized("Browse...", "Escolher..."))
                                 .theme_icon(d::kFolderIcon)
                                 .size(kit::ButtonSize::Regular)
                                 .variant(kit::ButtonVariant::Glass);
  if (const auto reason = checkout_browse_reason(app.busy, pt)) browse = browse.disabled_reason(*reason);
  // The callback captures nothing and receives the app as an argument, so it does not depend on
  // this function's locals and may run after the frame has ended.
  if (kit::action_button(ctx, theme, browse, measurer).clicked)
    app.ask_for_path({true, std::string(app.localized("Select Destination", "Selecionar Destino")), std::nullopt, {},
                      [](app::ClientApp& a, const std::filesystem::path& chosen) {
                        // The native path type differs by platform (wide characters on Windows),
                        // so it is converted to UTF-8 before it goes into the field.
                        a.checkout_path_input.set_text(vesk_core::codec::utf8::to_lossy(chosen.native()));
                      }});
  ctx.end_container();

  welmo_core::context::Response r;
  (void)welmo_widgets::basic::toggle_switch(
      r, ctx, theme,
      app.localized("Mount as On-Demand VFS (downloads files on open)",
                    "Montar como VFS Sob Demanda (baixa arquivos ao abrir)"),
      app.checkout_mount_vfs, welmo_widgets::basic::SwitchOptions::defaults(), measurer);

  // Worked out after the option, as its click may not change the reason.
  const std::string url = app.server_url_input.buffer.text();
  // Held in named strings because trim_unicode_space returns views; the trimmed text below points
  // into these two.
  const std::string destination = app.checkout_path_input.buffer.text();
  const std::optional<std::string_view> reason = checkout_start_reason(app.busy, url, destination, pt);
  kit::disabled_hint(ctx, theme, reason, measurer);
  kit::ActionButton start = kit::ActionButton::make(app.localized("Start Checkout", "Iniciar Clone"))
                                .variant(kit::ButtonVariant::Pearl)
                                .size(kit::ButtonSize::Large);
  if (reason) start = start.disabled_reason(*reason);
  // The reason is tested beside the click, so nothing starts while an obstacle stands, even if the
  // disabled button were to report a click.
  if (!kit::action_button(ctx, theme, start, measurer).clicked || reason) return;

  // From here on the checkout is going ahead; the previous failure is dropped so that its card
  // does not stay up beside the new attempt.
  app.checkout_error.reset();
  // Own copies of the trimmed views, as the task takes the strings over by move.
  std::string folder(oslayer::text::trim_unicode_space(destination));
  std::string server(oslayer::text::trim_unicode_space(url));
  const bool on_demand = app.checkout_mount_vfs;
  app.begin_busy_task();
  // The named parameters are built before submit is entered, thus before the lambda can empty
  // server and folder. The lambda holds references to locals and moves from them, so it has to run
  // before this function returns and no more than once.
  app.submit({"task_dialog_checkout",
              {{"server_url", server}, {"folder", folder}, {"on_demand", on_demand ? "true" : "false"}},
              app::TaskCount::None},
             [&] {
               app.bridge.spawn(
                   ui::task_dialog_checkout(app.bridge.runtime(), std::move(server), std::move(folder), on_demand));
             });
}

}  // namespace vesk_client_ui::ui::context_dialog
