// The file and folder pickers of every screen. The desktop's chooser
// (zenity or kdialog) runs off the UI thread and its answer comes back as an
// event, so the window keeps drawing meanwhile; without a chooser the
// client asks for a typed path in a prompt of its own. A test's scripted
// answer is taken at once.

#include <filesystem>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "oslayer/env.hpp"
#include "oslayer/file.hpp"
#include "oslayer/text.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/pick_tasks.hpp"
#include "vesk-client/shell/actions.hpp"
#include "vesk-core/codec/utf8.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/form_rows.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/modal_frame.hpp"

namespace vesk_client_ui::app {

namespace app_path_pick {

namespace fs = std::filesystem;
namespace kit = vesk_welmo_common::widgets;

// The typed text as a path: "~" and "~/..." name the profile folder.
std::optional<fs::path> typed_path(std::string_view typed) {
  const std::string_view text = oslayer::text::trim_unicode_space(typed);
  if (text == "~" || text.starts_with("~/")) {
    const auto home = oslayer::env::profile_dir();
    if (!home) return std::nullopt;
    return text.size() <= 2 ? *home : *home / std::string(text.substr(2));
  }
  if (!text.starts_with('/')) return std::nullopt;
  return fs::path(std::string(text));
}

// Why the typed text names no answer to the pick, or nothing when it does.
std::optional<std::string> typed_path_fault(const ClientApp::PathPick& pick, std::string_view typed, bool pt,
                                            fs::path& out) {
  const auto path = typed_path(typed);
  if (!path)
    return std::string(pt ? "Digite um caminho completo (começando com / ou ~)"
                          : "Type a full path (starting with / or ~)");
  const auto found = oslayer::file::status(*path, /*follow_links=*/true);
  const std::string shown = vesk_core::codec::utf8::to_lossy(path->native());
  if (pick.folder && !(found && found->is_directory()))
    return fmt::format(fmt::runtime(pt ? "Nenhuma pasta em {}" : "No folder at {}"), shown);
  if (!pick.folder && !(found && found->kind == oslayer::file::FileStatus::Kind::Regular))
    return fmt::format(fmt::runtime(pt ? "Nenhum arquivo em {}" : "No file at {}"), shown);
  out = *path;
  return std::nullopt;
}

}  // namespace app_path_pick

using namespace app_path_pick;

void ClientApp::ask_for_path(PathPick pick) {
  if (pending_pick || !pick.chosen || vesk_client::shell::is_headless()) return;
  if (oslayer::dialogs::scripted()) {
    const std::optional<fs::path> answer =
        pick.folder ? vesk_client::shell::pick_folder_dialog(pick.title, pick.start)
                    : vesk_client::shell::pick_file_dialog(pick.title, pick.start, pick.filters);
    if (answer) pick.chosen(*this, *answer);
    return;
  }
  oslayer::dialogs::Request request{pick.folder, false, pick.title, pick.start, pick.filters};
  const std::optional<oslayer::dialogs::Chooser> chooser = oslayer::dialogs::find_chooser();
  pending_pick = std::move(pick);
  if (!chooser) {
    path_prompt_open = true;
    path_prompt_error.reset();
    path_prompt_input.set_text(pending_pick->start ? vesk_core::codec::utf8::to_lossy(pending_pick->start->native())
                                                   : std::string());
    return;
  }
  const std::uint64_t serial = ++pick_serial;
  submit({"task_pick_path", {{"title", request.title}, {"folder", request.folder ? "true" : "false"}}, TaskCount::None},
         [&] { bridge.spawn(ui::task_pick_path(bridge.runtime(), *chooser, std::move(request), serial)); });
}

void ClientApp::path_chosen(ui::event::PathChosen& e) {
  if (!pending_pick || e.serial != pick_serial) return;
  if (e.failure) {
    // The chooser could not start: the typed path instead.
    path_prompt_open = true;
    path_prompt_error = e.failure;
    path_prompt_input.set_text("");
    return;
  }
  PathPick pick = std::move(*pending_pick);
  pending_pick.reset();
  if (e.path) pick.chosen(*this, fs::path(*e.path));
}

void ClientApp::path_prompt(welmo::frame::FrameEnv& env, const welmo_theme::tokens::ThemeTokens& theme) {
  if (!path_prompt_open) return;
  if (!pending_pick) {
    path_prompt_open = false;
    return;
  }
  auto& ctx = env.ctx;
  auto& measurer = env.measurer;
  bool open = true;
  bool choose = false;
  bool cancel = false;
  const std::string title = pending_pick->title;
  (void)welmo_widgets::overlays::modal_frame(ctx, theme, "path_prompt_modal", open, title, 560.0f, measurer,
                                             [&](welmo_core::context::Context& c) {
    welmo_layout::style::LayoutStyle column;
    column.mode = welmo_layout::style::LayoutMode::Column;
    column.width = welmo_layout::style::SizeSpec::fill();
    column.gap = 10.0f;
    c.begin_container("", welmo_core::context::WidgetKind::Column, column, welmo_core::context::kInheritLayer);
    (void)welmo_widgets::basic::label_styled(c, theme, title, 2, welmo_widgets::basic::font_size_from(14.0f, theme.text_scale),
                                             0.0f, theme.ink_primary, false, 0, 0, measurer);
    (void)welmo_widgets::basic::label_styled(
        c, theme,
        localized("No desktop file chooser (zenity or kdialog) was found: type the full path.",
                  "Nenhum seletor de arquivos (zenity ou kdialog) foi encontrado: digite o caminho completo."),
        0, welmo_widgets::basic::font_size_from(12.0f, theme.text_scale), 0.0f, theme.ink_secondary, true, 0, 0,
        measurer);
    const kit::FieldValidation validation{path_prompt_error ? kit::kFieldError : std::uint8_t{0},
                                          path_prompt_error ? std::string_view(*path_prompt_error) : std::string_view{}};
    const welmo_core::context::Response field = kit::form_text_field(
        c, theme, "path_prompt_in", pending_pick->folder ? localized("Folder", "Pasta") : localized("File", "Arquivo"),
        path_prompt_input, true, "/home/...", validation, measurer);
    const bool enter = field.has_focus && c.input.key_pressed(welmo_core::keys::kEnter, welmo_core::keys::Modifiers{});
    welmo_layout::style::LayoutStyle row;
    row.mode = welmo_layout::style::LayoutMode::Row;
    row.gap = 8.0f;
    c.begin_container("", welmo_core::context::WidgetKind::Row, row, welmo_core::context::kInheritLayer);
    choose = kit::action_button(c, theme,
                                kit::ActionButton::make(localized("Choose", "Escolher"))
                                    .variant(kit::ButtonVariant::Pearl)
                                    .size(kit::ButtonSize::Large),
                                measurer)
                 .clicked ||
             enter;
    cancel = kit::action_button(c, theme,
                                kit::ActionButton::make(localized("Cancel", "Cancelar")).size(kit::ButtonSize::Large),
                                measurer)
                 .clicked;
    c.end_container();
    c.end_container();
  });
  if (!open || cancel) {
    path_prompt_open = false;
    pending_pick.reset();
    return;
  }
  if (!choose) return;
  fs::path chosen;
  if (auto fault = typed_path_fault(*pending_pick, path_prompt_input.buffer.text(), portuguese, chosen)) {
    path_prompt_error = std::move(*fault);
    return;
  }
  path_prompt_open = false;
  PathPick pick = std::move(*pending_pick);
  pending_pick.reset();
  pick.chosen(*this, chosen);
}

}  // namespace vesk_client_ui::app
