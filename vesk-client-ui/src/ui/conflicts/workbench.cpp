/*
 * Draws the conflicts page: a header with two tabs, a step indicator, an error card, a scan row,
 * one card per conflicted file and, when there are locks, a card for them. Everything is drawn
 * anew from ClientApp, which holds the lists, the busy flag and the pending choices; the functions
 * here keep no state of their own. Control runs from conflicts_workbench through conflicts_page to
 * the cards and their button rows. A click either starts a background task, after marking the app
 * busy, or stores a pending choice and raises a confirmation flag.
 */
#include "vesk-client-ui/ui/conflicts/workbench.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/conflicts/snapshot.hpp"
#include "vesk-client-ui/ui/engineering/cards.hpp"
#include "vesk-client-ui/ui/engineering/page_logic.hpp"
#include "vesk-client-ui/ui/engineering/sections.hpp"
#include "vesk-client-ui/ui/tool_tasks.hpp"
#include "vesk-welmo-common/icons/icon.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/cards.hpp"
#include "vesk-welmo-common/widgets/form_rows.hpp"
#include "welmo-widgets/basic/card.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/row_tints.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/scroll_area.hpp"
#include "welmo-widgets/basic/tone.hpp"
#include "welmo-widgets/basic/visuals.hpp"

namespace vesk_client_ui::ui::conflicts {

using vesk_welmo_common::icons::AppIcon;
using vesk_welmo_common::widgets::action_button;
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
using welmo_widgets::basic::Tone;
using welmo_widgets::basic::row_tints::with_alpha;

namespace workbench_impl {

// Passed to label_styled for every label except the line numbers of a snapshot, which pass 1.
constexpr std::uint16_t kRegular = 0;
// Selects which page's error page_error_card shows, so it has to match the slot under which this
// page's errors are stored.
constexpr std::uint8_t kPageSlot = 6;
constexpr std::uint8_t kEmptyImage = 7;

// Returned by value, so a caller can adjust its own copy: action_row turns on wrapping and the
// snapshot lines add padding without affecting other rows.
LayoutStyle row_style(float gap) {
  LayoutStyle style;
  style.mode = LayoutMode::Row;
  style.width = SizeSpec::percent(100.0f);
  style.height = SizeSpec::automatic();
  style.gap = gap;
  style.align_items = welmo_layout::style::Align::Center;
  return style;
}

// round(s × round(base × s)), each at least 9; 9 when the scale is not finite.
float scaled_size(float base, float s) {
  // A NaN or infinite scale would otherwise spread into the layout as a text size.
  if (!std::isfinite(s)) return 9.0f;
  // The scale is applied twice: a base of 12 at scale 1.5 gives 18 and then 27, so sizes grow with
  // the square of the scale.
  return font_size_from(font_size_from(base, s), s);
}

// The same number is cast to Tone for the badge in snapshot_column_header, so the two mappings
// have to agree or a column's border and badge would differ in colour. Numbers without a case, 0
// among them, get the secondary ink.
std::uint32_t tone_colour(const ThemeTokens& theme, std::uint8_t tone) {
  switch (tone) {
    case 1: return theme.emerald.dot;
    case 2: return theme.amber.dot;
    case 3: return theme.crimson.dot;
    case 4: return theme.accent_glacial;
    default: return theme.ink_secondary;
  }
}

// An empty reason means enabled, so callers can pass the busy text or another optional straight
// through instead of branching around each button.
ActionButton with_reason(ActionButton button, std::optional<std::string_view> reason) {
  return reason ? button.disabled_reason(*reason) : button;
}

// Fixes the arguments that are the same for every badge on this page and drops the result, since
// no badge here reacts to clicks.
void badge(Context& ctx, const ThemeTokens& theme, std::string_view text, Tone tone, TextSizer& measurer) {
  (void)welmo_widgets::basic::badge(ctx, theme, text, tone, 0.0f, false, false, measurer);
}

// Built once per draw by conflicts_page and shared by the conflict cards and the locks card, which
// keeps their padding and spacing equal.
LayoutStyle card_layout() {
  LayoutStyle style;
  style.mode = LayoutMode::Column;
  style.width = SizeSpec::percent(100.0f);
  style.height = SizeSpec::automatic();
  style.padding = {12.0f, 12.0f, 12.0f, 12.0f};
  style.gap = 8.0f;
  return style;
}

// Draws the three versions side by side. Mine and theirs are each compared with the base, not with
// each other, so a highlight tells what that side changed since the common ancestor.
void preview_row(Context& ctx, const ThemeTokens& theme, TextSizer& measurer, app::ClientApp& app,
                 const commands::ConflictRow& entry) {
  // A copy: drawing may not keep a reference into the cache.
  const SnapshotColumns cols = cached_snapshot_columns(app.snapshot_columns, entry, app.portuguese);
  const std::string_view common = app.localized("Common Base", "Base Comum");
  // With base revision 42 the subtitle reads "Common Base (r42)"; without a known revision the
  // number is left out.
  const std::string base_subtitle =
      entry.base_rev ? fmt::format("{} (r{})", common, *entry.base_rev) : std::string(common);
  const Container row(ctx, "conf_preview", WidgetKind::Row, row_style(10.0f));
  // The column ids also prefix the ids of their lines, so they must differ within this row.
  snapshot_column(ctx, theme, "col_mine", app.localized("MINE", "MINHA"),
                  app.localized("Local Working Copy", "Cópia Local"), 4, cols.mine, cols.base, true, measurer);
  // The base is what the other two are measured against, so it gets no lines to compare with and
  // comparison is switched off.
  snapshot_column(ctx, theme, "col_base", "BASE", base_subtitle, 0, cols.base, {}, false, measurer);
  snapshot_column(ctx, theme, "col_theirs", app.localized("THEIRS", "SERVIDOR"),
                  app.localized("Incoming Server Version", "Versão do Servidor"), 2, cols.theirs, cols.base, true,
                  measurer);
}

// Starts the task that settles one conflict without a further question. With `working` set the
// file on disk becomes the resolution, otherwise the base version does. Both variants share the
// strings and differ in task name, mode and the function spawned.
void start_resolve(app::ClientApp& app, std::string_view root, std::string_view path, bool working) {
  app.begin_busy_task();
  // The arguments are views into data of the current draw, while the task may run on after it, so
  // it gets strings of its own.
  std::string owned_root(root);
  std::string owned(path);
  std::string title(ui::resolve_task_title(app.portuguese));
  // The request holds its own copies of the strings by the time submit runs, which is why the
  // lambda may move the originals out. The lambda captures locals by reference and so is valid
  // just until this function returns.
  app.submit({working ? "task_resolve_conflict_working" : "task_resolve_conflict",
              {{"root", owned_root}, {"path", owned}, {"title", title}, {"mode", working ? "working" : "base"}},
              app::TaskCount::None},
             [&] {
               // Moving empties the captured strings, so this body can run once at most. Task
               // name, mode and function are each chosen by `working` and must stay in step.
               app.bridge.spawn(working ? ui::task_resolve_conflict_working(std::move(owned_root), std::move(owned),
                                                                            std::move(title))
                                        : ui::task_resolve_conflict(std::move(owned_root), std::move(owned),
                                                                    std::move(title)));
             });
}

// Like start_resolve, but the busy text names the file, because the app stays busy while the user
// works in an external program.
void start_merge_tool(app::ClientApp& app, std::string_view root, std::string_view path) {
  std::string label = fmt::format("{} {}...", app.localized("Waiting for merge tool on", "Aguardando merge em"), path);
  // The label is passed here and used again in the request below, so it must not be moved from at
  // this point.
  app.begin_busy_owned(label);
  std::string owned_root(root);
  std::string owned(path);
  std::string title(ui::conflict_merge_tool_task_title(app.portuguese));
  app.submit({"task_conflict_merge_tool",
              {{"root", owned_root}, {"path", owned}, {"title", title}, {"busy", label}},
              app::TaskCount::None},
             [&] {
               app.bridge.spawn(ui::task_conflict_merge_tool(std::move(owned_root), std::move(owned), std::move(title)));
             });
}

// Draws the buttons of one conflict and acts on the clicks. The resolving buttons need a workspace
// root and are left out without one; the merge tool part is drawn in both cases. `markers_reason`
// blocks Mark Resolved alone, while args.busy blocks every button that starts a task or asks for
// one.
void action_row(Context& ctx, const ThemeTokens& theme, TextSizer& measurer, const ConflictCardArgs& args,
                std::optional<std::string_view> markers_reason) {
  app::ClientApp& app = *args.app;
  const commands::ConflictRow& entry = *args.entry;
  // Wraps: on a narrow card the last buttons move to a second line instead
  // of running past the card's edge.
  LayoutStyle style = row_style(8.0f);
  style.wrap = 1;
  const Container row(ctx, "conf_actions", WidgetKind::Row, style);
  if (args.root) {
    // Records which file and side were chosen and raises the flag for the confirmation. Nothing is
    // resolved at this point, so both fields must be set together: the flag alone would confirm a
    // stale choice.
    const auto ask = [&](std::string_view side) {
      app.pending_conflict_choice = app::ConflictChoice{entry.path, std::string(side)};
      app.confirm_conflict_open = true;
    };
    if (action_button(ctx, theme,
                      with_reason(ActionButton::make(app.localized("Accept Mine (Local)", "Usar Minha Versão"))
                                      .variant(ButtonVariant::Accent)
                                      .size(ButtonSize::Regular)
                                      .tooltip(app.localized(
                                          "Keep your local edits and discard the server version (asks confirmation)",
                                          "Mantém suas edições locais e descarta a versão do servidor (pede "
                                          "confirmação)")),
                                  args.busy),
                      measurer)
            .clicked)
      ask("mine");
    if (action_button(ctx, theme,
                      with_reason(ActionButton::make(app.localized("Accept Theirs (Server)", "Usar Versão do Servidor"))
                                      .size(ButtonSize::Regular)
                                      .tooltip(app.localized(
                                          "Overwrite your local file with the server version (asks confirmation)",
                                          "Sobrescreve seu arquivo local com a versão do servidor (pede confirmação)")),
                                  args.busy),
                      measurer)
            .clicked)
      ask("theirs");
    // Unlike the two buttons before it, this one starts its task at once, without going through
    // pending_conflict_choice.
    if (action_button(ctx, theme,
                      with_reason(ActionButton::make(app.localized("Accept Base", "Usar Base"))
                                      .variant(ButtonVariant::Quiet)
                                      .size(ButtonSize::Regular)
                                      .tooltip(app.localized("Restore the common ancestor base version",
                                                             "Restaurar a versão base comum ancestral")),
                                  args.busy),
                      measurer)
            .clicked)
      start_resolve(app, *args.root, entry.path, false);
    // The busy reason comes first: while a task runs that is what blocks the button, and the hint
    // about markers shows again once the task is done.
    if (action_button(ctx, theme,
                      with_reason(ActionButton::make(app.localized("Mark Resolved", "Marcar Resolvido"))
                                      .size(ButtonSize::Regular)
                                      .theme_icon(3)
                                      .tooltip(app.localized("Keep the manually edited file on disk as the resolution",
                                                             "Mantém o arquivo editado manualmente no disco como "
                                                             "resolução")),
                                  args.busy ? args.busy : markers_reason),
                      measurer)
            .clicked)
      start_resolve(app, *args.root, entry.path, true);
    // Carries no busy reason, since revealing a file changes nothing and can be done while a task
    // runs.
    if (action_button(ctx, theme,
                      ActionButton::make(app.localized("Open in Explorer", "Abrir no Explorer"))
                          .variant(ButtonVariant::Quiet)
                          .size(ButtonSize::Regular)
                          .theme_icon(58),
                      measurer)
            .clicked)
      engineering::reveal_repo_path(app, explorer_repo_path(entry.path));
  }
  // With no usable tool the button leads to the settings instead, so there is no merge button that
  // could start nothing.
  if (merge_tool_unconfigured(entry.merge_tool)) {
    if (action_button(ctx, theme,
                      ActionButton::make(app.localized("Configure Merge Tool →", "Configurar Ferramenta →"))
                          .variant(ButtonVariant::Quiet)
                          .size(ButtonSize::Regular)
                          .theme_icon(38),
                      measurer)
            .clicked) {
      app.settings_tab = 1;
      app.open_settings();
    }
  } else {
    const std::string label = fmt::format("{} {}", app.localized("Merge in", "Mesclar em"), entry.merge_tool);
    // The button is drawn before the root is tested, because && evaluates the click first; the
    // tool starts when both hold.
    if (action_button(ctx, theme,
                      with_reason(ActionButton::make(label).size(ButtonSize::Regular).theme_icon(46), args.busy),
                      measurer)
            .clicked &&
        args.root)
      start_merge_tool(app, *args.root, entry.path);
  }
}

// The current step is worked out from the conflict list at each draw and not stored, so it cannot
// lag behind after a rescan. The names must stay in the order that conflicts_step counts in.
void step_indicator(Context& ctx, const ThemeTokens& theme, TextSizer& measurer, const app::ClientApp& app) {
  const std::array<std::string_view, 4> steps{
      app.localized("Scan Conflicts", "Detectar Conflitos"), app.localized("Compare 3-Way", "Comparar 3-Way"),
      app.localized("Resolve", "Resolver"), app.localized("Commit", "Commitar")};
  vesk_welmo_common::widgets::stepper(ctx, theme, "conflicts_stepper", steps, conflicts_step(app.conflicts), measurer);
}

// Shows the number of conflicts and the rescan button. Zero conflicts turn the badge from the
// error tone to the success tone.
void scan_row(Context& ctx, const ThemeTokens& theme, TextSizer& measurer, app::ClientApp& app,
              const std::optional<std::string>& root, std::optional<std::string_view> busy) {
  const Container row(ctx, "conflicts_scan_row", WidgetKind::Row, row_style(8.0f));
  const std::size_t count = app.conflicts.size();
  badge(ctx, theme, fmt::format("{} {}", count, app.localized("conflicted", "em conflito")),
        count != 0 ? Tone::Error : Tone::Success, measurer);
  // A missing workspace outranks a running task as the reason, because waiting for the task to end
  // would not enable the button.
  const std::optional<std::string_view> reason =
      !root ? std::optional(app.localized("Open a workspace first to scan for conflicts",
                                          "Abra um workspace primeiro para verificar conflitos"))
            : busy;
  if (action_button(ctx, theme,
                    with_reason(ActionButton::make(app.localized("Rescan Conflicts", "Reescanear Conflitos"))
                                    .size(ButtonSize::Regular)
                                    .theme_icon(28),
                                reason),
                    measurer)
          .clicked)
    app.load_conflicts();
}

}  // namespace workbench_impl

using namespace workbench_impl;

void snapshot_column_header(Context& ctx, float gap, const ThemeTokens& theme, std::string_view title,
                            std::uint8_t tone, std::string_view subtitle, TextSizer& measurer) {
  const Container row(ctx, "col_hdr", WidgetKind::Row, row_style(gap));
  // Tones above 4 become 0 before the cast, so a number such as 7 gives a neutral value here just
  // as it falls to the default in tone_colour.
  badge(ctx, theme, title, static_cast<Tone>(tone <= 4 ? tone : 0), measurer);
  (void)label_styled(ctx, theme, subtitle, kRegular, scaled_size(12.0f, theme.text_scale), -0.005f, theme.ink_primary,
                     false, 0.0f, 0.0f, measurer);
}

// Draws one version of the file as a bordered column of numbered lines. A line that differs from
// `compare` gets a tinted background, a "+ " prefix and stronger ink. Passing compare_on as false
// with an empty `compare` draws a plain column.
void snapshot_column(Context& ctx, const ThemeTokens& theme, std::string_view id, std::string_view title,
                     std::string_view subtitle, std::uint8_t tone, std::span<const std::string> lines,
                     std::span<const std::string> compare, bool compare_on, TextSizer& measurer) {
  LayoutStyle style;
  style.mode = LayoutMode::Column;
  // The three columns share the row equally, however long their lines.
  style.flex_grow = 1.0f;
  style.flex_shrink = 1.0f;
  style.flex_basis = SizeSpec::px(0.0f);
  // Without a zero minimum a long line could hold its column wider than its equal share.
  style.min_width = 0.0f;
  style.height = SizeSpec::automatic();
  style.padding = {10.0f, 10.0f, 10.0f, 10.0f};
  style.gap = 5.0f;
  const Container column(ctx, id, WidgetKind::Column, style);
  const std::uint32_t colour = tone_colour(theme, tone);
  {
    // The block ends the life of this reference before the widgets below add nodes to the same
    // context.
    welmo_core::context::Node& n = ctx.nodes[column.node];
    n.fill_colour = with_alpha(theme.bg_well_recessed, 230);
    n.text_colour = theme.ink_primary;
    n.border_colour = with_alpha(colour, 175);
    n.border_width = 1.35f;
  }
  snapshot_column_header(ctx, 6.0f, theme, title, tone, subtitle, measurer);
  welmo_widgets::basic::hairline_divider(ctx, theme, measurer);
  const float s = theme.text_scale;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Worked out once per line and used for the tint, the prefix and the ink, so the three cannot
    // disagree.
    const bool differs = snapshot_line_differs(lines, compare, compare_on, i);
    LayoutStyle line_style = row_style(6.0f);
    line_style.padding = {4.0f, 1.5f, 4.0f, 1.5f};
    // The index makes the id unique even when two lines have the same text, for example
    // col_mine_l0 and col_mine_l1.
    const Container line(ctx, fmt::format("{}_l{}", id, i), WidgetKind::Row, line_style);
    if (differs) {
      ctx.nodes[line.node].fill_colour = with_alpha(colour, 38);
      // The style may be absent, in which case the tint keeps its square corners.
      if (welmo_core::context::NodeStyle* st = ctx.style_mut(line.node)) st->corner_radii = {4.0f, 4.0f, 4.0f, 4.0f};
    }
    // Applies the scale once, unlike the line's text. At scale 1 the size is 10.5 rounded to 11;
    // at 0.5 it is 5.25, rounded to 5 and raised to 9. A scale that is not finite counts as 1.
    const float number_size = std::max(9.0f, std::round(10.5f * (std::isfinite(s) ? s : 1.0f)));
    (void)label_styled(ctx, theme, fmt::format("{:>2}", i + 1), 1, number_size, 0.0f, theme.ink_muted, true, 0.0f,
                       0.0f, measurer);
    (void)label_styled(ctx, theme, differs ? fmt::format("+ {}", lines[i]) : fmt::format("  {}", lines[i]), kRegular, scaled_size(11.0f, s),
                       -0.005f, differs ? theme.ink_primary : theme.ink_secondary, false, 0.0f, 0.0f, measurer);
  }
}

