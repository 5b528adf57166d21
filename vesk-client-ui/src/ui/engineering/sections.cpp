// The page header, the page error card, the workspace error strip, the
// revision filter strip, the stacked labels and the shared path actions.

#include "vesk-client-ui/ui/engineering/sections.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>

#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client/shell/actions.hpp"
#include "vesk-welmo-common/icons/icon.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/error_card.hpp"
#include "vesk-welmo-common/widgets/form_rows.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"
#include "welmo-platform/win32/clipboard.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/card.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/node_style.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/segmented.hpp"
#include "welmo-widgets/basic/visuals.hpp"

namespace vesk_client_ui::ui::engineering {

using vesk_welmo_common::icons::AppIcon;
using vesk_welmo_common::widgets::ActionButton;
using vesk_welmo_common::widgets::ButtonSize;
using vesk_welmo_common::widgets::ButtonVariant;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutMode;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;
using welmo_widgets::basic::Container;
using welmo_widgets::basic::font_size_from;
using welmo_widgets::basic::label_styled;
namespace notifications = vesk_welmo_common::widgets::notifications;

namespace sections_impl {

// Font ids of the text system: regular and semibold.
constexpr std::uint16_t kRegularFont = 0;
constexpr std::uint16_t kSemiboldFont = 2;

// The height is automatic with a floor of 42, so the header keeps that height for short content
// and can grow when the scaled title or a trailing control is taller.
LayoutStyle header_style() {
  LayoutStyle style;
  style.mode = LayoutMode::Row;
  style.width = SizeSpec::percent(100.0f);
  style.height = SizeSpec::automatic();
  style.min_height = 42.0f;
  style.padding = {12.0f, 6.0f, 12.0f, 6.0f};
  style.gap = 10.0f;
  style.align_items = welmo_layout::style::Align::Center;
  return style;
}

}  // namespace sections_impl

// Returns true when the segmented control reports a new choice this frame; the control gets
// `selected` by reference and updates it there. With no segments the control is skipped,
// `selected` stays as it was and the result is false.
bool page_section_header(Context& ctx, const ThemeTokens& theme, std::string_view id, AppIcon icon,
                         std::string_view title, std::span<const std::string_view> segments, std::size_t& selected,
                         TextSizer& measurer, const std::function<void()>& trailing) {
  // The container closes when `panel` leaves scope at the end of the function, so the icon, title,
  // segments, spacer and whatever `trailing` draws all become children of this row.
  const Container panel(ctx, id, WidgetKind::Panel, sections_impl::header_style());
  welmo_widgets::basic::apply_glass(ctx, panel.node, theme.glass_surface_1, {10.0f, 10.0f, 10.0f, 10.0f},
                                    theme.border_hairline);
  (void)vesk_welmo_common::icons::icon(ctx, fmt::format("{}_ic", id), icon, theme.accent_ash_pearl, 18.0f);
  (void)label_styled(ctx, theme, title, sections_impl::kSemiboldFont, font_size_from(14.5f, theme.text_scale), -0.01f,
                     theme.ink_primary, false, 0.0f, 0.0f, measurer);
  bool changed = false;
  if (!segments.empty()) {
    changed = welmo_widgets::basic::segmented_control(ctx, theme, fmt::format("{}_seg", id), segments, selected,
                                                      welmo_widgets::basic::SegmentedOptions{}, measurer);
  }
  // An empty row with flex_grow 1 takes up the width left over after the icon, title and segments,
  // which pushes the trailing controls to the right edge. It is opened and closed at once so that
  // nothing lands inside it.
  LayoutStyle spacer;
  spacer.mode = LayoutMode::Row;
  spacer.flex_grow = 1.0f;
  spacer.width = SizeSpec::automatic();
  ctx.begin_container(fmt::format("{}_sp", id), WidgetKind::Row, spacer, welmo_core::context::kInheritLayer);
  ctx.end_container();
  // Callers may pass an empty function for a header without trailing controls; calling an empty
  // std::function would throw, hence the test.
  if (trailing) trailing();
  return changed;
}

// Draws the stored error for one page slot, if there is one, and applies the click on the card:
// the recovery button runs the error's action, and any other result except "nothing" dismisses the
// entry. The open or closed state of the details lives in a set of slots, apart from the errors
// themselves.
void page_error_card(app::ClientApp& app, std::uint8_t slot, std::string_view id, welmo::frame::FrameEnv& env,
                     const ThemeTokens& theme) {
  const auto found = app.page_errors.find(slot);
  if (found == app.page_errors.end()) return;
  // A copy, not a reference: the actions below may change or erase the map entry, and `record` has
  // to stay valid through them.
  const vesk_welmo_common::widgets::ErrorSummary record = found->second;
  // Membership in the set is turned into a plain bool for the card to toggle, then written back at
  // the end of the function.
  bool expanded = app.page_error_details_open.contains(slot);
  const std::uint8_t result = vesk_welmo_common::widgets::error_card(env.ctx, theme, id, record, expanded,
                                                                     app.portuguese ? 1 : 0, env.measurer);
  if (result == vesk_welmo_common::widgets::kErrorCardRecovery) {
    // The entry is not erased on this path; whether the error goes away is left to the recovery
    // action.
    app.run_error_action(static_cast<std::uint8_t>(record.recovery));
  } else if (result != vesk_welmo_common::widgets::kErrorCardNothing) {
    app.page_errors.erase(slot);
  }
  // This runs on each frame the card is drawn. Inserting a slot that is present or erasing one
  // that is absent changes nothing, so no comparison with the earlier state is needed.
  if (expanded) {
    app.page_error_details_open.insert(slot);
  } else {
    app.page_error_details_open.erase(slot);
  }
}

// Stacks the folder path, the error card and a row of three actions. `error` and `root` are
// references into the caller's data and may point at `app.status_error` and `app.workspace_root`,
// which the handlers here reset, so neither may be read after those resets. The current order
// keeps to that: each is last used before its source can be cleared.
void workspace_error_strip(Context& ctx, float gap, const ThemeTokens& theme, app::ClientApp& app,
                           std::string_view root, TextSizer& measurer,
                           const vesk_welmo_common::widgets::ErrorSummary& error) {
  const Container column(ctx, "ws_err_strip", WidgetKind::Column, welmo_widgets::basic::column_style(gap, 0));
  const std::uint8_t language = app.portuguese ? 1 : 0;
  (void)vesk_welmo_common::widgets::path_strip(
      ctx, theme, "ws_err_path_strip", app.localized("Selected Workspace Folder", "Pasta do Workspace Selecionado"),
      root, false, language, app.notifications, measurer);
  const std::uint8_t card = vesk_welmo_common::widgets::error_card(ctx, theme, "ws_overview_err_banner", error,
                                                                   app.workspace_error_details_open, language,
                                                                   measurer);
  // The recovery action reads `error` and leaves the status error in place, while a dismissal
  // clears it. Unlike the page card, the details flag is a single bool on the app, handed straight
  // to the card.
  if (card == vesk_welmo_common::widgets::kErrorCardRecovery) {
    app.run_error_action(static_cast<std::uint8_t>(error.recovery));
  } else if (card != vesk_welmo_common::widgets::kErrorCardNothing) {
    app.status_error.reset();
  }
  LayoutStyle row;
  row.mode = LayoutMode::Row;
  row.gap = 8.0f;
  row.width = SizeSpec::percent(100.0f);
  // This row is opened inside the column and both close at the end of the function, so the three
  // buttons below sit side by side under the card.
  const Container buttons(ctx, "ws_err_actions", WidgetKind::Row, row);
  const auto retry = vesk_welmo_common::widgets::action_button(
      ctx, theme,
      ActionButton::make(app.localized("Retry", "Tentar Novamente"))
          .variant(ButtonVariant::Pearl)
          .size(ButtonSize::Regular)
          .theme_icon(28),
      measurer);
  if (retry.clicked) {
    // The old error is cleared before the refresh, not after, so that a new error set by the
    // refresh is not wiped out.
    app.status_error.reset();
    app.refresh_workspace();
  }
  const auto sign_in = vesk_welmo_common::widgets::action_button(
      ctx, theme, ActionButton::make(app.localized("Sign In...", "Entrar...")).size(ButtonSize::Regular).theme_icon(40),
      measurer);
  if (sign_in.clicked) app.reset_login_form();
  const auto close = vesk_welmo_common::widgets::action_button(
      ctx, theme,
      ActionButton::make(app.localized("Close Workspace", "Fechar Workspace"))
          .variant(ButtonVariant::Quiet)
          .size(ButtonSize::Regular),
      measurer);
  if (close.clicked) {
    // The root and the error go together, since the error described the workspace being closed.
    app.workspace_root.reset();
    app.status_error.reset();
  }
}

// Shows how many revisions pass the filter and offers a button to drop it. The app is const here,
// so the request goes back through `clear`, which is set to true on a click and otherwise left
// untouched; the caller must initialise it to false and do the clearing.
void history_filter_strip(Context& ctx, float gap, const ThemeTokens& theme, const app::ClientApp& app,
                          std::size_t shown, std::size_t total, TextSizer& measurer, bool& clear) {
  LayoutStyle row;
  row.mode = LayoutMode::Row;
  row.gap = gap;
  row.width = SizeSpec::percent(100.0f);
  row.align_items = welmo_layout::style::Align::Center;
  const Container strip(ctx, "hist_filter_strip", WidgetKind::Row, row);
  // With 3 of 120 revisions matching, the badge reads "3 / 120 revisions" in the Info tone. With
  // none matching it reads "0 / 120 revisions" in the Warning tone, so an empty list is visibly
  // the filter's result.
  const std::string text = fmt::format("{} / {} {}", shown, total, app.localized("revisions", "revisões"));
  (void)welmo_widgets::basic::badge(ctx, theme, text,
                                    shown > 0 ? welmo_widgets::basic::Tone::Info : welmo_widgets::basic::Tone::Warning,
                                    0.0f, false, false, measurer);
  welmo_widgets::basic::ButtonOptions options;
  options.size = 0;
  welmo_core::context::Response out;
  const auto pressed =
      welmo_widgets::basic::button(out, ctx, theme, app.localized("Clear Filter", "Limpar Filtro"), options, measurer);
  if (pressed.clicked) clear = true;
}

// Puts the folder in the secondary colour above the name. An empty folder, as for an item at the
// root, drops the first line altogether, so the name stands alone without a blank line above it.
void path_two_line_label(Context& ctx, float gap, std::string_view folder, std::string_view name,
                         const ThemeTokens& theme, TextSizer& measurer) {
  LayoutStyle column = welmo_widgets::basic::column_style(gap, 0);
  column.width = SizeSpec::automatic();
  // Grow and shrink are both 1, so the label fills the free width of its row and gives way when
  // the row gets narrow.
  column.flex_grow = 1.0f;
  column.flex_shrink = 1.0f;
  const Container lines(ctx, "path_lines", WidgetKind::Column, column);
  const float scale = theme.text_scale;
  if (!folder.empty()) {
    (void)label_styled(ctx, theme, folder, sections_impl::kRegularFont, font_size_from(font_size_from(10.5f, scale), scale), -0.005f,
                       theme.ink_secondary, false, 0.0f, 0.0f, measurer);
  }
  (void)label_styled(ctx, theme, name, sections_impl::kRegularFont, font_size_from(font_size_from(12.5f, scale), scale), -0.005f,
                     theme.ink_primary, false, 0.0f, 0.0f, measurer);
}

// Both lines are emitted even when the subtitle is empty, unlike path_two_line_label, which skips
// its empty first line.
void title_subtitle_label(Context& ctx, const ThemeTokens& theme, std::string_view title, std::string_view subtitle,
                          TextSizer& measurer) {
  const Container lines(ctx, "title_lines", WidgetKind::Column, welmo_widgets::basic::column_style(2.0f, 0));
  const float scale = theme.text_scale;
  (void)label_styled(ctx, theme, title, sections_impl::kRegularFont, font_size_from(font_size_from(13.5f, scale), scale), -0.005f,
                     theme.ink_primary, false, 0.0f, 0.0f, measurer);
  (void)label_styled(ctx, theme, subtitle, sections_impl::kRegularFont, font_size_from(font_size_from(11.0f, scale), scale), -0.005f,
                     theme.ink_secondary, false, 0.0f, 0.0f, measurer);
}

LayoutStyle full_row(float gap) noexcept {
  LayoutStyle style;
  style.mode = welmo_layout::style::LayoutMode::Row;
  style.width = welmo_layout::style::SizeSpec::percent(100.0f);
  style.height = welmo_layout::style::SizeSpec::automatic();
  style.gap = gap;
  style.align_items = welmo_layout::style::Align::Center;
  return style;
}

// Starts from full_row and changes the direction and the cross-axis alignment. Full width,
// automatic height and gap carry over, so a change to those in full_row also reaches columns.
// Stretch makes the children span the column's width.
LayoutStyle full_column(float gap) noexcept {
  LayoutStyle style = full_row(gap);
  style.mode = welmo_layout::style::LayoutMode::Column;
  style.align_items = welmo_layout::style::Align::Stretch;
  return style;
}

void hairline_divider(Context& ctx, const ThemeTokens& theme, std::string_view id) {
  LayoutStyle rule;
  rule.width = SizeSpec::percent(100.0f);
  // The height shrinks as the scale grows, so height times scale stays 1: a scale of 2 gives 0.5,
  // and 1.5 gives about 0.67. Scales below 1, zero included, are treated as 1, which caps the
  // height at 1 and avoids a division by zero.
  rule.height = SizeSpec::px(1.0f / std::max(1.0f, ctx.scale));
  const Container divider(ctx, id, WidgetKind::Divider, rule);
  // The node index is checked before the array is touched; when it is out of range the divider is
  // left without its colour. The fill flag is or-ed in so that paint flags already set on the node
  // survive.
  if (divider.node < ctx.nodes.size()) {
    ctx.nodes[divider.node].fill_colour = theme.border_hairline;
    ctx.nodes[divider.node].paint_flags |= welmo_widgets::basic::kNodeFill;
  }
}

// Goes through the overload that reuses the copied text as the toast body, so the user sees the
// path that was copied.
bool copy_path_to_clipboard(welmo_widgets::toasts::ToastQueue& queue, std::string_view path, bool portuguese) {
  return copy_to_clipboard(queue, path, portuguese ? "Caminho Copiado" : "Path Copied", portuguese);
}

bool copy_to_clipboard(welmo_widgets::toasts::ToastQueue& queue, std::string_view text, std::string_view title,
                       bool portuguese) {
  return copy_to_clipboard(queue, text, title, text, portuguese);
}

// The other overloads and copy_path_to_clipboard end up here. The success toast is pushed after
// the clipboard call has succeeded; on failure an error toast replaces it and the caller gets
// false, so callers need not report the failure themselves.
bool copy_to_clipboard(welmo_widgets::toasts::ToastQueue& queue, std::string_view text, std::string_view title,
                       std::string_view body, bool portuguese) {
  if (!welmo_platform::win32::clipboard_set_text(text)) {
    notifications::push_error(queue,
                              portuguese ? "Não foi possível copiar para a área de transferência"
                                         : "Could not copy to the clipboard",
                              portuguese ? 1 : 0);
    return false;
  }
  notifications::push(queue, title, body, welmo_widgets::toasts::ToastSeverity::Success);
  return true;
}

// Turns a repository path into a local one under the open workspace and shows it in Explorer.
// Without an open workspace it returns silently. Both later steps can fail, and each failure is
// reported as an error toast, since the function returns nothing.
void reveal_repo_path(app::ClientApp& app, std::string_view repo_path) {
  if (!app.workspace_root) return;
  const std::uint8_t language = app.portuguese ? 1 : 0;
  auto local = join_workspace_path(*app.workspace_root, repo_path);
  // A path that cannot be joined to the root stops here, so Explorer is not called without a valid
  // local path.
  if (!local) {
    notifications::push_error(app.notifications, local.error(), language);
    return;
  }
  if (auto shown = vesk_client::shell::open_in_explorer(*local); !shown)
    notifications::push_error(app.notifications, shown.error(), language);
}

}  // namespace vesk_client_ui::ui::engineering
