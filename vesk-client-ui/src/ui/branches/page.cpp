/*
 * Lays out the branches page: a status row, the form for a new branch, the branch cards, the
 * commit graph and the trash bin of deleted branches. It is redrawn from app state each frame, and
 * a button is drawn and its click read in one call, so actions start in the middle of layout.
 * Small rule functions decide names, texts and the reason for which a button is disabled; the
 * widgets just show the outcome. Longer work is submitted as a task after the app is marked busy,
 * while cherry-picks and deletions first open a confirmation. The workspace root is passed down by
 * pointer and may hold no value, so it is tested before an action uses it.
 */
#include "vesk-client-ui/ui/branches/page.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/branch_tasks.hpp"
#include "vesk-client-ui/ui/branches/graph.hpp"
#include "vesk-client-ui/ui/context_dialog/option_sections.hpp"
#include "vesk-client-ui/ui/engineering/cards.hpp"
#include "vesk-client-ui/ui/engineering/sections.hpp"
#include "vesk-welmo-common/icons/icon.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/cards.hpp"
#include "vesk-welmo-common/widgets/form_rows.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/card.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/row_tints.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/scroll_area.hpp"
#include "welmo-widgets/basic/visuals.hpp"

namespace vesk_client_ui::ui::branches {

using vesk_client::ops::BranchRecord;
using vesk_client::ops::TrashRefView;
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
using welmo_layout::text_sizer::TextSizer;
using welmo_theme::tokens::ThemeTokens;
using welmo_widgets::basic::Container;
using welmo_widgets::basic::Tone;

namespace branches_page_impl {

// Key of this page's error entry. The error card and the test for the "not loaded" state both use
// it and have to agree, or a failed load would show both.
constexpr std::uint8_t kPageSlot = 1;
constexpr std::uint8_t kEmptyIcon = 62;

// Sets no width, so each caller decides: the base column fixes 172 px, while the name and
// description columns and the branch cards grow.
LayoutStyle branch_column(float gap) {
  LayoutStyle style;
  style.mode = LayoutMode::Column;
  style.gap = gap;
  return style;
}

LayoutStyle card_style(float gap) {
  LayoutStyle style = engineering::full_column(gap);
  style.padding = {12.0f, 12.0f, 12.0f, 12.0f};
  return style;
}

// A nominal size n drawn at max(round(m × s), 9), m = max(round(n × s), 9).
float nominal(float n, float s) {
  // A size of 13 at scale 1.25 becomes 16.25, rounds to 16, and the second step makes it 20. A
  // scale that is not finite skips both steps and gets the floor.
  if (!std::isfinite(s)) return 9.0f;
  return welmo_widgets::basic::font_size_from(welmo_widgets::basic::font_size_from(n, s), s);
}

void text(Context& ctx, const ThemeTokens& theme, std::string_view value, float size, std::uint32_t colour,
          TextSizer& measurer, std::uint16_t weight = 0) {
  (void)welmo_widgets::basic::label_styled(ctx, theme, value, weight, size, 0.0f, colour, false, 0.0f, 0.0f, measurer);
}

void badge(Context& ctx, const ThemeTokens& theme, std::string_view value, Tone tone, TextSizer& measurer) {
  (void)welmo_widgets::basic::badge(ctx, theme, value, tone, 0.0f, false, false, measurer);
}

// Without a reason the button comes back unchanged and enabled.
ActionButton with_reason(ActionButton button, std::optional<std::string_view> reason) {
  return reason ? button.disabled_reason(*reason) : button;
}

// Drawing and click test are one call. Placed behind a condition, the button is not just inactive
// but absent, which the Delete and Restore buttons rely on.
bool clicked(Context& ctx, const ThemeTokens& theme, TextSizer& measurer, const ActionButton& button) {
  return action_button(ctx, theme, button, measurer).clicked;
}

// Restyles a container that already exists, so it must run after the container is opened. An index
// past the node list is ignored, as is a node without a style.
void fill_node(Context& ctx, std::uint32_t node, std::uint32_t fill, std::uint32_t border, float border_width,
               float radius) {
  if (node >= ctx.nodes.size()) return;
  auto& n = ctx.nodes[node];
  n.fill_colour = fill;
  n.border_colour = border;
  n.border_width = border_width;
  // The flag is added with OR so that other paint flags of the node survive.
  n.paint_flags |= welmo_widgets::basic::kNodeFill;
  if (auto* st = ctx.style_mut(node)) st->corner_radii = {radius, radius, radius, radius};
}

// ---- actions ----

void start_create_branch(app::ClientApp& app, const std::string& root, std::string_view name) {
  // The strings are copied first, because `root` and `name` are borrowed from the caller and the
  // task needs its own. The submit record copies them again as its arguments are built; the moves
  // happen later, when the lambda runs. Since the lambda captures by reference, it has to run
  // before submit returns.
  std::string owned_root = root;
  std::string owned(name);
  // Taken from the app and not from a parameter, so the text still goes along when the window is
  // too narrow to show the description field.
  std::string description = app.branch_description_input.buffer.text();
  std::string title(create_branch_title(app.portuguese));
  // Sets the busy state before the task is handed over, so the buttons that test it are blocked
  // from then on.
  app.begin_busy_task();
  app.submit({"task_graph_create_branch",
              {{"root", owned_root}, {"name", owned}, {"description", description}, {"title", title}},
              app::TaskCount::None},
             [&] {
               app.bridge.spawn(ui::task_graph_create_branch(std::move(owned_root), std::move(owned),
                                                             std::move(description), std::move(title)));
             });
}

void start_create_and_switch(app::ClientApp& app, const std::string& root, std::string_view name) {
  std::string owned_root = root;
  std::string owned(name);
  std::string title(create_branch_title(app.portuguese));
  // Read once, so the record and the spawned task carry the same choice even if the setting is
  // changed afterwards. The record stores it as text, the task takes the bool.
  const bool auto_stash = app.auto_stash;
  app.begin_busy_task();
  app.submit({"task_graph_switch_branch",
              {{"root", owned_root}, {"name", owned}, {"title", title}, {"auto_stash", auto_stash ? "true" : "false"}},
              app::TaskCount::None},
             [&] {
               app.bridge.spawn(ui::task_graph_switch_branch(app.bridge.runtime(), std::move(owned_root),
                                                             std::move(owned), std::move(title), auto_stash));
             });
}

// Counterpart of start_create_and_switch for a branch that already has a card; it uses its own
// task and title, and takes the auto-stash setting the same way.
void start_switch_row(app::ClientApp& app, const std::string& root, std::string_view branch) {
  std::string owned_root = root;
  std::string owned(branch);
  app.begin_busy_task();
  std::string title(switch_branch_title(app.portuguese));
  const bool auto_stash = app.auto_stash;
  app.submit({"task_graph_switch_branch_row",
              {{"root", owned_root}, {"branch", owned}, {"title", title}, {"auto_stash", auto_stash ? "true" : "false"}},
              app::TaskCount::None},
             [&] {
               app.bridge.spawn(ui::task_graph_switch_branch_row(app.bridge.runtime(), std::move(owned_root),
                                                                 std::move(owned), std::move(title), auto_stash));
             });
}

// The entry is named by its trash id and not by the branch name; the same id scopes its row in the
// card.
void start_restore(app::ClientApp& app, const std::string& root, std::string_view trash_id) {
  std::string owned_root = root;
  std::string owned(trash_id);
  std::string title(restore_branch_title(app.portuguese));
  app.begin_busy_task();
  app.submit({"task_restore_trash_ref", {{"root", owned_root}, {"trash_id", owned}, {"title", title}},
              app::TaskCount::None},
             [&] {
               app.bridge.spawn(
                   ui::task_restore_trash_ref(std::move(owned_root), std::move(owned), std::move(title)));
             });
}

// The name on the clipboard through the runner, and a notification.
void copy_branch_name(Context& ctx, app::ClientApp& app, std::string_view name) {
  ctx.clipboard_out = std::string(name);
  vesk_welmo_common::widgets::notifications::push(app.notifications,
                                                  app.localized("Branch Copied", "Branch Copiada"), name,
                                                  welmo_widgets::toasts::ToastSeverity::Success);
}

// ---- one branch card ----

void branch_card(Context& ctx, const ThemeTokens& theme, TextSizer& measurer, app::ClientApp& app,
                 const BranchRecord& branch, const BranchCardArgs& args) {
  LayoutStyle style = branch_column(6.0f);
  style.padding = {11.0f, 11.0f, 11.0f, 11.0f};
  style.flex_grow = 1.0f;
  style.flex_shrink = 1.0f;
  // A zero basis with equal growth splits a row evenly, whatever the length of the texts. A card
  // alone in its row takes the full width.
  style.flex_basis = SizeSpec::px(0.0f);
  // The id contains the branch name, so names have to differ between cards of the same row.
  const Container card(ctx, fmt::format("br_card_{}", branch.name), WidgetKind::Column, style);
  // The current branch gets a tinted fill and a border of 2 instead of 1; the rest of the card
  // looks the same.
  if (branch.is_current)
    fill_node(ctx, card.node, welmo_widgets::basic::row_tints::with_alpha(theme.accent_glacial, 0x16),
              theme.accent_glacial, 2.0f, 10.0f);
  else
    fill_node(ctx, card.node, theme.glass_surface_1.fill_top, theme.border_hairline, 1.0f, 10.0f);
  const float s = theme.text_scale;
  {
    const Container title(ctx, "br_card_title", WidgetKind::Row, engineering::full_row(6.0f));
    (void)vesk_welmo_common::icons::icon(ctx, "ic", AppIcon::Branch,
                                         branch.is_current ? theme.emerald.dot : theme.accent_glacial, 15.0f);
    text(ctx, theme, branch.name, nominal(13.0f, s), theme.ink_primary, measurer, 2);
    badge(ctx, theme, fmt::format("r{}", branch.head_rev), Tone::Neutral, measurer);
    if (branch.is_current) badge(ctx, theme, app.localized("CURRENT", "ATUAL"), Tone::Success, measurer);
    if (branch.is_protected()) badge(ctx, theme, app.localized("PROTECTED", "PROTEGIDA"), Tone::Warning, measurer);
  }
  text(ctx, theme, branch_description_text(branch, app.portuguese), nominal(11.5f, s), theme.ink_secondary, measurer);

  // The pointer must not be null here, but the optional behind it may be empty.
  const std::optional<std::string>& root = *args.workspace_root;
  // Syncing and copying need no root from here, so the current branch keeps its buttons without
  // one. Another branch leaves before the actions row is opened, which avoids an empty row and
  // makes the later `*root` valid.
  if (!branch.is_current && !root) return;
  const Container actions(ctx, "br_card_actions", WidgetKind::Row, engineering::full_row(6.0f));
  if (branch.is_current) {
    if (clicked(ctx, theme, measurer,
                with_reason(ActionButton::make(app.localized("Sync Latest", "Sincronizar"))
                                .size(ButtonSize::Compact)
                                .icon(AppIcon::Download),
                            args.busy)))
      app.start_sync_to_head();
    // Not tied to the busy state: copying a name starts no task. The same holds for the Copy
    // button of the other branches.
    if (clicked(ctx, theme, measurer,
                ActionButton::make(app.localized("Copy Name", "Copiar"))
                    .size(ButtonSize::Compact)
                    .variant(ButtonVariant::Quiet)
                    .icon(AppIcon::Copy)))
      copy_branch_name(ctx, app, branch.name);
    return;
  }
  if (clicked(ctx, theme, measurer,
              with_reason(ActionButton::make(app.localized("Switch Branch", "Trocar"))
                              .size(ButtonSize::Compact)
                              .variant(ButtonVariant::Pearl),
                          args.busy)))
    start_switch_row(app, *root, branch.name);
  // Starts a preview for this branch; no merge is made at this point.
  if (clicked(ctx, theme, measurer,
              with_reason(ActionButton::make(app.localized("Merge Here", "Mesclar Aqui")).size(ButtonSize::Compact),
                          args.busy)))
    app.start_merge_preview(branch.name);
  if (clicked(ctx, theme, measurer,
              ActionButton::make(app.localized("Copy", "Copiar"))
                  .size(ButtonSize::Compact)
                  .variant(ButtonVariant::Quiet)
                  .icon(AppIcon::Copy)))
    copy_branch_name(ctx, app, branch.name);
  // The rule is tested first, so a branch that may not be deleted shows no Delete button at all,
  // rather than a disabled one.
  if (branch_deletable(branch) &&
      clicked(ctx, theme, measurer,
              with_reason(ActionButton::make(app.localized("Delete", "Excluir"))
                              .size(ButtonSize::Compact)
                              .variant(ButtonVariant::Danger),
                          args.busy))) {
    // The name is stored together with the open flag, so the dialog knows its branch. The deletion
    // itself waits for the confirmation.
    app.pending_trash_branch = branch.name;
    app.confirm_trash_branch_open = true;
  }
}

}  // namespace branches_page_impl

// ---- rules ----

std::string apply_branch_prefix(std::string_view text, std::string_view prefix) {
  // Replaces a prefix instead of stacking it. If a/ and b/ are known, " a/a/x" with b/ is trimmed
  // to "a/a/x", stripped to "x" and returned as "b/x". An empty string must not be among the known
  // prefixes: it would match without removing anything, and the inner loop would not end.
  std::string_view rest = oslayer::text::trim_unicode_space(text);
  for (const std::string_view known : kBranchPrefixes)
    while (rest.starts_with(known)) rest.remove_prefix(known.size());
  std::string out;
  out.reserve(prefix.size() + rest.size());
  out.append(prefix);
  out.append(rest);
  return out;
}

// Looks for the plain space character and no other white space. The caller trims first, so a hit
// means a space inside the name.
bool branch_name_has_space(std::string_view trimmed) noexcept { return trimmed.find(' ') != std::string_view::npos; }

std::optional<std::string_view> new_branch_reason(bool has_workspace, bool busy, std::string_view trimmed,
                                                  bool portuguese) noexcept {
  // The first failing condition wins, in the order in which the user has to resolve them: without
  // a workspace and without a name, the message is about the workspace. No value means that both
  // create buttons are enabled. The texts are literals, so the returned view stays valid.
  if (!has_workspace)
    return portuguese ? "Abra um workspace primeiro para criar branches" : "Open a workspace first to create branches";
  if (busy) return portuguese ? "Operação em andamento..." : "Operation in progress...";
  if (trimmed.empty())
    return portuguese ? "Digite um nome de branch acima para habilitar Criar Branch"
                      : "Enter a branch name above to enable Create Branch";
  if (branch_name_has_space(trimmed))
    return portuguese ? "Remova os espaços do nome da branch" : "Remove spaces from the branch name";
  return std::nullopt;
}

std::optional<std::string_view> refresh_graph_reason(bool has_workspace, bool busy, bool portuguese) noexcept {
  if (!has_workspace)
    return portuguese ? "Abra um workspace primeiro para carregar branches" : "Open a workspace first to load branches";
  // Reached just with a workspace open, so the busy text is the one reason left.
  return page_busy_reason(busy, portuguese);
}

std::optional<std::string_view> page_busy_reason(bool busy, bool portuguese) noexcept {
  if (!busy) return std::nullopt;
  return portuguese ? "Operação em andamento..." : "Operation in progress...";
}

std::string base_reference_text(const std::optional<vesk_client::ops::CommitGraphView>& graph) {
  // Before a graph is loaded there is no branch to name, so a fixed text stands in.
  if (!graph) return "main";
  // Stays 0 when no record is marked current. With main as the current branch at head 42, the
  // result is "main (r42)".
  std::uint64_t head = 0;
  for (const BranchRecord& branch : graph->branches)
    if (branch.is_current) {
      head = branch.head_rev;
      break;
    }
  return fmt::format("{} (r{})", graph->current_branch, head);
}

// The default branch is refused whatever its flags say. A protected branch needs allow_delete, and
// an unprotected one passes without that being asked.
bool branch_deletable(const BranchRecord& branch) noexcept {
  return !branch.is_default && (!branch.is_protected() || branch.allow_delete());
}

std::string_view branch_description_text(const BranchRecord& branch, bool portuguese) noexcept {
  // The view may point into `branch`, so the record must outlive it. A description that was
  // entered is shown as it is, whatever the language; just the two fallbacks are translated.
  if (!branch.description.empty()) return branch.description;
  if (branch.is_default)
    return portuguese ? "Branch principal padrão do estúdio" : "Default studio integration branch";
  return portuguese ? "Branch ativa de trabalho" : "Active feature branch";
}

// For the name "old", target revision 12 and deleter "ana", this gives "old (r12, by ana)".
std::string trash_row_label(const TrashRefView& entry, bool portuguese) {
  return fmt::format("{} (r{}, {} {})", entry.name, entry.target_rev, portuguese ? "por" : "by", entry.deleted_by);
}

// ---- widgets ----

void branch_header_row(Context& ctx, float gap, const ThemeTokens& theme, TextSizer& measurer, app::ClientApp& app,
                       const std::optional<std::string>& workspace_root) {
  using namespace branches_page_impl;
  const Container row(ctx, "br_hdr_row", WidgetKind::Row, engineering::full_row(gap));
  // Without a loaded graph there is nothing to count, so both badges are left out while the stash
  // badge and the refresh button stay.
  if (app.commit_graph) {
    badge(ctx, theme, fmt::format("{}: {}", app.localized("Current", "Atual"), app.commit_graph->current_branch),
          Tone::Info, measurer);
    badge(ctx, theme,
          fmt::format("{} branches \u00B7 {} tags", app.commit_graph->branches.size(), app.commit_graph->tags.size()),
          Tone::Neutral, measurer);
  }
  if (app.auto_stash)
    badge(ctx, theme, app.localized("Auto-Stash: ON", "Auto-Stash: ATIVO"), Tone::Success, measurer);
  else
    badge(ctx, theme, app.localized("Auto-Stash: OFF", "Auto-Stash: INATIVO"), Tone::Neutral, measurer);
  {
    // An invisible filler: replacing the full width by an automatic one and letting it grow makes
    // it take the space left over, which pushes the refresh button to the far end.
    LayoutStyle spacer = engineering::full_row(0.0f);
    spacer.width = SizeSpec::automatic();
    spacer.flex_grow = 1.0f;
    const Container fill(ctx, "br_hdr_spacer", WidgetKind::Row, spacer);
  }
  // Remains usable before the first load, since it asks for a workspace and an idle app but not
  // for a graph.
  if (clicked(ctx, theme, measurer,
              with_reason(ActionButton::make(app.localized("Refresh Graph", "Atualizar Grafo")).icon(AppIcon::Refresh),
                          refresh_graph_reason(workspace_root.has_value(), app.busy, app.portuguese))))
    app.load_commit_graph();
}

void new_branch_form(Context& ctx, const ThemeTokens& theme, TextSizer& measurer, app::ClientApp& app,
                     const LayoutStyle& style, const BranchCardArgs& args) {
  using namespace branches_page_impl;
  namespace kit = vesk_welmo_common::widgets;
  const std::optional<std::string>& root = *args.workspace_root;
  // Narrow windows drop the base and description columns and keep the name field, which needs its
  // minimum width.
  const bool wide = ctx.viewport[0] >= kWideViewport;
  const float s = theme.text_scale;
  welmo_widgets::basic::card_container(ctx, theme, "branch_actions_card", style, args.glass, [&](Context&) {
    // A snapshot taken before the prefix buttons: they are tested against and rewrite this text,
    // so a click does not affect the buttons still to be drawn in the loop.
    const std::string raw = app.branch_name_input.buffer.text();
    {
      const Container header(ctx, "br_new_hdr", WidgetKind::Row, engineering::full_row(8.0f));
      (void)vesk_welmo_common::icons::icon(ctx, "br_new_ic", AppIcon::Plus, theme.accent_glacial, 15.0f);
      text(ctx, theme, app.localized("Create New Branch", "Criar Nova Branch"), nominal(13.0f, s), theme.ink_primary,
           measurer, 2);
      for (const std::string_view prefix : kBranchPrefixes) {
        // The prefix serves as id scope, which keeps the buttons of the loop apart.
        const welmo_widgets::basic::IdScope scope(ctx, prefix);
        welmo_widgets::basic::ButtonOptions options;
        options.size = 0;
        // The prefix the text starts with is highlighted. The test uses the text as typed, without
        // trimming.
        options.variant = std::string_view(raw).starts_with(prefix) ? welmo_widgets::basic::ButtonVariant::Accent
                                                                    : welmo_widgets::basic::ButtonVariant::Ghost;
        welmo_core::context::Response r;
        if (welmo_widgets::basic::button(r, ctx, theme, prefix, options, measurer).clicked)
          app.branch_name_input.set_text(apply_branch_prefix(raw, prefix));
      }
    }

    // Read again after the prefix buttons and not taken from `raw`, so a prefix clicked in this
    // frame already counts for the checks and for the name that is submitted.
    const std::string name(oslayer::text::trim_unicode_space(app.branch_name_input.buffer.text()));
    const bool has_space = branch_name_has_space(name);
    bool enter = false;
    {
      const Container row(ctx, "br_name_row", WidgetKind::Row, engineering::full_row(10.0f));
      {
        LayoutStyle field = branch_column(4.0f);
        field.flex_grow = 1.0f;
        field.flex_shrink = 1.0f;
        // Room for the example under the field in either language: it stays
        // one line, since beside the other columns a wrapping line is
        // measured too narrow.
        field.min_width = 336.0f;
        const Container column(ctx, "br_name_col", WidgetKind::Column, field);
        const welmo_core::context::Response r = kit::form_text_field(
            ctx, theme, "v2_new_branch", app.localized("New Branch Name", "Nome da Nova Branch"),
            app.branch_name_input, /*required=*/true,
            app.localized("Example: feature/character-rig or bugfix/lighting",
                          "Exemplo: feature/personagem ou bugfix/iluminacao"),
            has_space ? kit::FieldValidation{kit::kFieldError,
                                             app.localized("Branch name cannot contain spaces (use / or -)",
                                                           "Nome da branch não pode conter espaços (use / ou -)")}
                      : kit::FieldValidation{},
            measurer);
        // Enter counts just while this field has the focus and no modifier is held, so the key
        // does nothing here when it is pressed in the description.
        enter = r.has_focus && ctx.input.key_pressed(welmo_core::keys::kEnter, welmo_core::keys::Modifiers{});
      }
      if (wide) {
        {
          LayoutStyle base = branch_column(4.0f);
          base.width = SizeSpec::px(172.0f);
          const Container column(ctx, "br_base_col", WidgetKind::Column, base);
          text(ctx, theme, app.localized("Base Reference", "Referência Base"), nominal(11.5f, s), theme.ink_secondary,
               measurer);
          LayoutStyle pill = engineering::full_row(6.0f);
          pill.padding = {6.0f, 10.0f, 6.0f, 10.0f};
          welmo_widgets::basic::card_container(ctx, theme, "v2_base_ref_pill", pill, false, [&](Context&) {
            (void)vesk_welmo_common::icons::icon(ctx, "base_ic", AppIcon::Branch, theme.accent_glacial, 13.0f);
            // Display only: the text follows the current branch of the loaded graph and is not
            // passed to the create tasks.
            text(ctx, theme, base_reference_text(app.commit_graph), nominal(12.0f, s), theme.ink_primary, measurer);
          });
        }
        LayoutStyle desc = branch_column(4.0f);
        desc.flex_grow = 1.0f;
        desc.flex_shrink = 1.0f;
        const Container column(ctx, "br_desc_col", WidgetKind::Column, desc);
        (void)kit::form_text_field(ctx, theme, "v2_branch_desc_inline",
                                   app.localized("Description (optional)", "Descrição (opcional)"),
                                   app.branch_description_input, /*required=*/false, "", {}, measurer);
      }
    }

    // One reason drives both buttons, the Enter key and the hint below them, so these cannot
    // disagree within a frame.
    const std::optional<std::string_view> reason = new_branch_reason(root.has_value(), app.busy, name, app.portuguese);
    {
      const Container buttons(ctx, "br_create_row", WidgetKind::Row, engineering::full_row(8.0f));
      // Both clicks are stored before either is acted upon. Testing the second button inside an
      // else branch would leave it undrawn in the frame in which the first is clicked.
      const bool create = clicked(ctx, theme, measurer,
                                  with_reason(ActionButton::make(app.localized("Create Branch", "Criar Branch"))
                                                  .variant(ButtonVariant::Pearl)
                                                  .icon(AppIcon::Plus),
                                              reason));
      const bool create_switch = clicked(ctx, theme, measurer,
                                         with_reason(ActionButton::make(app.localized("Create & Switch", "Criar & Trocar"))
                                                         .variant(ButtonVariant::Accent)
                                                         .icon(AppIcon::Branch),
                                                     reason));
      // A disabled button reports no click; Enter is held to the same rule.
      if (root && !reason) {
        // The else keeps it to one task per frame; Enter stands for plain creation, not for
        // creation with a switch.
        if (create || enter)
          start_create_branch(app, *root, name);
        else if (create_switch)
          start_create_and_switch(app, *root, name);
      }
    }
    kit::disabled_hint(ctx, theme, reason, measurer);
    context_dialog::branch_advanced_section(ctx, theme, measurer, app, root);
  });
}

// Splits the branches into rows, since the cards themselves know nothing about columns.
void active_branches_card(Context& ctx, const ThemeTokens& theme, TextSizer& measurer, app::ClientApp& app,
                          const LayoutStyle& style, std::span<const BranchRecord> branches,
                          const BranchCardArgs& args) {
  using namespace branches_page_impl;
  welmo_widgets::basic::card_container(ctx, theme, "branches_list_card", style, args.glass, [&](Context&) {
    {
      const Container header(ctx, "br_active_hdr", WidgetKind::Row, engineering::full_row(8.0f));
      (void)vesk_welmo_common::icons::icon(ctx, "br_active_ic", AppIcon::Branch, theme.accent_glacial, 15.0f);
      text(ctx, theme, app.localized("Active Branches", "Branches Ativas"), nominal(13.5f, theme.text_scale),
           theme.ink_primary, measurer, 2);
      badge(ctx, theme, fmt::format("{}", branches.size()), Tone::Info, measurer);
    }
    const std::size_t per_row = ctx.viewport[0] >= kWideViewport ? 2 : 1;
    // With five branches in a wide window the rows start at 0, 2 and 4, and the last one holds a
    // single card. The bound in the inner loop stops at the end of the list.
    for (std::size_t i = 0; i < branches.size(); i += per_row) {
      // Each row has the same id string, so the start index is used as scope to tell them apart.
      const welmo_widgets::basic::IdScope scope(ctx, static_cast<std::uint64_t>(i));
      const Container row(ctx, "br_cards_row", WidgetKind::Row, engineering::full_row(10.0f));
      for (std::size_t j = i; j < std::min(i + per_row, branches.size()); ++j)
        branch_card(ctx, theme, measurer, app, branches[j], args);
    }
  });
}

// The caller opens this card just for a non-empty list, so it has no text for an empty one.
void deleted_branches_card(Context& ctx, const ThemeTokens& theme, TextSizer& measurer, app::ClientApp& app,
                           const LayoutStyle& style, std::span<const TrashRefView> entries,
                           const BranchCardArgs& args) {
  using namespace branches_page_impl;
  const std::optional<std::string>& root = *args.workspace_root;
  welmo_widgets::basic::card_container(ctx, theme, "client_trash_refs_card", style, args.glass, [&](Context&) {
    text(ctx, theme, app.localized("Deleted Branches Trash Bin", "Lixeira de Branches Excluídas"),
         nominal(13.0f, theme.text_scale), theme.ink_primary, measurer, 2);
    for (const TrashRefView& entry : entries) {
      // Scoped by trash id, which keeps rows with the same branch name distinct as long as their
      // ids differ.
      const welmo_widgets::basic::IdScope scope(ctx, entry.trash_id);
      const Container row(ctx, "trash_row", WidgetKind::Row, engineering::full_row(8.0f));
      badge(ctx, theme, entry.kind, Tone::Warning, measurer);
      text(ctx, theme, trash_row_label(entry, app.portuguese), 12.0f, theme.ink_primary, measurer);
      // Without a workspace the entry is listed but has no Restore button; while busy the button
      // is drawn disabled. The root is tested first, which also makes `*root` valid in the call.
      if (root && clicked(ctx, theme, measurer,
                          with_reason(ActionButton::make(app.localized("Restore", "Restaurar")), args.busy)))
        start_restore(app, *root, entry.trash_id);
    }
  });
}

void branches_page(app::ClientApp& app, welmo::frame::FrameEnv& env, const ThemeTokens& theme,
                   const std::optional<std::string>& workspace_root, bool glass) {
  using namespace branches_page_impl;
  Context& ctx = env.ctx;
  TextSizer& measurer = env.measurer;
  const std::array<std::string_view, 2> segments{app.localized("Branches & Graph", "Branches & Grafo"),
                                                 app.localized("Revision Log", "Log de Revisões")};
  // Position in `segments`, where 0 is this page. The order of the two labels and the test for 1
  // belong together.
  std::size_t selected = 0;
  if (engineering::page_section_header(ctx, theme, "branches_page_hdr", AppIcon::Branch,
                                       app.localized("History", "Histórico"), segments, selected, measurer) &&
      selected == 1)
    app.page = 2;
  // Comes before the cards so that a failed load is reported above them; the branch for a missing
  // graph below counts on this card being there.
  engineering::page_error_card(app, kPageSlot, "branches_err_banner", env, theme);
  branch_header_row(ctx, 8.0f, theme, measurer, app, workspace_root);

  // Holds a pointer to `workspace_root`, so that reference must stay valid until the last card is
  // drawn. The busy reason is fixed here for the cards, and an action started by one of them shows
  // in the reasons of the others from the next frame.
  const BranchCardArgs args{&workspace_root, page_busy_reason(app.busy, app.portuguese), glass};
  new_branch_form(ctx, theme, measurer, app, card_style(8.0f), args);

  // Three cases without a graph: no workspace gives a plain notice, a workspace without an error
  // offers to load, and a page error adds nothing because the error card already explains it.
  if (!app.commit_graph) {
    if (!workspace_root) {
      (void)vesk_welmo_common::widgets::empty_state(
          ctx, theme, "branches_no_ws", kEmptyIcon, app.localized("No workspace open", "Nenhum workspace aberto"),
          app.localized("Open or clone a workspace to view branches and commit history.",
                        "Abra ou clone um workspace para visualizar branches e histórico de commits."),
          std::nullopt, measurer);
    } else if (!app.page_errors.contains(kPageSlot)) {
      // Unlike the notice above, this one passes a button label, and its return value reports the
      // click that starts the load.
      if (vesk_welmo_common::widgets::empty_state(
              ctx, theme, "branches_not_loaded", kEmptyIcon,
              app.localized("Branch graph not loaded yet", "Grafo de branches ainda não carregado"),
              app.localized("Click below to fetch branches and revisions from the server.",
                            "Clique abaixo para carregar as branches e revisões do servidor."),
              app.localized("Load Graph", "Carregar Grafo"), measurer))
        app.load_commit_graph();
    }
  } else {
    // The branch list is copied for the frame; the revisions are read in
    // place, which keeps their address for the graph card's filter memo:
    // no action of these cards replaces the graph within the frame (they
    // set fields and submit tasks, whose results arrive through the poll).
    const std::vector<BranchRecord> list = app.commit_graph->branches;
    active_branches_card(ctx, theme, measurer, app, card_style(6.0f), list, args);
    // Built from the same copy as the cards, so colour indices follow the order in which the
    // branches are listed. The map has to live until the graph card returns, as it is passed by
    // address.
    const BranchColourMap colours = branch_colour_map(list);
    // The load count lets the graph card recognise a reloaded graph even when the new revisions
    // happen to have the old address and length.
    commit_graph_card(ctx, theme, measurer, app, card_style(6.0f),
                      CommitGraphCardArgs{app.commit_graph->revisions, &colours, &workspace_root, args.busy, glass,
                                          app.commit_graph_loads});
  }
  // Outside the branches above, so deleted branches remain visible when no graph is loaded.
  if (!app.trash_refs.empty()) {
    // A copy, so the span the card walks does not depend on the app's list while a Restore click
    // changes app state.
    const std::vector<TrashRefView> trash = app.trash_refs;
    deleted_branches_card(ctx, theme, measurer, app, card_style(6.0f), trash, args);
  }
}

}  // namespace vesk_client_ui::ui::branches

namespace vesk_client_ui::ui::engineering {

// Wraps the page in a scrolling column that fills its parent; the gap of 10 set here separates the
// cards.
void branches_graph_scroll(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme) {
  using namespace welmo_layout::style;
  // Copied for the frame, since the page keeps a reference and a pointer to it while its actions
  // work on the app that owns the original.
  const std::optional<std::string> root = app.workspace_root;
  LayoutStyle scroll;
  scroll.mode = LayoutMode::Column;
  scroll.width = SizeSpec::percent(100.0f);
  scroll.height = SizeSpec::percent(100.0f);
  scroll.padding = {12.0f, 12.0f, 12.0f, 12.0f};
  scroll.gap = 10.0f;
  welmo_widgets::basic::scroll_area::scroll_area(
      env.ctx, "branches_graph_scroll", theme, scroll, false, welmo_widgets::basic::scroll_bars::ScrollBarMode::Auto,
      nullptr, [&](welmo_core::context::Context&) { branches::branches_page(app, env, theme, root, theme.enable_liquid_glass); });
}

}  // namespace vesk_client_ui::ui::engineering
