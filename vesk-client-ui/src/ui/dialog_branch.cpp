// The branch dialog page: a base ref, a new name and a description; inside
// a workspace through its server connection, else by URL.
#include <string>

#include "oslayer/text.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/branch_tasks.hpp"
#include "vesk-client-ui/ui/context_dialog/frame.hpp"
#include "vesk-client-ui/ui/context_dialog/pages.hpp"
#include "vesk-client-ui/ui/context_dialog/repo_pages.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/form_rows.hpp"
#include "vesk-welmo-common/widgets/text.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-widgets/text_field.hpp"

namespace vesk_client_ui::ui::context_dialog {

namespace dialog_branch_detail {

void labelled_field(Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                    std::string_view caption, std::string_view id, welmo_widgets::text_input_state::TextInputState& input) {
  (void)vesk_welmo_common::widgets::caption_text(ctx, theme, caption, measurer);
  (void)welmo_widgets::text_field::text_field(input, ctx, theme, id,
                                              static_cast<std::uint32_t>(welmo_layout::style::SizeKind::Fill), 1.0f,
                                              measurer);
}

}  // namespace dialog_branch_detail

std::optional<std::string_view> branch_create_reason(bool busy, std::string_view name, bool portuguese) noexcept {
  if (busy) return portuguese ? "Ocupado..." : "Busy...";
  if (oslayer::text::trim_unicode_space(name).empty())
    return portuguese ? "Digite o nome da nova branch primeiro" : "Enter a new branch name first";
  return std::nullopt;
}

BranchWorkspaceArgs branch_workspace_args(std::string_view base, std::string_view name, std::string_view description) {
  BranchWorkspaceArgs args{std::string(oslayer::text::trim_unicode_space(name)), std::string(description), std::nullopt};
  if (const std::string_view b = oslayer::text::trim_unicode_space(base); !b.empty()) args.base = std::string(b);
  return args;
}

BranchDialogUrls branch_url_road(const std::optional<std::string>& status_server, std::string_view base,
                                 std::string_view name, std::string_view description) {
  // branch_dialog_urls drops the trailing "/" and takes the loopback
  // default for a blank server.
  return branch_dialog_urls(status_server ? std::string_view(*status_server) : std::string_view(app::kDefaultServerUrl),
                            base, name, description);
}

void branch_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer) {
  namespace d = dialog_branch_detail;
  namespace kit = vesk_welmo_common::widgets;
  dialog_page_title(ctx, theme, app.localized("Create Branch", "Criar Branch"), measurer);
  d::labelled_field(ctx, theme, measurer, app.localized("Base Ref (branch or tag)", "Referência Base"),
                    "dlg_br_src", app.branch_base_input);
  d::labelled_field(ctx, theme, measurer, app.localized("New Branch Name *", "Nome da Nova Branch *"),
                    "dlg_br_dst", app.branch_name_input);
  d::labelled_field(ctx, theme, measurer, app.localized("Description (optional)", "Descrição (opcional)"),
                    "dlg_br_msg", app.commit_message_input);

  const std::string base = app.branch_base_input.buffer.text();
  const std::string name = app.branch_name_input.buffer.text();
  const std::string description = app.commit_message_input.buffer.text();
  const std::optional<std::string_view> reason = branch_create_reason(app.busy, name, app.portuguese);
  kit::disabled_hint(ctx, theme, reason, measurer);
  kit::ActionButton create = kit::ActionButton::make(app.localized("Create Branch", "Criar Branch"))
                                 .variant(kit::ButtonVariant::Pearl)
                                 .size(kit::ButtonSize::Large);
  if (reason) create = create.disabled_reason(*reason);
  if (!kit::action_button(ctx, theme, create, measurer).clicked || reason) return;

  if (app.workspace_root) {
    std::string root = *app.workspace_root;
    BranchWorkspaceArgs args = branch_workspace_args(base, name, description);
    app::TaskRecord record{"task_dialog_create_branch",
                           {{"root", root}, {"name", args.name}, {"description", args.description}},
                           app::TaskCount::None};
    if (args.base) record.args.emplace_back("base", *args.base);
    app.begin_busy_task();
    app.submit(std::move(record), [&] {
      app.bridge.spawn(ui::task_dialog_create_branch(std::move(root), std::move(args.name),
                                                     std::move(args.description), std::move(args.base)));
    });
    return;
  }
  std::optional<std::string> server;
  if (app.status) server = app.status->server_origin;
  BranchDialogUrls urls = branch_url_road(server, base, name, description);
  app.begin_busy_task();
  app.submit({"task_dialog_branch_op",
              {{"source", urls.source_url}, {"destination", urls.target_url}, {"message", urls.message}},
              app::TaskCount::None},
             [&] { app.bridge.spawn(ui::task_dialog_branch_op(std::move(urls))); });
}

}  // namespace vesk_client_ui::ui::context_dialog