// Draws the whole card of one conflict: header with status badges, the three columns if there is
// something to show, a hint when marking as resolved is blocked, and the buttons. `args` holds
// pointers and views, which must stay valid for the whole call.
void conflict_rows(Context& ctx, const ThemeTokens& theme, std::string_view id, const LayoutStyle& layout, bool glass,
                   TextSizer& measurer, const ConflictCardArgs& args) {
  app::ClientApp& app = *args.app;
  const commands::ConflictRow& entry = *args.entry;
  welmo_widgets::basic::card_container(ctx, theme, id, layout, glass, [&](Context&) {
    {
      const Container header(ctx, "conf_hdr", WidgetKind::Row, row_style(8.0f));
      (void)vesk_welmo_common::icons::icon(ctx, "conf_ic", AppIcon::Warning, theme.crimson.dot, 16.0f);
      badge(ctx, theme, app.localized("CONFLICT", "CONFLITO"), Tone::Error, measurer);
      (void)label_styled(ctx, theme, entry.path, kRegular, scaled_size(13.0f, theme.text_scale), -0.005f,
                         theme.ink_primary, false, 0.0f, 0.0f, measurer);
      if (entry.has_markers)
        badge(ctx, theme, app.localized("MARKERS PENDING", "MARCADORES PENDENTES"), Tone::Warning, measurer);
      if (entry.has_side_files) badge(ctx, theme, app.localized("3-WAY READY", "3-WAY PRONTO"), Tone::Info, measurer);
    }
    // One available copy is enough for the preview.
    if (entry.has_side_files || entry.base_copy || entry.local_copy || entry.remote_copy)
      preview_row(ctx, theme, measurer, app, entry);
    // Stays empty for a file without markers, which leaves Mark Resolved to depend on the busy
    // reason alone.
    std::optional<std::string_view> markers_reason;
    if (entry.has_markers) {
      markers_reason = app.localized("Remove <<<<<<< conflict markers from this file before marking resolved",
                                     "Remova os marcadores <<<<<<< deste arquivo antes de marcar como resolvido");
      // The hint follows the same precedence as the button in action_row, so the text on the card
      // and the reason on the button match.
      vesk_welmo_common::widgets::disabled_hint(ctx, theme, args.busy ? args.busy : markers_reason, measurer);
    }
    action_row(ctx, theme, measurer, args, markers_reason);
  });
}

