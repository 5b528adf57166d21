// The commit page: message header with its character count, the quick tags,
// the message field, the amend and keep-locks options, the pending changes
// and the commit and close buttons.
#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/context_dialog/page_parts.hpp"
#include "vesk-client-ui/ui/context_dialog/page_rules.hpp"
#include "vesk-client-ui/ui/context_dialog/pages.hpp"
#include "vesk-client-ui/ui/engineering/page_logic.hpp"
#include "vesk-welmo-common/icons/icon.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/form_rows.hpp"
#include "welmo-core/frame_start.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/checkbox.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/scroll_area.hpp"
#include "welmo-widgets/text_field.hpp"

namespace vesk_client_ui::ui::context_dialog {

namespace dialog_commit_detail {

using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutMode;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;
namespace basic = welmo_widgets::basic;
namespace kit = vesk_welmo_common::widgets;

// text_field takes its size kind as a plain integer, so the enum is cast once here.
constexpr std::uint32_t kFillWidth = static_cast<std::uint32_t>(welmo_layout::style::SizeKind::Fill);
constexpr auto kHeaderIcon = static_cast<vesk_welmo_common::icons::AppIcon>(41);
constexpr auto kCommitIcon = static_cast<vesk_welmo_common::icons::AppIcon>(26);


// A message of spaces or line breaks alone counts as blank, the same as no text at all.
bool blank(std::string_view text) { return oslayer::text::trim_unicode_space(text).empty(); }

// Ctrl alone with Enter (the keypad's counts as Enter); not consumed.
bool ctrl_enter(const Context& ctx) {
  welmo_core::keys::Modifiers ctrl;
  ctrl.ctrl = 1;
  return ctx.input.key_pressed(welmo_core::keys::kEnter, ctrl);
}

}  // namespace dialog_commit_detail

// Draws the title and the count of the message it is handed. The caller passes the text read at
// the start of the frame, so an edit made later in that frame reaches the count in the next one.
void commit_message_header(Context& ctx, const ThemeTokens& theme, TextSizer& measurer, app::ClientApp& app,
                           std::string_view message) {
  namespace d = dialog_commit_detail;
  welmo_layout::style::LayoutStyle header = page_row(8.0f);
  header.width = welmo_layout::style::SizeSpec::fill(1.0f);
  // The container object keeps the row open until it goes out of scope. It must stay a named
  // local: a temporary would close the row at once and the children would land outside it.
  const d::basic::Container top(ctx, "dlg_commit_header", d::WidgetKind::Row, header);
  (void)vesk_welmo_common::icons::icon(ctx, "dlg_commit_ic", d::kHeaderIcon, theme.accent_glacial, 15.0f);
  {
    // The title takes the width the count leaves, so the count sits right.
    welmo_layout::style::LayoutStyle grow = page_row(0.0f);
    grow.flex_grow = 1.0f;
    grow.flex_shrink = 1.0f;
    const d::basic::Container title(ctx, "dlg_commit_title", d::WidgetKind::Row, grow);
    const float once = d::basic::font_size_from(13.0f, theme.text_scale);
    (void)d::basic::label_styled(ctx, theme, app.localized("Commit Message", "Mensagem de Commit"), 0,
                                 d::basic::font_size_from(once, theme.text_scale), -0.005f, theme.ink_primary, false,
                                 0.0f, 0.0f, measurer);
  }
  // The count is taken from the untrimmed text while the colour follows the trimmed one: three
  // spaces give "3 chars", but still in the muted colour.
  const std::string count =
      fmt::format("{} {}", code_point_count(message), app.localized("chars", "caract."));
  (void)d::basic::label_styled(ctx, theme, count, 1, d::basic::font_size_from(11.0f, theme.text_scale), 0.0f,
                               d::blank(message) ? theme.ink_muted : theme.accent_glacial, true, 0.0f, 0.0f,
                               measurer);
}

// Draws one line per pending change, a status badge followed by the path, inside a scroll area. It
// only reads the status view, which has to outlive the call.
void status_row_list(Context& ctx, std::string_view id, const ThemeTokens& theme, const welmo_layout::style::LayoutStyle& layout,
                     const commands::WorkspaceStatusView& status, TextSizer& measurer) {
  namespace d = dialog_commit_detail;
  d::basic::scroll_area::scroll_area(
      ctx, id, theme, layout, false, welmo_widgets::basic::scroll_bars::ScrollBarMode::Auto, nullptr,
      [&](Context& c) {
        // Caps the rows built in each frame. Changes past the cap are not listed, though the badge
        // in commit_dialog still counts all of them.
        const std::size_t rows = std::min(status.changes.size(), kCommitListRows);
        for (std::size_t i = 0; i < rows; ++i) {
          const vesk_client::workspace::StatusRow& change = status.changes[i];
          // Each line uses the same "dlg_commit_file" id, so the index sets them apart. Identity
          // follows the position and not the path: when a change drops out of the list, the rows
          // after it take over the ids of their predecessors.
          const d::basic::IdScope scope(c, static_cast<std::uint64_t>(i));
          const d::basic::Container line(c, "dlg_commit_file", d::WidgetKind::Row, page_row(6.0f));
          (void)d::basic::badge(c, theme, change.status, engineering::status_color(change.status), 0.0f, false, false,
                                measurer);
          (void)d::basic::label_styled(c, theme, change.path, 0, d::basic::font_size_from(13.0f, theme.text_scale),
                                       -0.005f, theme.ink_primary, false, 0.0f, 0.0f, measurer);
        }
      });
}

// The message is read twice. The first copy feeds the header and the tags, the second, taken after
// the field is drawn, decides whether a commit is allowed and is what gets committed. Moving the
// second read up would commit text that lacks this frame's typing.
void commit_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer) {
  namespace d = dialog_commit_detail;
  // A copy rather than a view, as a tag click replaces the buffer's text while the loop below
  // still uses this string.
  const std::string shown = app.commit_message_input.buffer.text();
  commit_message_header(ctx, theme, measurer, app, shown);

  {
    const d::basic::Container tags(ctx, "dlg_commit_tags", d::WidgetKind::Row, page_row(6.0f));
    const d::basic::ButtonOptions ghost = ghost_chip();
    for (std::string_view tag : kQuickTags) {
      // The tag itself serves as the id, so the entries of kQuickTags have to differ from one
      // another.
      const d::basic::IdScope scope(ctx, tag);
      welmo_core::context::Response r;
      // The new text is built from the copy made at the start of the frame. The field is drawn
      // after the tags, so it shows the inserted tag in the same frame.
      if (d::basic::button(r, ctx, theme, tag, ghost, measurer).clicked)
        app.commit_message_input.set_text(insert_quick_tag(shown, tag));
    }
  }

  (void)welmo_widgets::text_field::text_field(app.commit_message_input, ctx, theme, "dlg_commit_msg", d::kFillWidth,
                                              1.0f, measurer);

  {
    const d::basic::Container options(ctx, "dlg_commit_opts", d::WidgetKind::Row, page_row(14.0f));
    // One response serves both checkboxes, since neither result is looked at; the choices live in
    // app.amend_last_commit and app.keep_locks.
    welmo_core::context::Response r;
    (void)d::basic::checkbox(r, ctx, theme, app.localized("Amend last commit (HEAD)", "Emendar último commit (HEAD)"),
                             app.amend_last_commit, d::basic::CheckboxOptions::defaults(), measurer);
    (void)d::basic::checkbox(r, ctx, theme, app.localized("Keep locks after commit", "Manter travas após commit"),
                             app.keep_locks, d::basic::CheckboxOptions::defaults(), measurer);
  }

  // Until a status has been loaded, neither the badge nor the list appears, which keeps "not known
  // yet" apart from "nothing pending".
  if (app.status) {
    const std::size_t n = app.status->changes.size();
    // With three changes the badge reads "3 pending file(s)" in the warning tone; with none it
    // reads "0 pending file(s)" in the success tone.
    const std::string badge = fmt::format("{} {}", n, app.localized("pending file(s)", "arquivo(s) pendente(s)"));
    (void)d::basic::badge(ctx, theme, badge, n > 0 ? d::basic::BadgeTone::Warning : d::basic::BadgeTone::Success,
                          0.0f, false, false, measurer);
    const welmo_layout::style::LayoutStyle list = page_list_style();
    status_row_list(ctx, "dlg_commit_files", theme, list, *app.status, measurer);
  }

  // Read again: the field or a tag may have changed it this frame.
  std::string message = app.commit_message_input.buffer.text();
  // Absent means the status is unknown, zero means it is known to be empty. The rule below
  // receives the two as different cases.
  const std::optional<std::size_t> pending =
      app.status ? std::optional<std::size_t>(app.status->changes.size()) : std::nullopt;
  // Worked out after the checkboxes and the field, so the amend choice and the message are this
  // frame's. The same reason feeds the hint, the button and the shortcut, which keeps the three in
  // agreement.
  const std::optional<std::string_view> reason = commit_disabled_reason(
      app.workspace_root.has_value(), app.busy, app.amend_last_commit, message, pending, app.portuguese);
  d::kit::disabled_hint(ctx, theme, reason, measurer);
  const bool shortcut = d::ctrl_enter(ctx);

  // The clicks are only noted while the button row is open and acted on once it has closed, so
  // neither action runs in the middle of building the row.
  bool commit = false;
  bool close = false;
  {
    const d::basic::Container buttons(ctx, "dlg_commit_buttons", d::WidgetKind::Row, page_row(8.0f));
    d::kit::ActionButton button = d::kit::ActionButton::make(app.localized("Commit Changes", "Confirmar Commit"))
                                      .variant(d::kit::ButtonVariant::Pearl)
                                      .size(d::kit::ButtonSize::Large)
                                      .icon(d::kCommitIcon);
    if (reason) button = button.disabled_reason(*reason);
    commit = d::kit::action_button(ctx, theme, button, measurer).clicked;
    welmo_core::context::Response r;
    close = d::basic::button(r, ctx, theme, app.localized("Close", "Fechar"), d::basic::ButtonOptions::defaults(),
                             measurer)
                .clicked;
  }
  // The button already carries the disabled reason, but the shortcut does not pass through the
  // button and so has to test the reason itself. The message is moved out here, so it must not be
  // read after this line.
  if (commit || (shortcut && !reason)) app.start_commit(std::move(message));
  // Closing is queued as a platform request and not carried out here. It is tested apart from the
  // commit, so one does not rule out the other.
  if (close)
    ctx.platform_requests.push_back(
        welmo_core::frame_start::PlatformRequest::make(welmo_core::frame_start::kRequestClose));
}

}  // namespace vesk_client_ui::ui::context_dialog
