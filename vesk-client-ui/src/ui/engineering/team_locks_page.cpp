// The Binary Locks page: the lock-a-file form, the queued lock requests,
// the owner and text filter of the team's locks, the four actions on the
// selected lock and its table.

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "ui/engineering/local_layout.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/context_dialog/option_sections.hpp"
#include "vesk-client-ui/ui/engineering/cards.hpp"
#include "vesk-client-ui/ui/engineering/sections.hpp"
#include "vesk-client-ui/ui/engineering/team_actions.hpp"
#include "vesk-client-ui/ui/engineering/team_cards.hpp"
#include "vesk-client-ui/ui/engineering/team_logic.hpp"
#include "vesk-client-ui/ui/lock_tasks.hpp"
#include "vesk-client-ui/ui/table_models.hpp"
#include "vesk-client/shell/actions.hpp"
#include "vesk-welmo-common/icons/atlas.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/cards.hpp"
#include "vesk-welmo-common/widgets/form_rows.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-table/table.hpp"
#include "welmo-widgets/basic/card.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/segmented.hpp"
#include "welmo-widgets/entry_fields.hpp"
#include "welmo-widgets/text_field.hpp"

namespace vesk_client_ui::ui::engineering {

using vesk_welmo_common::icons::AppIcon;
using vesk_welmo_common::widgets::action_button;
using vesk_welmo_common::widgets::ActionButton;
using vesk_welmo_common::widgets::ButtonSize;
using vesk_welmo_common::widgets::ButtonVariant;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutMode;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeKind;
using welmo_layout::style::SizeSpec;
using welmo_widgets::basic::Container;
using welmo_widgets::basic::Tone;

namespace team_locks_page_impl {

constexpr std::uint8_t kLocksEmptyImage = 9;

LayoutStyle card_column(float padding, float gap) {
  LayoutStyle style = full_column(gap);
  style.padding = {padding, padding, padding, padding};
  return style;
}


// Opens the path picker at the workspace root and puts the answer into the path field. Nothing is
// locked here: the user still has to press Lock File or Enter, and can edit the path or add a
// comment before that.
void browse_lock_file(app::ClientApp& app) {
  if (!app.workspace_root) return;
  // The callback captures nothing and gets the app as a parameter, so it holds no reference to
  // this call's locals and may run after this function has returned.
  app.ask_for_path({false, std::string(app.localized("Select File to Lock", "Selecionar Arquivo para Travar")),
                    std::filesystem::path(*app.workspace_root), {},
                    [](app::ClientApp& a, const std::filesystem::path& picked) {
                      // Checked again because the workspace may have been closed while the picker
                      // was open; dereferencing an empty optional would be undefined.
                      if (!a.workspace_root) return;
                      // A file below the root is entered as a repository path with a leading
                      // slash; one that can't be converted is entered as it was picked.
                      a.asset_path_input.set_text(browsed_lock_path(*a.workspace_root, picked.string()));
                    }});
}

// Starts a lock request from the form. The caller must already have ruled out a blank path and a
// running operation, since the workspace is the one condition tested here. Every value the task
// needs is copied out of the app at this point, so later edits in the fields or tick boxes don't
// change a request under way.
void submit_lock(app::ClientApp& app, std::string_view path_text) {
  if (!app.workspace_root) return;
  // The path arrives as typed. With blanks around it, " /Art/a.psd " is sent as "/Art/a.psd", and
  // the busy label is built from the same trimmed text.
  std::string path(oslayer::text::trim_unicode_space(path_text));
  app.begin_busy_owned(lock_busy_label(path, app.portuguese));
  std::string root = *app.workspace_root;
  std::string comment(app.lock_reason_input.buffer.text());
  std::string title(ui::lock_task_title(app.portuguese));
  // The steal choice as it stands at the click: a later tick is for the next request.
  const bool steal = app.lock_steal_force;
  // The callable refers to this function's locals and moves the strings out of them. It therefore
  // has to run before this function returns, and once at most: a second run would pass on
  // moved-from strings. The steal flag is written as text in the parameter list but handed to the
  // task as a bool.
  app.submit({"task_lock_from_locks_page",
              {{"root", root}, {"path", path}, {"comment", comment}, {"title", title}, {"steal", steal ? "true" : "false"}},
              app::TaskCount::Writes},
             [&] {
               ui::submit_lock_from_locks_page(app.bridge, app.writes_in_flight, std::move(root), std::move(path),
                                               std::move(comment), std::move(title), app.update_busy, steal);
             });
}

// Starts the task that watches one lock. Root, path and texts become owned strings first, because
// the spawned task can't rely on the workspace setting or the row selection staying as they are
// now.
void start_watch(app::ClientApp& app, const std::string& path) {
  if (!app.workspace_root) return;
  std::string root = *app.workspace_root;
  std::string owned = path;
  std::string title(ui::watch_lock_task_title(app.portuguese));
  std::string success(ui::watch_lock_success_text(app.portuguese));
  app.begin_busy_task();
  // Filed with TaskCount::None, where the lock request above uses TaskCount::Writes. As there, the
  // callable moves from locals it holds by reference, so it must run during this call and not
  // twice.
  app.submit({"task_watch_lock", {{"root", root}, {"path", owned}, {"success", success}, {"title", title}},
              app::TaskCount::None},
             [&] {
               app.bridge.spawn(
                   ui::task_watch_lock(std::move(root), std::move(owned), std::move(success), std::move(title)));
             });
}


// The search, the owner segment and the "{shown} / {all}" badge.
void locks_filter_row(welmo_core::context::Context& ctx, float gap, const ThemeTokens& theme, app::ClientApp& app,
                      welmo_layout::text_sizer::TextSizer& measurer, std::size_t shown) {
  // The page filters the locks before it draws this row. A changed search text or owner segment
  // therefore reaches the list, and the count passed in as shown, on the next frame.
  const Container row(ctx, "locks_filter_row", WidgetKind::Row, full_row(gap));
  (void)welmo_widgets::entry_fields::search_field(ctx, app.locks_filter_input, "locks_search", theme,
                                                  static_cast<std::uint32_t>(SizeKind::Fill), 1.0f, measurer);
  // The labels must stand in the order of the LockOwnerFilter values, because the enum's number is
  // used directly as the segment index.
  const std::array<std::string_view, 3> owners{app.localized("All", "Todas"), app.localized("Mine", "Minhas"),
                                               app.localized("Others", "Outros")};
  // lock_owner_filter caps the stored number at 2, so the index stays within the three labels even
  // if the setting holds something larger.
  std::size_t owner = static_cast<std::size_t>(lock_owner_filter(app.locks_owner_filter));
  if (welmo_widgets::basic::segmented_control(ctx, theme, "locks_owner_seg", owners, owner,
                                              welmo_widgets::basic::SegmentedOptions{}, measurer))
    app.locks_owner_filter = static_cast<std::uint8_t>(owner);
  (void)welmo_widgets::basic::badge(ctx, theme, fmt::format("{} / {}", shown, app.locks.size()),
                                    lock_count_tone(app.locks.size(), shown), 0.0f, false, false, measurer);
}

// Draws the four buttons first and carries out the clicks afterwards. That way the whole row is
// laid out from one state, even when an action changes the app. The pointer selected may be null,
// which the page pairs with a reason telling the user to click a row.
void lock_actions_row(welmo_core::context::Context& ctx, const ThemeTokens& theme, app::ClientApp& app,
                      welmo_layout::text_sizer::TextSizer& measurer, const vesk_client::ops::LockRow* selected,
                      std::optional<std::string_view> reason) {
  const Container row(ctx, "locks_actions_row", WidgetKind::Row, full_row(8.0f));
  // Copies: an action may change the lists the selection points into.
  const std::string path = selected ? selected->repo_path : std::string();
  // Needs both a selected lock and no reason, so a caller that passes null without a reason still
  // triggers nothing.
  const bool enabled = selected != nullptr && !reason;
  const bool unlock = action_button(ctx, theme,
                                    with_disabled_reason(ActionButton::make(app.localized("Unlock Selected", "Destravar Selecionado"))
                                                    .variant(ButtonVariant::Danger)
                                                    .size(ButtonSize::Regular)
                                                    .theme_icon(41),
                                                reason),
                                    measurer)
                          .clicked;
  const bool watch =
      action_button(ctx, theme,
                    with_disabled_reason(ActionButton::make(app.localized("Watch Lock", "Vigiar Trava"))
                                    .size(ButtonSize::Regular)
                                    .theme_icon(39)
                                    .tooltip(app.localized("Get notified as soon as this file is unlocked",
                                                           "Receber notificação assim que este arquivo for destravado")),
                                reason),
                    measurer)
          .clicked;
  const bool copy = action_button(ctx, theme,
                                  with_disabled_reason(ActionButton::make(app.localized("Copy Path", "Copiar Caminho"))
                                                  .variant(ButtonVariant::Quiet)
                                                  .size(ButtonSize::Regular)
                                                  .icon(AppIcon::Copy),
                                              reason),
                                  measurer)
                        .clicked;
  const bool explore = action_button(ctx, theme,
                                     with_disabled_reason(ActionButton::make(app.localized("Open in Explorer", "Abrir no Explorer"))
                                                     .variant(ButtonVariant::Quiet)
                                                     .size(ButtonSize::Regular)
                                                     .theme_icon(58),
                                                 reason),
                                     measurer)
                           .clicked;
  // Past this point path holds the path of a real row. The return comes after the buttons are
  // drawn, so they stay visible while disabled.
  if (!enabled) return;
  // Nothing is unlocked yet. The click records the path and the force choice and opens the
  // confirmation. Because the force choice is stored now, changing the tick box while the dialog
  // is open doesn't alter what was asked for.
  if (unlock) {
    app.pending_unlock_path = path;
    app.pending_unlock_force = app.lock_steal_force;
    app.confirm_unlock_open = true;
  }
  if (watch) start_watch(app, path);
  if (copy) (void)copy_path_to_clipboard(app.notifications, path, app.portuguese);
  // The path comes from the lock's record, not from a local file picker, so open_lock_in_explorer
  // checks it against the workspace and reports a refusal as a notification.
  if (explore) open_lock_in_explorer(app, path);
}

}  // namespace team_locks_page_impl

namespace tlp = team_locks_page_impl;



// Draws the form for locking a file and starts the request. path_text is the page's snapshot of
// the path field from before the field is drawn, and reason was worked out from that same
// snapshot. Submitting the snapshot keeps the two in step: the text that is sent is the text that
// was checked for blanks.
void lock_file_form(app::ClientApp& app, welmo_core::context::Context& ctx, const ThemeTokens& theme,
                    std::string_view id, const LayoutStyle& style, welmo_layout::text_sizer::TextSizer& measurer,
                    std::optional<std::string_view> reason, const std::string& path_text) {
  welmo_widgets::basic::card_container(ctx, theme, id, style, true, [&](welmo_core::context::Context& c) {
    {
      const Container row(c, "lock_form_row", WidgetKind::Row, full_row(8.0f));
      // The two fields share what the buttons leave, 45 : 35, so that Lock
      // File stays inside the card at narrow widths.
      const auto share = static_cast<std::uint32_t>(SizeKind::Fill);
      // The field is kept for its focus state, which the Enter test below needs.
      const auto path_field =
          welmo_widgets::text_field::text_field(app.asset_path_input, c, theme, "lock_path_in", share, 0.45f, measurer);
      ActionButton browse = ActionButton::make(app.localized("Browse...", "Escolher...")).theme_icon(58).size(
          ButtonSize::Regular);
      // Browse has its own condition and ignores reason. A blank path is one of the reasons that
      // disable Lock File, and picking a file is a way to fill that path, so sharing the reason
      // would block it. A running operation doesn't disable Browse either.
      if (!app.workspace_root) browse = browse.disabled_reason(app.localized("Open a workspace first", "Abra um workspace primeiro"));
      const bool browsed = action_button(c, theme, browse, measurer).clicked;
      const auto comment_field = welmo_widgets::text_field::text_field(app.lock_reason_input, c, theme,
                                                                       "lock_comment_in", share, 0.35f, measurer);
      const bool clicked = action_button(c, theme,
                                         with_disabled_reason(ActionButton::make(app.localized("Lock File", "Travar Arquivo"))
                                                         .variant(ButtonVariant::Pearl)
                                                         .size(ButtonSize::Regular)
                                                         .theme_icon(40),
                                                     reason),
                                         measurer)
                               .clicked;
      // Enter submits from the path field as well as from the comment field. Without the focus
      // test, Enter pressed elsewhere on the page would send a lock request.
      const bool entered = (path_field.has_focus || comment_field.has_focus) &&
                           c.input.key_pressed(welmo_core::keys::kEnter, welmo_core::keys::Modifiers{});
      // Enter doesn't pass through the button, so the button's disabled state can't stop it. The
      // test of reason here is what keeps a blank path or a busy app from submitting.
      if ((clicked || entered) && !reason) tlp::submit_lock(app, path_text);
      if (browsed) tlp::browse_lock_file(app);
    }
    vesk_welmo_common::widgets::disabled_hint(c, theme, reason, measurer);
    context_dialog::lock_advanced_section(c, theme, measurer, app);
  });
}

// Draws the queued requests and reports what was clicked instead of acting on it. Retrying or
// cancelling may change the queue, and doing so inside the loop over requests could invalidate the
// row being drawn. The caller acts on the answer once the card is finished.
LockQueueAnswer lock_queue_card(app::ClientApp& app, welmo_core::context::Context& ctx, const ThemeTokens& theme,
                                std::string_view id, const LayoutStyle& style,
                                std::span<const vesk_client::records::PendingLockRequest> requests,
                                welmo_layout::text_sizer::TextSizer& measurer) {
  LockQueueAnswer answer;
  welmo_widgets::basic::card_container(ctx, theme, id, style, true, [&](welmo_core::context::Context& c) {
    {
      const Container header(c, "plq_hdr", WidgetKind::Row, full_row(8.0f));
      (void)welmo_widgets::basic::badge(
          c, theme,
          fmt::format("{} {}", requests.size(),
                      app.localized("Queued Lock Request(s)", "Solicitação(ões) de Trava na Fila")),
          Tone::Warning, 0.0f, false, false, measurer);
      (void)welmo_widgets::basic::label_styled(
          c, theme,
          app.localized("Automatically retrying until Vesk Server finishes updating or reconnects.",
                        "Tentando automaticamente até o Servidor Vesk terminar a atualização ou reconectar."),
          3, welmo_widgets::basic::font_size_from(11.5f, theme.text_scale), 0.0f, theme.ink_secondary, false, 0.0f,
          0.0f, measurer);
      local_layout::spacer(c, "plq_hdr_spacer");
      if (action_button(c, theme,
                        ActionButton::make(app.localized("Retry Now", "Tentar Agora"))
                            .variant(ButtonVariant::Glass)
                            .size(ButtonSize::Compact)
                            .theme_icon(28),
                        measurer)
              .clicked)
        answer.retry = true;
    }
    // The answer has room for one cancelled id, and cancelling goes by id, not by row number, so
    // it still finds the right request if the queue has changed.
    for (const auto& request : requests) {
      // Scoped by the request's id, so a row keeps its widgets when others go.
      const welmo_widgets::basic::IdScope scope(c, request.id);
      const Container row(c, "plq_row", WidgetKind::Row, full_row(8.0f));
      // Texts and tone are worked out in lock_queue_row_texts, which needs no UI context; this
      // loop just places them.
      const LockQueueRowTexts texts = lock_queue_row_texts(request, app.portuguese);
      (void)welmo_widgets::basic::badge(c, theme, texts.action, Tone::Neutral, 0.0f, false, false, measurer);
      (void)welmo_widgets::basic::badge(c, theme, texts.state, texts.state_tone, 0.0f, false, false, measurer);
      (void)welmo_widgets::basic::label_styled(c, theme, texts.path, 2,
                                               welmo_widgets::basic::font_size_from(12.0f, theme.text_scale), 0.0f,
                                               theme.ink_primary, false, 0.0f, 0.0f, measurer);
      local_layout::spacer(c, "plq_row_spacer");
      if (action_button(c, theme,
                        ActionButton::make(app.localized("Cancel", "Cancelar"))
                            .variant(ButtonVariant::Quiet)
                            .size(ButtonSize::Compact),
                        measurer)
              .clicked)
        answer.cancel = request.id;
    }
  });
  return answer;
}

// Draws one frame of the page from top to bottom: section header, error card, lock form, queue,
// filter row, action row, then the table or the empty state. State lives in the app, and the
// locals are rebuilt on each call. The order matters: the form's reason is computed before its
// field is drawn, and the list is filtered and the selection repaired before the action row uses
// them.
void binary_locks_page(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme) {
  auto& ctx = env.ctx;
  const std::array<std::string_view, 2> segments{app.localized("Binary Locks", "Travas Binárias"), "Shelves & WIP"};
  std::size_t segment = 0;
  // segment is a local that starts at this page's own index, so the header shows Binary Locks as
  // chosen. Picking the other segment just changes app.page; there is no return, so the rest of
  // this frame is still drawn as the locks page.
  if (page_section_header(ctx, theme, "locks_page_hdr", AppIcon::Lock, app.localized("Team", "Equipe"), segments,
                          segment, env.measurer) &&
      segment == 1)
    app.page = 4;
  page_error_card(app, kLocksSlot, "locks_err_banner", env, theme);

  // An owned copy, taken before the form draws the field, because handling input there may change
  // the buffer.
  const std::string path_text(app.asset_path_input.buffer.text());
  std::optional<std::string_view> toolbar_reason = team_disabled_reason(app);
  // The blank path is considered last. With no workspace open the user is told to open one, not to
  // enter a path.
  if (!toolbar_reason && oslayer::text::trim_unicode_space(path_text).empty())
    toolbar_reason = app.localized("Pick a file or enter a repository path to lock",
                                   "Escolha um arquivo ou digite o caminho para travar");
  lock_file_form(app, ctx, theme, "locks_toolbar_card", tlp::card_column(10.0f, 8.0f), env.measurer, toolbar_reason,
                 path_text);

  if (!app.lock_queue.empty()) {
    // The card draws from a copy of the queue. Together with handling the answer after the card
    // returns, this keeps drain_lock_queue and the erase in cancel_queued_lock away from the rows
    // being drawn.
    const std::vector<vesk_client::records::PendingLockRequest> queued = app.lock_queue;
    const LockQueueAnswer answer =
        lock_queue_card(app, ctx, theme, "pending_lock_queue_card", tlp::card_column(10.0f, 6.0f), queued, env.measurer);
    if (answer.retry) app.drain_lock_queue();
    if (answer.cancel) cancel_queued_lock(app, *answer.cancel);
  }

  // The pointers lead into app.locks, so that list must not be changed or reallocated while
  // visible is in use. Row numbers from here on are positions in visible, not in app.locks.
  const std::vector<const vesk_client::ops::LockRow*> visible =
      filter_locks(app.locks, lock_owner_filter(app.locks_owner_filter), app.current_user_name(),
                   app.locks_filter_input.buffer.text());
  const bool had_selection = app.selected_lock_row.has_value();
  // The selection is a position in the filtered list, so it has to be checked against the new
  // length each frame. With three visible locks, row 2 is kept and row 5 is cleared. Nothing is
  // selected in its place.
  app.selected_lock_row = repair_lock_selection(app.selected_lock_row, visible.size());
  // The table's highlight goes with a selection the filter cleared.
  if (had_selection && !app.selected_lock_row) app.locks_table.selection.clear();
  // Indexing without a further check relies on the repair above, which leaves either no row or one
  // below visible.size().
  const vesk_client::ops::LockRow* selected = app.selected_lock_row ? visible[*app.selected_lock_row] : nullptr;
  std::optional<std::string_view> action_reason = team_disabled_reason(app);
  // The hint to click a row comes after the workspace and busy reasons, so it appears when a
  // selection is the one thing lacking.
  if (!action_reason && !selected)
    action_reason = app.localized("Click a lock row below to Unlock, Watch, or Open in Explorer",
                                  "Clique em uma trava abaixo para Destravar, Vigiar ou Abrir no Explorer");
  tlp::locks_filter_row(ctx, 8.0f, theme, app, env.measurer, visible.size());
  tlp::lock_actions_row(ctx, theme, app, env.measurer, selected, action_reason);

  // The test looks at the full list, not at the filtered one. If ten locks exist and the search
  // hides them all, the table is drawn without rows and the badge reads "0 / 10"; the empty state
  // below is kept for when there are no locks at all.
  if (!app.locks.empty()) {
    LayoutStyle table = tlp::card_column(4.0f, 0.0f);
    // With a basis of zero and a grow factor of 1, the card takes the height left over by the rows
    // above it instead of one that depends on how many locks there are.
    table.height = SizeSpec::percent(100.0f);
    table.flex_grow = 1.0f;
    table.flex_shrink = 1.0f;
    table.flex_basis = SizeSpec::px(0.0f);
    // The table model is given a vector of rows, whereas visible holds pointers, so the rows are
    // copied. The order is kept, which lets a row number from the table serve as an index into
    // visible.
    std::vector<vesk_client::ops::LockRow> rows;
    rows.reserve(visible.size());
    for (const auto* lock : visible) rows.push_back(*lock);
    welmo_widgets::basic::card_container(ctx, theme, "locks_table_card", table, false,
                                         [&](welmo_core::context::Context& c) {
                                           table_models::LocksTableModel model(rows, app::now_signed(app),
                                                                               app.portuguese);
                                           const auto response =
                                               welmo_table::table::mega_table(app.locks_table, c, theme, model,
                                                                              env.measurer);
                                           // The action row has already been drawn in this frame,
                                           // so the newly clicked lock reaches its buttons on the
                                           // next one. The range check keeps an index outside the
                                           // current rows from being stored.
                                           if (response.row_clicked && *response.row_clicked < rows.size())
                                             app.selected_lock_row = *response.row_clicked;
                                         });
  } else {
    (void)vesk_welmo_common::widgets::empty_state_card(
        ctx, theme, "locks_empty_art_card", page_illustration(app, env, theme, tlp::kLocksEmptyImage),
        app.localized("No active exclusive locks", "Nenhuma trava exclusiva ativa"),
        app.localized("Lock binary assets (FBX, PSD, UASSET, WAV) above before editing so teammates never overwrite "
                      "your work.",
                      "Trave assets binários (FBX, PSD, UASSET, WAV) acima antes de editar para evitar sobrescrita "
                      "pela equipe."),
        std::nullopt, env.measurer);
  }
}

}  // namespace vesk_client_ui::ui::engineering
