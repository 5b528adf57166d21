#include "vesk-client-ui/ui/branches/tag_form.hpp"

#include "oslayer/text.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/branch_tasks.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/form_rows.hpp"
#include "welmo-layout/style.hpp"

namespace vesk_client_ui::ui::branches {

void create_tag_form(welmo_core::context::Context& ctx, float spacing, std::uint8_t align,
                     const welmo_theme::tokens::ThemeTokens& theme, bool portuguese, app::ClientApp& app,
                     welmo_layout::text_sizer::TextSizer& measurer, bool& submit,
                     std::optional<std::string_view> disabled_reason, const std::optional<std::string>& workspace_root,
                     std::string_view tag_text) {
  namespace kit = vesk_welmo_common::widgets;
  using welmo_layout::style::LayoutMode;
  using welmo_layout::style::SizeSpec;

  welmo_layout::style::LayoutStyle row;
  row.mode = LayoutMode::Row;
  row.width = SizeSpec::percent(100.0f);
  row.gap = spacing;
  row.align_items = static_cast<welmo_layout::style::Align>(align);
  (void)ctx.begin_container("tag_form", welmo_core::context::WidgetKind::Row, row, welmo_core::context::kInheritLayer);

  welmo_layout::style::LayoutStyle column;
  column.mode = LayoutMode::Column;
  column.flex_grow = 1.0f;
  column.flex_shrink = 1.0f;
  (void)ctx.begin_container("tag_field", welmo_core::context::WidgetKind::Column, column,
                            welmo_core::context::kInheritLayer);
  const welmo_core::context::Response field = kit::form_text_field(
      ctx, theme, "v2_new_tag", portuguese ? "Tag de Versão na Revisão Atual" : "Release Tag at Current Revision",
      app.tag_name_input, /*required=*/false, "", {}, measurer);
  if (field.has_focus && ctx.input.key_pressed(welmo_core::keys::kEnter, welmo_core::keys::Modifiers{})) submit = true;
  ctx.end_container();

  const std::string_view title = portuguese ? kCreateTagTitlePt : kCreateTagTitle;
  kit::ActionButton button = kit::ActionButton::make(title).size(kit::ButtonSize::Regular).theme_icon(90);
  if (disabled_reason) button = button.disabled_reason(*disabled_reason);
  const bool clicked = kit::action_button(ctx, theme, button, measurer).clicked;
  ctx.end_container();

  if (!(clicked || (submit && !disabled_reason)) || !workspace_root) return;
  std::string root = *workspace_root;
  std::string name(oslayer::text::trim_unicode_space(tag_text));
  std::string task_title(title);
  app.begin_busy_task();
  app.submit({"task_create_tag", {{"root", root}, {"name", name}, {"title", task_title}}, app::TaskCount::None},
             [&] { app.bridge.spawn(ui::task_create_tag(std::move(root), std::move(name), std::move(task_title))); });
}

}  // namespace vesk_client_ui::ui::branches
