// The properties dialog page: the target's versioned properties, with or
// without the inherited ones, and Set / Delete of one property.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "oslayer/text.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/context_dialog/frame.hpp"
#include "vesk-client-ui/ui/context_dialog/pages.hpp"
#include "vesk-client-ui/ui/context_dialog/repo_pages.hpp"
#include "vesk-client-ui/ui/repo_tasks.hpp"
#include "vesk-client-ui/ui/workspace_tasks.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/checkbox.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/property_list.hpp"
#include "welmo-widgets/text_field.hpp"

namespace vesk_client_ui::ui::context_dialog {

namespace dialog_props_detail {

namespace basic = welmo_widgets::basic;
namespace kit = vesk_welmo_common::widgets;
using welmo_layout::style::LayoutMode;
using welmo_layout::style::LayoutStyle;

// A centred row that spans the full width of its parent. The width matters for the field row,
// whose two fill-width inputs divide the space between them.
LayoutStyle row(float gap) {
  LayoutStyle s;
  s.mode = LayoutMode::Row;
  s.gap = gap;
  s.align_items = welmo_layout::style::Align::Center;
  s.width = welmo_layout::style::SizeSpec::percent(100.0f);
  return s;
}

// A listing of the target's properties, its flag copied now.
void start_listing(app::ClientApp& app, std::string_view target, bool reload) {
  // A listing needs a workspace root, so without one the call does nothing and the task state
  // stays untouched.
  if (!app.workspace_root) return;
  std::string root = *app.workspace_root;
  std::string path(target);
  // Taken when the listing starts, so a later flip of the switch does not alter a request already
  // made.
  const bool inherited = app.show_inherited_props;
  app.begin_busy_task();
  // The reload flag picks the task name here and the matching task in the lambda; the two choices
  // must stay in step. The parameters are built before the lambda moves root and path.
  app.submit({reload ? "task_props_dialog_reload" : "task_props_dialog_show_inherited",
              {{"root", root}, {"target", path}, {"show_inherited", inherited ? "true" : "false"}},
              app::TaskCount::None},
             [&] {
               // Only one side of the conditional is evaluated, so each string is moved once
               // although the moves are written twice.
               app.bridge.spawn(reload ? ui::task_props_dialog_reload(std::move(root), std::move(path), inherited)
                                       : ui::task_props_dialog_show_inherited(std::move(root), std::move(path),
                                                                              inherited));
             });
}

}  // namespace dialog_props_detail

// Returns why Set and Delete are unavailable, or nothing when they may be used. The first matching
// case wins: with no workspace and a busy app, the missing workspace is reported. The returned
// views point to string literals, so they stay valid after the call.
std::optional<std::string_view> property_reason(bool has_workspace, bool busy, std::string_view key,
                                                bool portuguese) noexcept {
  if (!has_workspace) return portuguese ? "Nenhum workspace detectado" : "No workspace detected";
  if (busy) return portuguese ? "Ocupado..." : "Busy...";
  // A key made only of spaces counts as empty, in line with the trimming that props_dialog applies
  // before it sends the key.
  if (oslayer::text::trim_unicode_space(key).empty())
    return portuguese ? "Informe o nome da propriedade primeiro" : "Enter property key first";
  return std::nullopt;
}

// Returns views sorted by key, so entries must outlive the result and stay unchanged. Equal keys
// keep their incoming order: b=1, a=2, a=3 becomes a=2, a=3, b=1. Capitals sort before small
// letters, so "B" comes ahead of "a".
std::vector<std::pair<std::string_view, std::string_view>> property_rows(
    std::span<const std::pair<std::string, std::string>> entries) {
  std::vector<std::pair<std::string_view, std::string_view>> rows;
  rows.reserve(entries.size());
  for (const auto& [key, value] : entries) rows.emplace_back(key, value);
  // string_view compares through char_traits<char>, which orders as
  // unsigned bytes.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return rows;
}

// Draws the switch and reload row, the property list, the two input fields and the actions, in
// that order. The list shows app.target_entries as they are now; a listing started from this page
// runs as a task.
void props_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                  std::string_view target) {
  namespace d = dialog_props_detail;
  namespace basic = d::basic;
  namespace kit = d::kit;
  dialog_page_title(ctx, theme, app.localized("Versioned Node Properties", "Propriedades Versionadas do Nó"),
                    measurer);

  (void)ctx.begin_container("dlg_props_top", welmo_core::context::WidgetKind::Row, d::row(8.0f),
                            welmo_core::context::kInheritLayer);
  welmo_core::context::Response r;
  // The switch changes the flag in place, so the old value is kept to notice a flip. The listing
  // then starts after the change and picks up the new value.
  const bool inherited_before = app.show_inherited_props;
  (void)basic::toggle_switch(r, ctx, theme, app.localized("Show Inherited", "Mostrar Herdadas"),
                             app.show_inherited_props, basic::SwitchOptions::defaults(), measurer);
  // The switch flips without a workspace too; only the listing needs one.
  if (app.show_inherited_props != inherited_before) d::start_listing(app, target, /*reload=*/false);
  basic::ButtonOptions reload;
  reload.size = 1;
  reload.variant = basic::ButtonVariant::Ghost;
  // A reload asks for the listing again with the switch as it stands, without changing the flag.
  if (basic::button(r, ctx, theme, app.localized("Reload", "Recarregar"), reload, measurer).clicked)
    d::start_listing(app, target, /*reload=*/true);
  ctx.end_container();

  if (app.target_entries.empty()) {
    (void)basic::label_styled(ctx, theme,
                              app.localized("No properties set on target.", "Nenhuma propriedade definida neste alvo."),
                              0, basic::font_size_from(13.0f, theme.text_scale), -0.005f, theme.ink_primary, false,
                              0.0f, 0.0f, measurer);
  } else {
    // Must stay alive until the list is drawn, because it holds the views that the rows are made
    // from. Those views in turn point into app.target_entries.
    const auto sorted = property_rows(app.target_entries);
    std::vector<welmo_widgets::property_list::PropertyListRow> rows;
    rows.reserve(sorted.size());
    for (const auto& [key, value] : sorted) rows.push_back({key, value});
    const std::array<welmo_widgets::property_list::PropertyListSection, 1> sections{
        {{app.localized("Properties", "Propriedades"), rows}}};
    welmo_widgets::property_list::property_list(ctx, theme, "dlg_props_list", sections, {}, measurer);
  }

  (void)ctx.begin_container("dlg_props_fields", welmo_core::context::WidgetKind::Row, d::row(8.0f),
                            welmo_core::context::kInheritLayer);
  // Both inputs use the fill kind with weights 0.45 and 0.55: of 400 px left to share, the key
  // gets 180 and the value 220.
  const auto fill = static_cast<std::uint32_t>(welmo_layout::style::SizeKind::Fill);
  (void)welmo_widgets::text_field::text_field(app.property_key_input, ctx, theme, "dlg_prop_k", fill, 0.45f, measurer);
  (void)welmo_widgets::text_field::text_field(app.property_value_input, ctx, theme, "dlg_prop_v", fill, 0.55f,
                                              measurer);
  ctx.end_container();

  // Read after the field has been drawn, so the check below works on the text as it stands in this
  // pass. It is kept untrimmed here and trimmed for the task later.
  const std::string key_text = app.property_key_input.buffer.text();
  const std::optional<std::string_view> reason =
      property_reason(app.workspace_root.has_value(), app.busy, key_text, app.portuguese);
  (void)ctx.begin_container("dlg_props_actions", welmo_core::context::WidgetKind::Row, d::row(8.0f),
                            welmo_core::context::kInheritLayer);
  kit::ActionButton set = kit::ActionButton::make(app.localized("Set Property", "Definir Propriedade"))
                              .variant(kit::ButtonVariant::Pearl)
                              .size(kit::ButtonSize::Regular);
  kit::ActionButton del = kit::ActionButton::make(app.localized("Delete Property", "Excluir Propriedade"))
                              .variant(kit::ButtonVariant::Danger)
                              .size(kit::ButtonSize::Regular);
  // Both buttons get the same reason, so Delete is held back by a missing key just as Set is.
  if (reason) {
    set = set.disabled_reason(*reason);
    del = del.disabled_reason(*reason);
  }
  // Each button is drawn in a statement of its own. Joining the two calls with || would skip
  // drawing Delete in the pass where Set is clicked.
  const bool set_clicked = kit::action_button(ctx, theme, set, measurer).clicked;
  const bool delete_clicked = kit::action_button(ctx, theme, del, measurer).clicked;
  ctx.end_container();
  // Past this line there is no reason against acting, a root exists and at least one button was
  // clicked. The test of the root also guards the dereference that follows.
  if (reason || !app.workspace_root || !(set_clicked || delete_clicked)) return;

  std::string root = *app.workspace_root;
  std::string path(target);
  // The key is sent without surrounding spaces, so " color " names the property "color". The value
  // below is sent as typed.
  std::string key(oslayer::text::trim_unicode_space(key_text));
  app.begin_busy_task();
  // Exactly one task starts per pass; Set would win if both clicks were ever reported together.
  if (set_clicked) {
    std::string value = app.property_value_input.buffer.text();
    app.submit({"task_dialog_set_property", {{"root", root}, {"target", path}, {"key", key}, {"value", value}},
                app::TaskCount::None},
               [&] {
                 // The strings are moved here, after the parameters above were built from them.
                 // The captures are references to locals, so the lambda depends on running before
                 // this function returns.
                 app.bridge.spawn(ui::task_dialog_set_property(std::move(root), std::move(path), std::move(key),
                                                               std::move(value)));
               });
  } else {
    // Deleting needs only the key, so whatever stands in the value field is ignored.
    app.submit({"task_dialog_delete_property", {{"root", root}, {"target", path}, {"key", key}}, app::TaskCount::None},
               [&] { app.bridge.spawn(ui::task_dialog_delete_property(std::move(root), std::move(path), std::move(key))); });
  }
}

}  // namespace vesk_client_ui::ui::context_dialog