// Lists the locks with an Unlock button each. The number of rows is capped at kLockCardRows, while
// the badge in the header counts all locks, so the two can differ.
void exclusive_locks_card(Context& ctx, const ThemeTokens& theme, std::string_view id, const LayoutStyle& layout,
                          bool glass, TextSizer& measurer, app::ClientApp& app,
                          std::span<const vesk_client::ops::LockRow> locks, std::optional<std::string_view> busy) {
  welmo_widgets::basic::card_container(ctx, theme, id, layout, glass, [&](Context&) {
    {
      const Container header(ctx, "conf_locks_hdr", WidgetKind::Row, row_style(8.0f));
      (void)vesk_welmo_common::icons::icon(ctx, "conf_locks_ic", AppIcon::Lock, theme.amber.dot, 15.0f);
      (void)label_styled(ctx, theme, app.localized("Exclusive File Locks", "Travas Exclusivas de Arquivos"), kRegular,
                         scaled_size(13.0f, theme.text_scale), -0.005f, theme.ink_primary, false, 0.0f, 0.0f,
                         measurer);
      badge(ctx, theme, fmt::format("{} {}", locks.size(), app.localized("Active Locks", "Travas Ativas")),
            Tone::Warning, measurer);
    }
    // span::first requires a count no larger than the span, hence the minimum with its size.
    for (const auto& lock : locks.first(std::min(locks.size(), kLockCardRows))) {
      // Every row uses the id "lock_row"; the scope named after the path keeps the rows and their
      // buttons apart.
      const welmo_widgets::basic::IdScope scope(ctx, lock.repo_path);
      const Container row(ctx, "lock_row", WidgetKind::Row, row_style(8.0f));
      (void)label_styled(ctx, theme, lock.repo_path, kRegular, scaled_size(12.0f, theme.text_scale), -0.005f,
                         theme.ink_primary, false, 0.0f, 0.0f, measurer);
      badge(ctx, theme, lock.owner, Tone::Info, measurer);
      // A comment of nothing but white space gets no badge. The trimming serves the test alone;
      // the badge shows the comment as it was entered.
      if (!oslayer::text::trim_unicode_space(lock.comment).empty()) badge(ctx, theme, lock.comment, Tone::Neutral, measurer);
      if (action_button(ctx, theme,
                        with_reason(ActionButton::make(app.localized("Unlock", "Destravar"))
                                        .size(ButtonSize::Compact)
                                        .icon(AppIcon::Unlock),
                                    busy),
                        measurer)
              .clicked) {
        // The click stores the path and the force setting of this moment and then raises the flag;
        // the unlocking itself is left to the confirmation.
        app.pending_unlock_path = lock.repo_path;
        app.pending_unlock_force = app.lock_steal_force;
        app.confirm_unlock_open = true;
      }
    }
  });
}

