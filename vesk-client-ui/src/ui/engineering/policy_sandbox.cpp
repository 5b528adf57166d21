// The offline policy sandbox of the Ignore Rules page: an authz.toml text
// tried against one user and one path, on the UI thread (it only parses the
// text and resolves one path).

#include <array>
#include <string>

#include <fmt/format.h>

#include "ui/engineering/local_layout.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/context_dialog/option_sections.hpp"
#include "vesk-client-ui/ui/engineering/local_logic.hpp"
#include "vesk-client-ui/ui/engineering/local_panels.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/form_rows.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/text_drawer.hpp"
#include "welmo-widgets/code_editor.hpp"
#include "welmo-widgets/notices.hpp"

namespace vesk_client_ui::ui::engineering {

namespace policy_sandbox_impl {

using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutMode;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;
using welmo_widgets::basic::Container;
using welmo_widgets::basic::Tone;

constexpr float kPolicyEditorHeight = 260.0f;

// Adds the text as one leaf across the full width, then sets its style and colour on the node
// itself, since the leaf options used here carry the kind, size, padding and font size.
void explanation(Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, std::string_view text,
                 welmo_layout::text_sizer::TextSizer& measurer) {
  welmo_core::context::LeafOptions leaf;
  leaf.kind = WidgetKind::Label;
  leaf.style.width = SizeSpec::percent(100.0f);
  leaf.style.padding = {2.0f, 2.0f, 2.0f, 2.0f};
  leaf.font_size = welmo_widgets::basic::font_size_from(11.5f, theme.text_scale);
  const auto r = ctx.add_leaf("pbac_explain", text, leaf, measurer);
  // An index outside the node list means there is no node to style. Without this check the colour
  // assignment below would write past the vector.
  if (r.node >= ctx.nodes.size()) return;
  ctx.set_node_text_style(r.node, 2, leaf.font_size, 0.0f, 0, measurer);
  ctx.nodes[r.node].text_colour = theme.ink_secondary;
}

// The stored result is a variant with three cases here: a syntax error draws an alert, a
// simulation draws the badges, and anything else, as before the first run, draws nothing.
void result_row(Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                welmo_layout::text_sizer::TextSizer& measurer, const app::ClientApp& app) {
  if (const auto* error = std::get_if<PolicySyntaxError>(&app.policy_sandbox_result)) {
    // The error stays until the next Simulate: it has no dismiss control.
    (void)welmo_widgets::notices::alert(ctx, theme, "pbac_err", Tone::Error,
                                        app.localized("Policy Syntax Error", "Erro de Sintaxe na Política"),
                                        error->message, false, measurer);
    return;
  }
  const auto* access = std::get_if<commands::PathAccessSimulation>(&app.policy_sandbox_result);
  if (!access) return;
  LayoutStyle row;
  row.mode = LayoutMode::Row;
  row.gap = 6.0f;
  row.align_items = welmo_layout::style::Align::Center;
  // Open until the function returns, so the effective level and the badges after it share one row.
  const Container badges(ctx, "pbac_result", WidgetKind::Row, row);
  (void)welmo_widgets::basic::badge(ctx, theme,
                                    fmt::format("{}: {}", app.localized("Effective", "Efetivo"), access->effective),
                                    Tone::Info, 0.0f, false, false, measurer);
  // All five levels are shown whether granted or not, and the tone tells them apart. A user who
  // can read but not write gets a green Read badge and a neutral Write badge.
  const std::array<std::pair<std::string_view, bool>, 5> levels{{
      {app.localized("Read", "Ler"), access->can_read},
      {app.localized("Lock", "Travar"), access->can_lock},
      {app.localized("Shelve", "Shelf"), access->can_shelve},
      {app.localized("Write", "Gravar"), access->can_write},
      {"Admin", access->is_admin},
  }};
  for (const auto& [label, granted] : levels)
    (void)welmo_widgets::basic::badge(ctx, theme, label, granted ? Tone::Success : Tone::Neutral, 0.0f, false, false,
                                      measurer);
}

}  // namespace policy_sandbox_impl

void authz_sandbox_form(welmo_core::context::Context& ctx, float gap, std::uint8_t align,
                        const welmo_theme::tokens::ThemeTokens& theme, welmo_layout::text_sizer::TextSizer& measurer,
                        app::ClientApp& app, const SandboxFormArgs& args) {
  using namespace policy_sandbox_impl;
  namespace kit = vesk_welmo_common::widgets;
  LayoutStyle row = local_layout::row(gap);
  row.align_items = static_cast<welmo_layout::style::Align>(align);
  const Container form(ctx, "pbac_form", WidgetKind::Row, row);
  LayoutStyle column;
  column.mode = LayoutMode::Column;
  // Grow 1 from a zero basis gives the two text fields equal widths whatever they contain, and a
  // least width of 0 lets them become narrower than their content.
  column.flex_grow = 1.0f;
  column.flex_shrink = 1.0f;
  column.flex_basis = SizeSpec::px(0.0f);
  column.min_width = 0.0f;
  {
    const Container user(ctx, "pbac_user_col", WidgetKind::Column, column);
    (void)kit::form_text_field(ctx, theme, "pbac_user", app.localized("Test Username", "Usuário de Teste"),
                               app.access_test_user_input, false, "", {}, measurer);
  }
  {
    const Container path(ctx, "pbac_path_col", WidgetKind::Column, column);
    (void)kit::form_text_field(ctx, theme, "pbac_path", app.localized("Test Path", "Caminho de Teste"),
                               app.access_test_path_input, false, "", {}, measurer);
  }
  kit::ActionButton simulate = kit::ActionButton::make(app.localized("Simulate", "Simular"))
                                   .variant(kit::ButtonVariant::Pearl)
                                   .size(kit::ButtonSize::Regular);
  // The hint does two jobs: it is the reason shown on the disabled button, and the test below also
  // drops a click while it is set, so the simulation never runs on inputs the hint rejects.
  if (args.hint) simulate = simulate.disabled_reason(*args.hint);
  if (!kit::action_button(ctx, theme, simulate, measurer).clicked || args.hint) return;
  // The inputs go as typed: the access rules match names and paths exactly.
  auto simulated = commands::simulate_path_access(app.access_rules_editor.buffer.text(), args.user, args.path);
  if (simulated)
    app.policy_sandbox_result = std::move(*simulated);
  else
    app.policy_sandbox_result = PolicySyntaxError{std::move(simulated).error()};
}

void policy_sandbox(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                    welmo_layout::text_sizer::TextEngine& measurer, app::ClientApp& app) {
  using namespace policy_sandbox_impl;
  context_dialog::policy_sandbox_section(ctx, theme, measurer, app, [&] {
    explanation(ctx, theme,
                app.localized("Local sandbox for testing authz.toml rules offline — live server permissions are "
                              "managed in Vesk Server.",
                              "Sandbox local para testar regras authz.toml offline — permissões ativas do servidor "
                              "ficam no Vesk Server."),
                measurer);
    SandboxFormArgs args;
    // The arguments are gathered before the form because the form needs the hint to decide whether
    // Simulate is enabled.
    args.user = app.access_test_user_input.buffer.text();
    args.path = app.access_test_path_input.buffer.text();
    args.hint = sandbox_hint(args.user, args.path, app.portuguese);
    authz_sandbox_form(ctx, 8.0f, 2, theme, measurer, app, args);
    // Drawn after the form, so the outcome of a click on Simulate is visible in the same frame.
    result_row(ctx, theme, measurer, app);
    // A height of its own: the editor fills its parent, and the section's
    // body takes its content's height, so without one the editor would run
    // past the section, and past the end the page scrolls to.
    LayoutStyle box;
    box.mode = LayoutMode::Column;
    box.width = SizeSpec::percent(100.0f);
    // Fixed, whatever the length of the policy text, so typing more lines does not push the page
    // further down.
    box.height = SizeSpec::px(kPolicyEditorHeight);
    const Container holder(ctx, "authz_policy_box", WidgetKind::Column, box);
    (void)welmo_widgets::code_editor::code_editor(ctx, app.access_rules_editor, theme, "authz_policy_ed", measurer,
                                                  welmo_widgets::basic::TextDrawer(measurer));
  });
}

}  // namespace vesk_client_ui::ui::engineering
