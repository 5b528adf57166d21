// The commit composer of the Changes page: the header and banners, the
// changelist chips and templates, the message box, and the commit, shelve,
// add, undo, redo and revert actions with the advanced options under them.

#include <fmt/format.h>

#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/context_dialog/option_sections.hpp"
#include "vesk-client-ui/ui/engineering/cards.hpp"
#include "vesk-client-ui/ui/engineering/sections.hpp"
#include "vesk-client-ui/ui/engineering/commit_rules.hpp"
#include "vesk-client-ui/ui/workspace_tasks.hpp"
#include "vesk-welmo-common/icons/icon.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/form_rows.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/checkbox.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/scroll_area.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/text_area.hpp"

namespace vesk_client_ui::ui::engineering {

namespace commit_page_impl {

using vesk_welmo_common::icons::AppIcon;
using vesk_welmo_common::widgets::action_button;
using vesk_welmo_common::widgets::ActionButton;
using vesk_welmo_common::widgets::ButtonSize;
using vesk_welmo_common::widgets::ButtonVariant;
using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutMode;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;
using welmo_widgets::basic::Container;
using welmo_widgets::basic::font_size_from;
using welmo_widgets::basic::IdScope;
using welmo_widgets::basic::label_styled;

constexpr std::uint16_t kRegular = 0;
constexpr std::uint16_t kSemibold = 2;

LayoutStyle line(float gap) { return full_row(gap); }
LayoutStyle column(float gap) { return full_column(gap); }

// Runs the size through font_size_from two times, feeding the first result back in with the same
// text_scale. The composer title and the "Commit Message" heading use it, while the plain labels
// here make one pass, so swapping one form for the other changes the heading's size wherever that
// function alters its input.
float twice(const ThemeTokens& theme, float size) {
  return font_size_from(font_size_from(size, theme.text_scale), theme.text_scale);
}

// Turns an optional rule into button state: a present reason disables the button and explains why,
// and an empty optional hands the button back untouched. The add, commit, shelve, undo, redo and
// revert buttons all pass through here, so whether they are enabled is decided in CommitRules and
// not at the drawing code.
ActionButton with_reason(ActionButton button, const std::optional<std::string>& reason) {
  return reason ? button.disabled_reason(*reason) : button;
}

// The cast is unchecked, so each number passed here has to match an AppIcon enumerator. Reordering
// that enum would change the icons without a compile error.
AppIcon app_icon(std::uint8_t n) { return static_cast<AppIcon>(n); }

// Draws the light buttons used for chips and templates. The variant arrives as a raw number and is
// cast without a check. No disabled reason is passed on, so unlike the action buttons these do not
// follow CommitRules.
welmo_core::context::Response push_button(Context& ctx, const ThemeTokens& theme, std::string_view text,
                                          std::uint8_t variant, welmo_layout::text_sizer::TextSizer& measurer) {
  welmo_widgets::basic::ButtonOptions options = welmo_widgets::basic::ButtonOptions::defaults();
  options.variant = static_cast<welmo_widgets::basic::ButtonVariant>(variant);
  welmo_core::context::Response out;
  return welmo_widgets::basic::button(out, ctx, theme, text, options, measurer);
}

// Gathers everything commit_rules looks at into one struct, so the decisions depend on plain
// values rather than on the app. Both commit_page and commit_page_reason come through here, which
// keeps the commit button and the reason reported elsewhere on the same rules. The counts and the
// message are parameters because the two callers get them from different places.
CommitRules rules_of(const app::ClientApp& app, std::uint64_t tracked, std::uint64_t untracked,
                     std::string_view message) {
  CommitRuleInputs in;
  in.busy = app.busy;
  in.amend = app.amend_last_commit;
  in.keep_locks = app.keep_locks;
  in.tracked = tracked;
  in.untracked = untracked;
  // The number of checked paths alone goes into the rules; the paths themselves are read again
  // from commit_selection when a shelve starts.
  in.checked = app.commit_selection.size();
  in.message_blank = message_is_blank(message);
  // Calling front() on an empty log would be undefined behaviour, so with no entries
  // first_operation keeps its default value. Only the entry at the front is looked at.
  if (!app.oplog_entries.empty()) in.first_operation = app.oplog_entries.front().command_invoked;
  in.portuguese = app.portuguese;
  return commit_rules(in);
}

void composer_header(Context& ctx, const ThemeTokens& theme, const app::ClientApp& app, const CommitRules& rules,
                     welmo_layout::text_sizer::TextSizer& measurer) {
  LayoutStyle style = line(7.0f);
  style.wrap = 1;  // the badge moves under the title in a narrow composer
  const Container row(ctx, "ws_comp_hdr", WidgetKind::Row, style);
  (void)vesk_welmo_common::icons::icon(ctx, "ws_comp_ic", app_icon(41), theme.accent_glacial, 16.0f);
  (void)label_styled(ctx, theme, app.localized("Commit Composer", "Compositor de Commit"), kSemibold,
                     twice(theme, 13.5f), -0.005f, theme.ink_primary, false, 0, 0, measurer);
  // The badge is optional: when the rules give none, the header is just the icon and the title.
  if (rules.badge)
    (void)welmo_widgets::basic::badge(ctx, theme, rules.badge->text, rules.badge->tone, 0, false, false, measurer);
}

// Picks which changelist the composer works on by writing app.selected_changelist, where an empty
// optional stands for the "All" chip. The map may be null, in which case just "All" and "+ New CL"
// are drawn.
void changelist_chips(Context& ctx, const ThemeTokens& theme, app::ClientApp& app,
                      const std::map<std::string, std::string>* changelists,
                      welmo_layout::text_sizer::TextSizer& measurer) {
  // Wraps like the template rows: in a narrow composer the last chips move
  // under the first instead of running past the card's edge.
  LayoutStyle style = line(6.0f);
  style.wrap = 1;
  const Container row(ctx, "ws_cl_chips", WidgetKind::Row, style);
  (void)label_styled(ctx, theme, "Changelist:", kRegular, font_size_from(11.0f, theme.text_scale), 0,
                     theme.ink_secondary, false, 0, 0, measurer);
  // The variant is worked out before the click is handled: with nothing selected this chip gets 2,
  // otherwise 3. The named chips below use the same two numbers, so the selected one stands out in
  // the same way.
  if (push_button(ctx, theme, app.localized("All", "Todas"), app.selected_changelist ? 3 : 2, measurer).clicked)
    app.selected_changelist.reset();
  if (changelists) {
    std::size_t shown = 0;
    for (const auto& [key, _] : *changelists) {
      // Stops after three chips. The map iterates in key order, so keys a, b, c and d draw a, b
      // and c; on the fourth pass shown is already 3 and the loop ends before d is drawn.
      if (shown++ == 3) break;
      // Each chip gets its own id scope from its key, which is unique in the map, so a chip keeps
      // its identity when others are added or removed around it.
      const IdScope scope(ctx, key);
      // An empty optional never equals a string, so no named chip is active while "All" is
      // selected.
      const bool active = app.selected_changelist == key;
      if (push_button(ctx, theme, key, active ? 2 : 3, measurer).clicked) app.selected_changelist = key;
    }
  }
  // Just raises a flag for the dialog; no changelist is created here and the current selection
  // stays as it is.
  if (push_button(ctx, theme, app.localized("+ New CL", "+ Nova CL"), 3, measurer).clicked)
    app.new_changelist_modal_open = true;
}

// Draws one row of one or two template buttons. The span points into the caller's vector, which
// has to stay alive for the whole call. The index makes the row id distinct from the other rows in
// the block.
void template_button_row(Context& ctx, const ThemeTokens& theme, app::ClientApp& app,
                         std::span<const vesk_client::records::CommitTemplate> pair, std::size_t index,
                         welmo_layout::text_sizer::TextSizer& measurer) {
  // Wraps: in a narrow composer the second name moves under the first
  // instead of running past the card's edge.
  LayoutStyle style = line(6.0f);
  style.wrap = 1;
  const Container row(ctx, fmt::format("ws_tpl_row_{}", index), WidgetKind::Row, style);
  for (const auto& t : pair) {
    const IdScope scope(ctx, t.name);
    // Clicking puts the template body in place of whatever was typed, so a draft message is not
    // kept or merged.
    if (push_button(ctx, theme, t.name, 0, measurer).clicked) app.commit_message_input.set_text(t.body);
  }
}

// Shows at most the first four templates, two to a row, in the order the preferences hold them.
void templates(Context& ctx, const ThemeTokens& theme, app::ClientApp& app,
               welmo_layout::text_sizer::TextSizer& measurer) {
  // Returns before the container is opened, so an empty list leaves neither the "Templates:" label
  // nor a gap in the column.
  if (app.client_prefs.commit_templates.empty()) return;
  const Container block(ctx, "ws_templates", WidgetKind::Column, column(6.0f));
  (void)label_styled(ctx, theme, "Templates:", kRegular, font_size_from(10.5f, theme.text_scale), 0,
                     theme.ink_secondary, false, 0, 0, measurer);
  // Copies: a click rewrites the message, never the list being walked.
  const auto& all = app.client_prefs.commit_templates;
  // Clamping to the list's size keeps the end iterator in range when fewer than four templates
  // exist.
  const std::vector<vesk_client::records::CommitTemplate> first(all.begin(),
                                                                all.begin() + std::min<std::size_t>(all.size(), 4));
  // Steps by two and clamps the last row. With three templates, i = 0 takes two items for row 0,
  // then i = 2 takes min(2, 3 - 2) = 1 item for row 1. Without the clamp the subspan would run
  // past the end.
  for (std::size_t i = 0; i < first.size(); i += 2)
    template_button_row(ctx, theme, app, std::span(first).subspan(i, std::min<std::size_t>(2, first.size() - i)), i / 2,
                        measurer);
}

// The count is passed in by commit_page, which takes it from the same message text that the rules
// judge. At zero it is drawn in the muted colour, otherwise in the accent.
void commit_message_header(Context& ctx, const ThemeTokens& theme, const app::ClientApp& app, std::size_t characters,
                           welmo_layout::text_sizer::TextSizer& measurer) {
  const Container row(ctx, "ws_msg_hdr", WidgetKind::Row, line(6.0f));
  (void)label_styled(ctx, theme, app.localized("Commit Message", "Mensagem de Commit"), kSemibold, twice(theme, 11.0f),
                     -0.005f, theme.ink_secondary, false, 0, 0, measurer);
  const std::string count = fmt::format("{} {}", characters, app.localized("characters", "caracteres"));
  (void)label_styled(ctx, theme, count, kRegular, font_size_from(10.5f, theme.text_scale), 0,
                     characters > 0 ? theme.accent_ash_pearl : theme.ink_muted, true, 0, 0, measurer);
}

void message_box(Context& ctx, const ThemeTokens& theme, app::ClientApp& app,
                 welmo_layout::text_sizer::TextSizer& measurer) {
  // The area's own well is the message's one frame: a painted box around it
  // would show as a box in a box.
  LayoutStyle style = column(0.0f);
  style.min_height = 72.0f;
  const Container well(ctx, "ws_commit_msg_well", WidgetKind::Column, style);
  // A message has a summary line and a body: Enter breaks the line (Ctrl+Enter
  // commits, in the frame), and the box grows to eight rows, then scrolls.
  (void)welmo_widgets::text_area::text_area(app.commit_message_input, ctx, theme, "ws_commit_msg", 3, 1.0f,
                                            welmo_widgets::text_area::AreaRows{3, 8}, measurer);
}

// Offers to add the whole untracked set at once, whatever is checked in the list. A click marks
// the app busy, then submits a task record together with the closure that spawns the work.
void add_all_button(Context& ctx, const ThemeTokens& theme, app::ClientApp& app, const CommitPageInputs& inputs,
                    const CommitRules& rules, welmo_layout::text_sizer::TextSizer& measurer) {
  // With nothing untracked the button is left out altogether rather than shown disabled.
  if (inputs.untracked == 0) return;
  const std::string label =
      fmt::format("{} ({})", app.localized("Add All New Files", "Adicionar Todos os Novos"), inputs.untracked);
  const auto r = action_button(
      ctx, theme,
      with_reason(ActionButton::make(label)
                      .variant(static_cast<ButtonVariant>(rules.add_variant))
                      .size(ButtonSize::Regular)
                      .icon(app_icon(29))
                      .width(welmo_layout::style::SizeKind::Fill, 1.0f)
                      .tooltip(app.localized("Stage all new untracked files in this workspace for commit",
                                             "Adicionar todos os arquivos novos deste workspace para commit")),
                  rules.add_reason),
      measurer);
  // Without an open workspace a click does nothing. The test comes before begin_busy_owned, so the
  // app is not left busy with no task to end it.
  if (!r.clicked || !app.workspace_root) return;
  // The task gets its own copy of the paths, so it does not depend on the page inputs after this
  // frame.
  std::vector<std::string> paths(inputs.untracked_paths.begin(), inputs.untracked_paths.end());
  std::string title(app.localized("Add", "Adicionar"));
  app.begin_busy_owned(app.portuguese ? fmt::format("Adicionando {} arquivo(s) novo(s)...", paths.size())
                                      : fmt::format("Adding {} new file(s)...", paths.size()));
  std::string root = *app.workspace_root;
  std::string listed;
  // Joins the paths with newlines for the record: a and b become "a\nb", with no newline at either
  // end.
  for (const auto& p : paths) listed += (listed.empty() ? "" : "\n") + p;
  // The record copies root and title while its argument is being built, and the closure moves the
  // originals out when it runs, so the record still holds full values. The closure captures locals
  // by reference and must not be kept beyond this function.
  app.submit({"task_commit_page_add_files", {{"root", root}, {"paths", listed}, {"title", title}},
              app::TaskCount::None},
             [&] {
               app.bridge.spawn(ui::task_commit_page_add_files(app.bridge.runtime(), std::move(root),
                                                               std::move(paths), std::move(title)));
             });
}

// Starts a shelve from the checked paths, the selected changelist and the message passed in. It
// does nothing without a workspace, and like the add action it sets the busy text before
// submitting.
void start_shelve(app::ClientApp& app, const std::string& message) {
  if (!app.workspace_root) return;
  std::vector<std::string> checked(app.commit_selection.begin(), app.commit_selection.end());
  std::string title(app.localized("Shelve", "Salvar em Shelf"));
  app.begin_busy(std::string(app.localized("Uploading changes to shelf...", "Enviando alterações para shelf...")));
  std::string root = *app.workspace_root;
  // Works out the description, paths and changelist for the record alone. The task below receives
  // the raw selection, message and flags instead of these values, so a change to its arguments
  // needs a matching change here or the record will describe something else.
  const ui::ShelveInputs shown =
      ui::shelve_changes_inputs(root, app.selected_changelist, message, app.keep_local_edits, checked);
  std::string listed;
  // Paths are optional in the result; when absent, the record carries an empty string under
  // "paths".
  if (shown.paths)
    for (const auto& p : *shown.paths) listed += (listed.empty() ? "" : "\n") + p;
  app::TaskRecord record{"task_shelve_changes",
                         {{"root", root},
                          {"description", shown.description},
                          {"paths", listed},
                          {"keep_local_edits", app.keep_local_edits ? "true" : "false"},
                          {"title", title}},
                         app::TaskCount::None};
  // The changelist argument is added only when there is one, so a reader of the record has to
  // accept that the key may be missing.
  if (shown.changelist) record.args.emplace_back("changelist", *shown.changelist);
  // The closure moves root, checked and title, so it has to come after the record is filled from
  // root and title, and nothing below may use them.
  app.submit(std::move(record), [&] {
    app.bridge.spawn(ui::task_shelve_changes(app.bridge.runtime(), std::move(root), app.selected_changelist, message,
                                             app.keep_local_edits, std::move(checked), std::move(title)));
  });
}

// Takes the message by value because a commit moves it into start_commit. The text is the one
// commit_page read at the start of the frame, the same text the rules were computed from.
void commit_action_row(Context& ctx, const ThemeTokens& theme, app::ClientApp& app, std::string message,
                       const CommitRules& rules, welmo_layout::text_sizer::TextSizer& measurer) {
  // Clicks are only remembered while the row is being drawn and acted on once the inner block has
  // closed the container, so starting a task does not change app state halfway through the row.
  bool commit = false;
  bool shelve = false;
  {
    const Container row(ctx, "ws_commit_actions", WidgetKind::Row, line(8.0f));
    commit = action_button(ctx, theme,
                           with_reason(ActionButton::make(rules.commit_label)
                                           .variant(ButtonVariant::Pearl)
                                           .size(ButtonSize::Large)
                                           .icon(app_icon(26))
                                           .width(welmo_layout::style::SizeKind::Fill, 1.0f)
                                           .tooltip(app.localized(
                                               "Send checked or all pending changes to the server (Ctrl+Enter)",
                                               "Enviar alterações marcadas ou pendentes para o servidor (Ctrl+Enter)")),
                                       rules.commit_reason),
                           measurer)
                 .clicked;
    shelve = action_button(ctx, theme,
                           with_reason(ActionButton::make(app.localized("Shelve", "Shelf"))
                                           .variant(ButtonVariant::Glass)
                                           .size(ButtonSize::Large)
                                           .icon(app_icon(6))
                                           .tooltip(app.localized(
                                               "Upload pending changes to a server shelf (keeps local files by "
                                               "default)",
                                               "Enviar alterações para uma shelf no servidor (mantém arquivos locais "
                                               "por padrão)")),
                                       rules.shelve_reason),
                           measurer)
                 .clicked;
  }
  // Shelve has to stay ahead of commit: it reads the message by reference, while start_commit
  // moves the string away. In the other order a shelve in the same frame could see an emptied
  // message.
  if (shelve) start_shelve(app, message);
  if (commit) app.start_commit(std::move(message));
}

void undo_redo_revert_row(Context& ctx, const ThemeTokens& theme, app::ClientApp& app, const CommitRules& rules,
                          welmo_layout::text_sizer::TextSizer& measurer) {
  const Container row(ctx, "ws_util_row", WidgetKind::Row, line(6.0f));
  ActionButton undo = ActionButton::make(app.localized("Undo", "Desfazer"))
                          .variant(ButtonVariant::Quiet)
                          .size(ButtonSize::Compact)
                          .icon(app_icon(34));
  // The tooltip comes from the rules, unlike the fixed one on redo, and is set only when they
  // provide one.
  if (rules.undo_tooltip) undo = undo.tooltip(*rules.undo_tooltip);
  if (action_button(ctx, theme, with_reason(undo, rules.undo_reason), measurer).clicked) app.start_undo();
  if (action_button(ctx, theme,
                    with_reason(ActionButton::make(app.localized("Redo", "Refazer"))
                                    .variant(ButtonVariant::Quiet)
                                    .size(ButtonSize::Compact)
                                    .icon(app_icon(35))
                                    .tooltip(app.localized("Re-apply the last undone local workspace operation",
                                                           "Refazer a última operação local desfeita")),
                                rules.redo_reason),
                    measurer)
          .clicked)
    app.start_redo();
  {
    // An empty growing box takes up the free width, which pushes "Revert All" to the far end, away
    // from undo and redo. The begin and end calls have to stay paired, since no scope object
    // closes this container.
    LayoutStyle spacer;
    spacer.flex_grow = 1.0f;
    ctx.begin_container("ws_util_spacer", WidgetKind::Row, spacer, welmo_core::context::kInheritLayer);
    ctx.end_container();
  }
  // A click reverts nothing by itself; it opens the confirmation.
  if (action_button(ctx, theme,
                    with_reason(ActionButton::make(app.localized("Revert All", "Reverter Tudo"))
                                    .variant(ButtonVariant::Danger)
                                    .size(ButtonSize::Compact),
                                rules.revert_all_reason),
                    measurer)
          .clicked)
    app.confirm_revert_all_open = true;
}

}  // namespace commit_page_impl

// Answers whether a commit is blocked, and why, without drawing the page. An empty result means
// the rules raise no objection. It counts changes from app.status itself, because it has no
// CommitPageInputs to read them from.
std::optional<std::string> commit_page_reason(const app::ClientApp& app) {
  // The status is dereferenced just below, so a workspace that has not loaded yet must return
  // here; its loading text also serves as the blocking reason.
  if (!app.status) return std::string(app.localized("Loading workspace...", "Carregando workspace..."));
  const ChangeCounts counts = change_counts(*app.status);
  return commit_page_impl::rules_of(app, counts.tracked, counts.untracked.size(),
                                    app.commit_message_input.buffer.text())
      .commit_reason;
}

// Draws the composer from top to bottom inside one scroll area. The rules are computed once per
// call and shared by the header, the action buttons and the hint, so these cannot disagree within
// a frame.
void commit_page(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme, const CommitPageInputs& inputs) {
  using namespace commit_page_impl;
  auto& ctx = env.ctx;
  auto& measurer = env.measurer;
  // Beside the list it fills the card's height and scrolls; stacked above
  // the list it takes its content's height, and the page scrolls.
  // Stacked it never scrolls itself, so it hands the wheel on to the page.
  const bool beside = main_split_is_row(ctx.viewport[0]);
  LayoutStyle area = column(8.0f);
  area.height = beside ? SizeSpec::percent(100.0f) : SizeSpec::automatic();
  welmo_widgets::basic::scroll_area::scroll_area(
      ctx, "ws_composer_scroll", theme, area, !beside, welmo_widgets::basic::scroll_bars::ScrollBarMode::Auto, nullptr,
      [&](Context&) {
        // Copies the text before any widget runs. A template click or typing further down changes
        // the input itself, so the count, the rules and the commit button see the new text on the
        // next frame.
        const std::string message = app.commit_message_input.buffer.text();
        const CommitRules rules = rules_of(app, inputs.tracked, inputs.untracked, message);
        composer_header(ctx, theme, app, rules, measurer);
        // The two banners are independent and can both show. This one offers a sync to head, the
        // next one switches the page to the conflicts.
        if (inputs.base_amended) {
          const std::string title =
              fmt::format("HEAD r{} {}", inputs.base_rev,
                          app.localized("was amended remotely", "foi emendada remotamente"));
          if (vesk_welmo_common::widgets::notice_card(
                  ctx, theme, "ws_head_amended_banner", vesk_welmo_common::widgets::Severity::Warning, title,
                  app.localized("Sync your workspace baseline before committing new edits.",
                                "Sincronize a base do workspace antes de enviar novas alterações."),
                  app.localized("Sync Now", "Sincronizar Agora"), measurer))
            app.start_sync_to_head();
        }
        if (inputs.conflicted > 0) {
          const std::string title =
              fmt::format("{} {}", inputs.conflicted, app.localized("conflict(s)", "conflito(s)"));
          if (vesk_welmo_common::widgets::notice_card(
                  ctx, theme, "ws_conflict_jump_banner", vesk_welmo_common::widgets::Severity::Error, title,
                  app.localized("Resolve first.", "Resolva antes."), app.localized("Resolve →", "Resolver →"),
                  measurer))
            app.page = 6;
        }
        changelist_chips(ctx, theme, app, inputs.changelists, measurer);
        templates(ctx, theme, app, measurer);
        commit_message_header(ctx, theme, app, message_characters(message), measurer);
        message_box(ctx, theme, app, measurer);
        add_all_button(ctx, theme, app, inputs, rules, measurer);
        // Passes the message copy, not the live input, so what gets committed is the text that the
        // rules approved.
        commit_action_row(ctx, theme, app, message, rules, measurer);
        {
          // The switch edits keep_local_edits in place. It is drawn after the action row, so a
          // shelve started in this frame has already read the earlier value.
          welmo_core::context::Response out;
          (void)welmo_widgets::basic::toggle_switch(
              out, ctx, theme,
              app.localized("Keep local edits after shelving", "Manter edições locais após criar shelf"),
              app.keep_local_edits, welmo_widgets::basic::SwitchOptions{}, measurer);
        }
        undo_redo_revert_row(ctx, theme, app, rules, measurer);
        // Receives the same reason that disables the commit button, so the explanation can be seen
        // without hovering over it.
        vesk_welmo_common::widgets::disabled_hint(ctx, theme, rules.commit_reason, measurer);
        context_dialog::commit_advanced_section(ctx, theme, measurer, app);
      });
}

}  // namespace vesk_client_ui::ui::engineering