// Draws the page from top to bottom and hands the cards one shared busy reason. It is called from
// within the scroll area set up by conflicts_workbench, which owns the strings behind the views
// passed in.
void conflicts_page(app::ClientApp& app, welmo::frame::FrameEnv& env, const ThemeTokens& theme,
                    std::string_view modified_tab, std::string_view conflicts_tab,
                    const std::optional<std::string>& root, bool glass) {
  Context& ctx = env.ctx;
  TextSizer& measurer = env.measurer;
  const std::array<std::string_view, 2> tabs{modified_tab, conflicts_tab};
  // Index 1 is this page's own tab. The header call comes first in the condition below, so `tab`
  // is read after the header has had its chance to change it; choosing tab 0 leads to page 0.
  std::size_t tab = 1;
  if (engineering::page_section_header(ctx, theme, "conflicts_page_hdr", AppIcon::Warning,
                                       app.localized("Changes", "Alterações"), tabs, tab, measurer) &&
      tab == 0)
    app.page = 0;
  step_indicator(ctx, theme, measurer, app);
  engineering::page_error_card(app, kPageSlot, "conflicts_err_banner", env, theme);
  // Made once per draw, so that all buttons give the same reason while a task runs.
  const std::optional<std::string_view> busy =
      app.busy ? std::optional(app.localized("Operation in progress...", "Operação em andamento..."))
               : std::nullopt;
  scan_row(ctx, theme, measurer, app, root, busy);

  const LayoutStyle card = card_layout();
  if (!app.conflicts.empty()) {
    // Iterates over a copy: the cards hold a pointer to their entry, and a click handled during
    // the loop could change app.conflicts underneath it.
    const std::vector<commands::ConflictRow> conflicts = app.conflicts;
    const std::optional<std::string_view> root_view =
        root ? std::optional<std::string_view>(*root) : std::nullopt;
    for (const auto& entry : conflicts)
      conflict_rows(ctx, theme, fmt::format("conflict_card_{}", entry.path), card, glass, measurer,
                    ConflictCardArgs{&app, &entry, busy, root_view});
  } else {
    (void)vesk_welmo_common::widgets::empty_state_card(
        ctx, theme, "conflicts_empty_card", engineering::page_illustration(app, env, theme, kEmptyImage),
        app.localized("No merge conflicts detected", "Nenhum conflito de merge detectado"),
        app.localized("When conflicting edits occur during Sync, Branch Switch, Merge, or Cherry-Pick, affected files "
                      "will appear here for safe 3-way resolution.",
                      "Quando alterações conflitantes ocorrerem em Sincronização, Troca de Branch, Merge ou "
                      "Cherry-Pick, os arquivos aparecerão aqui para resolução 3-way segura."),
        std::nullopt, measurer);
  }
  if (!app.locks.empty()) {
    // Copied for the same reason as the conflicts: the span given to the card must not depend on a
    // list that a click might change.
    const std::vector<vesk_client::ops::LockRow> locks = app.locks;
    exclusive_locks_card(ctx, theme, "conflicts_active_locks_card", card, glass, measurer, app, locks, busy);
  }
}

}  // namespace vesk_client_ui::ui::conflicts

namespace vesk_client_ui::ui::engineering {

// Entry point for the page: works out the tab titles, sets up the scroll area and draws the page
// inside it.
void conflicts_workbench(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme) {
  using namespace welmo_layout::style;
  // Before a status has been loaded the count is 0, so the tab reads "Modified (0)".
  const std::size_t modified = app.status ? app.status->changes.size() : 0;
  const std::string modified_tab = fmt::format("{} ({})", app.localized("Modified", "Modificados"), modified);
  const std::string conflicts_tab =
      fmt::format("{} ({})", app.localized("Conflicts", "Conflitos"), app.conflicts.size());
  // A local copy that lives through the scroll area call, because the cards keep a view of it.
  const std::optional<std::string> root = app.workspace_root;
  const bool glass = theme.enable_liquid_glass;
  LayoutStyle scroll;
  scroll.mode = LayoutMode::Column;
  scroll.width = SizeSpec::percent(100.0f);
  scroll.height = SizeSpec::percent(100.0f);
  scroll.padding = {10.0f, 10.0f, 10.0f, 10.0f};
  scroll.gap = 10.0f;
  // The body captures the locals above by reference, so it relies on being run during this call.
  welmo_widgets::basic::scroll_area::scroll_area(
      env.ctx, "conflicts_workbench_scroll", theme, scroll, false,
      welmo_widgets::basic::scroll_bars::ScrollBarMode::Auto, nullptr, [&](welmo_core::context::Context&) {
        conflicts::conflicts_page(app, env, theme, modified_tab, conflicts_tab, root, glass);
      });
}

}  // namespace vesk_client_ui::ui::engineering
