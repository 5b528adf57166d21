// The Ignore Rules page: the header, the counters, the split holding the
// ignore-rules editor card and the presets panel, and the policy sandbox.

#include <array>
#include <string>

#include <fmt/format.h>

#include "oslayer/file.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/commands/helpers.hpp"
#include "vesk-client-ui/commands/mod.hpp"
#include "vesk-client-ui/ui/engineering/ignore_presets.hpp"
#include "vesk-client-ui/ui/engineering/cards.hpp"
#include "vesk-client-ui/ui/engineering/local_logic.hpp"
#include "vesk-client-ui/ui/engineering/local_panels.hpp"
#include "ui/engineering/local_layout.hpp"
#include "vesk-client-ui/ui/engineering/sections.hpp"
#include "vesk-client-ui/ui/preferences/preferences.hpp"
#include "vesk-client/workspace/ignore.hpp"
#include "vesk-core/fs_atomic.hpp"
#include "vesk-welmo-common/icons/icon.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/cards.hpp"
#include "vesk-welmo-common/widgets/form_rows.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"
#include "welmo-widgets/basic/card.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/scroll_area.hpp"
#include "welmo-widgets/basic/text_drawer.hpp"
#include "welmo-widgets/code_editor.hpp"

namespace vesk_client_ui::ui::engineering {

using vesk_welmo_common::icons::AppIcon;
using vesk_welmo_common::widgets::action_button;
using vesk_welmo_common::widgets::ActionButton;
using vesk_welmo_common::widgets::ButtonSize;
using vesk_welmo_common::widgets::ButtonVariant;
using vesk_welmo_common::widgets::Severity;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutMode;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;
using welmo_widgets::basic::Container;
using welmo_widgets::basic::font_size_from;
using welmo_widgets::basic::label_styled;
using welmo_widgets::basic::Tone;
namespace notifications = vesk_welmo_common::widgets::notifications;
using local_layout::row;
using local_layout::spacer;
using local_layout::twice_scaled;

namespace rules_page_impl {

// Compared with the viewport width, not the width of the page's own area. The limit itself counts
// as wide: 980 gives the split side by side, 979 gives it stacked.
constexpr float kRowBreakpoint = 980.0f;
// The least height of the split inside the page's scroll area, side by side
// and stacked, and of the stacked editor card.
constexpr float kSplitMinHeight = 360.0f;
// With 260 for the editor card and a gap of 10, this leaves 290 for the presets panel. A taller
// panel makes the stacked split grow beyond this height.
constexpr float kStackedSplitMinHeight = 560.0f;
constexpr float kStackedEditorMinHeight = 260.0f;


// Style for a box that fills its parent in both directions. The zero basis lets it take what its
// siblings leave along the parent's main axis, and the least width of 0 lets it become narrower
// than its content, which a long line in the editor would otherwise prevent.
LayoutStyle filling(LayoutMode mode, float padding, float gap) {
  LayoutStyle style;
  style.mode = mode;
  style.width = SizeSpec::percent(100.0f);
  style.height = SizeSpec::percent(100.0f);
  style.flex_grow = 1.0f;
  style.flex_shrink = 1.0f;
  style.flex_basis = SizeSpec::px(0.0f);
  style.min_width = 0.0f;
  style.padding = {padding, padding, padding, padding};
  style.gap = gap;
  return style;
}

// Writes the editor's text to the ignore file in the workspace root. Both the Save button and the
// shortcut end here, after the editor card has checked that saving is allowed.
void save_rules(app::ClientApp& app) {
  if (!app.workspace_root) return;
  // Taken once, so the text written and the text remembered as saved are the same.
  std::string text = app.ignore_rules_editor.buffer.text();
  const auto target = std::filesystem::path(*app.workspace_root) / vesk_client::workspace::kIgnoreFileName;
  if (auto written = vesk_core::fs_atomic::write_file_atomic(target, text, false); !written) {
    notifications::push_error(app.notifications, written.error().to_string(), app.portuguese ? 1 : 0);
    return;
  }
  // Updated after the write has succeeded. If it were set earlier, a failed write would remove the
  // Unsaved badge and disable Save although the file still had the old rules.
  app.ignore_rules_saved = std::move(text);
  notifications::push(app.notifications, ".veskignore",
                      app.localized("Saved workspace ignore rules", "Regras de ignore do workspace salvas"),
                      Severity::Success);
}

// load_ignore_rules does the reading and updates the app; this function turns its outcome into one
// notification, either the error or "Reloaded".
void reload_rules(app::ClientApp& app) {
  // Only a missing file keeps the editor's text as saved; another read
  // failure leaves the editor and the saved text alone.
  if (auto loaded = app.load_ignore_rules(); !loaded) {
    notifications::push_error(app.notifications, loaded.error(), app.portuguese ? 1 : 0);
    return;
  }
  notifications::push(app.notifications, ".veskignore", app.localized("Reloaded", "Recarregado"), Severity::Info);
}

// One preset card. The key goes to commands::apply_ignore_preset and also forms the card's widget
// id, so it must be known to that command and unique in the table. The body texts just describe
// the preset on the card: the command gets the key, not these strings, so changing them does not
// change the rules applied.
struct Preset {
  std::string_view key;
  AppIcon icon;
  std::string_view title_en, title_pt, body_en, body_pt;
};
// The order here is the order of the cards in the panel.
constexpr Preset kPresets[] = {
    {"ostrel", static_cast<AppIcon>(2), "Ostrel / Unreal Engine", "Ostrel / Unreal Engine",
     "Saved/, Intermediate/, DerivedDataCache/", "Saved/, Intermediate/, DerivedDataCache/"},
    {"art-dcc", static_cast<AppIcon>(17), "Art / DCC (3D & Texture)", "Arte / DCC (3D & Texturas)",
     ".blend1, Maya autosaves, Substance cache", ".blend1, autosaves Maya, cache Substance"},
    {"code", static_cast<AppIcon>(48), "Code & Build Artifacts", "Código & Artefatos de Build",
     "target/, build/, node_modules/, *.log", "target/, build/, node_modules/, *.log"},
};


}  // namespace rules_page_impl

using namespace rules_page_impl;

void ignore_rules_editor_card(app::ClientApp& app, welmo_core::context::Context& ctx, const ThemeTokens& theme,
                              const LayoutStyle& style, const IgnoreCounters& counters,
                              std::optional<std::string_view> reason, welmo::measurer::SharedTextMeasurer& measurer) {
  // Compared before the editor takes this frame's input, so the first character typed brings up
  // the badge and enables Save on the next frame. Typing back to the saved text clears both again,
  // as this compares contents and keeps no changed flag.
  const bool unsaved = app.ignore_rules_editor.buffer.text() != app.ignore_rules_saved;
  // Both flags are filled in while the header is drawn but used after the editor. By then the
  // editor has handled this frame's input, so that is part of what is saved, and its focus is
  // known for the shortcut test.
  bool save_clicked = false;
  bool save_keys = false;
  welmo_widgets::basic::card_container(ctx, theme, "rules_ignore_card", style, true, [&](welmo_core::context::Context& c) {
    {
      // Wraps: where the split first shows (980 wide) the buttons move under
      // the title instead of running past the card's edge.
      LayoutStyle header_style = row(8.0f);
      header_style.wrap = 1;
      const Container header(c, "rules_ed_hdr", WidgetKind::Row, header_style);
      (void)vesk_welmo_common::icons::icon(c, "rules_ed_ic", static_cast<AppIcon>(48), theme.accent_glacial, 15.0f);
      (void)label_styled(c, theme, ".veskignore", 2, font_size_from(13.0f, theme.text_scale), 0.0f, theme.ink_primary,
                         true, 0.0f, 0.0f, measurer);
      (void)welmo_widgets::basic::badge(
          c, theme, fmt::format("{} {}", counters.rules, app.localized("active rules", "regras ativas")),
          counters.rules != 0 ? Tone::Success : Tone::Neutral, 0.0f, false, false, measurer);
      if (unsaved)
        (void)welmo_widgets::basic::badge(c, theme, app.localized("Unsaved", "Não salvo"), Tone::Warning, 0.0f, false,
                                          false, measurer);
      // Takes up the free width, so the badges stay beside the title and the two buttons move to
      // the far end of the row.
      spacer(c, "ws_util_spacer");
      ActionButton reload = ActionButton::make(app.localized("Reload", "Recarregar"))
                                .variant(ButtonVariant::Quiet)
                                .size(ButtonSize::Regular)
                                .icon(AppIcon::Refresh);
      if (reason) reload = reload.disabled_reason(*reason);
      // The reason is tested again along with the click, so a disabled button cannot start a
      // reload even if a click is reported for it.
      if (action_button(c, theme, reload, measurer).clicked && !reason) reload_rules(app);
      // Save has one more reason to be disabled than Reload. The missing workspace comes first,
      // and "No unsaved changes" is used when that does not apply.
      std::optional<std::string_view> save_reason = reason;
      if (!save_reason && !unsaved) save_reason = app.localized("No unsaved changes", "Nenhuma alteração pendente");
      ActionButton save = ActionButton::make(app.localized("Save Rules", "Salvar Regras"))
                              .variant(ButtonVariant::Pearl)
                              .size(ButtonSize::Regular)
                              .icon(AppIcon::Save);
      if (save_reason) save = save.disabled_reason(*save_reason);
      const bool clicked = action_button(c, theme, save, measurer).clicked;
      save_clicked = !save_reason && clicked;
      // The shortcut obeys the same condition as the button: without a workspace or without
      // changes it does nothing.
      save_keys = !save_reason && preferences::save_shortcut_pressed(c.input);
    }
    {
      // The editor fills what the header and footer leave, not the whole card.
      const Container body(c, "rules_ed_body", WidgetKind::Column, filling(LayoutMode::Column, 0.0f, 0.0f));
      const welmo_core::context::Response editor = welmo_widgets::code_editor::code_editor(
          c, app.ignore_rules_editor, theme, "rules_editor", measurer, welmo_widgets::basic::TextDrawer(measurer));
      // Ctrl+S saves these rules, not while another field or editor of
      // the page (the policy sandbox's) has the keys: its text is not this
      // file's.
      const bool other_editor = c.input.focused != 0 && c.input.focused == app.text_focus_id && !editor.has_focus;
      // A click on Save skips the focus test, because the button can only mean this file; the
      // shortcut could be meant for another field.
      if (save_clicked || (save_keys && !other_editor)) save_rules(app);
    }
    const Container footer(c, "rules_ed_footer", WidgetKind::Row, row(8.0f));
    (void)label_styled(c, theme,
                       fmt::format("{} {} · {} {}", counters.lines, app.localized("lines", "linhas"), counters.chars,
                                   app.localized("chars", "caract.")),
                       0, font_size_from(font_size_from(11.0f, theme.text_scale), theme.text_scale), -0.005f,
                       theme.ink_secondary, false, 0.0f, 0.0f, measurer);
    (void)label_styled(c, theme, app.localized("Glob syntax (# comments)", "Sintaxe glob (# comentários)"), 1,
                       font_size_from(10.5f, theme.text_scale), 0.0f, theme.ink_muted, false, 0.0f, 0.0f, measurer);
  });
}

// Has three outcomes. If the file's state cannot be read, an error is shown. If the file exists,
// nothing is written and the confirmation is opened. If it is absent, the preset is applied at
// once, as there are no saved rules to lose.
void apply_or_confirm_ignore_preset(app::ClientApp& app, std::string_view key) {
  if (!app.workspace_root) return;
  const auto target = std::filesystem::path(*app.workspace_root) / vesk_client::workspace::kIgnoreFileName;
  const auto found = oslayer::file::status(target);
  if (!found) {
    // Only "not there" counts as absent: anything else may hide a file.
    notifications::push_error(app.notifications, commands::io_error_message(found.error()), app.portuguese ? 1 : 0);
    return;
  }
  if (found->exists()) {
    // The key is copied into an owned string because the choice is acted on later, when the
    // confirmation is answered. It is set before the dialog is flagged open, so the dialog does
    // not appear without its preset.
    app.pending_ignore_preset = std::string(key);
    app.confirm_ignore_preset_open = true;
    return;
  }
  // Reached just when the file was found to be missing. On success the value is the message shown
  // in the notification at the end.
  auto applied = commands::apply_ignore_preset(*app.workspace_root, std::string(key));
  if (!applied) {
    notifications::push_error(app.notifications, applied.error(), app.portuguese ? 1 : 0);
    return;
  }
  // Brings the editor in line with the file the command has written. If this read fails, its error
  // is shown and the success notice still follows, because applying the preset itself succeeded.
  if (auto loaded = app.load_ignore_rules(); !loaded)
    notifications::push_error(app.notifications, loaded.error(), app.portuguese ? 1 : 0);
  notifications::push(app.notifications, ".veskignore", *applied, Severity::Success);
}

void ignore_presets_panel(app::ClientApp& app, welmo_core::context::Context& ctx, const ThemeTokens& theme,
                          const LayoutStyle& style, const IgnoreCounters& counters,
                          std::optional<std::string_view> reason, welmo::measurer::SharedTextMeasurer& measurer) {
  // Beside the editor the card is as tall as the split, which an open
  // sandbox can make shorter than the patterns and presets: they scroll
  // inside the card instead of running out of it.
  LayoutStyle inner;
  inner.mode = LayoutMode::Column;
  inner.width = SizeSpec::percent(100.0f);
  // Follows the card. Side by side that is 100%, so the content scrolls within the card; stacked
  // it is automatic, so the panel takes its full height and the page scrolls instead.
  inner.height = style.height;
  inner.gap = style.gap;
  welmo_widgets::basic::card_container(ctx, theme, "rules_presets_panel", style, true, [&](welmo_core::context::Context& card) {
    welmo_widgets::basic::scroll_area::scroll_area(
        card, "rules_presets_scroll", theme, inner, true, welmo_widgets::basic::scroll_bars::ScrollBarMode::Auto,
        nullptr, [&](welmo_core::context::Context& c) {
          {
            const Container header(c, "rules_imp_hdr", WidgetKind::Row, row(6.0f));
            (void)vesk_welmo_common::icons::icon(c, "rules_imp_ic", AppIcon::Checklist, theme.accent_ash_pearl, 15.0f);
            (void)label_styled(c, theme, app.localized("Rule Impact & Active Patterns", "Impacto & Padrões Ativos"), 0,
                               twice_scaled(13.0f, theme.text_scale), -0.005f, theme.ink_primary, false, 0.0f, 0.0f, measurer);
            (void)welmo_widgets::basic::badge(c, theme, fmt::format("{}", counters.rules), Tone::Success, 0.0f, false, false,
                                              measurer);
          }
          // The widget ids use the position and not the pattern, so a pattern listed twice still
          // gets two distinct rows.
          for (std::size_t n = 0; n < counters.first_rules.size(); ++n) {
            const std::string& pattern = counters.first_rules[n];
            const bool dir = pattern.ends_with('/');
            const Container line(c, fmt::format("rpat_row_{}", n), WidgetKind::Row, row(6.0f));
            (void)vesk_welmo_common::icons::icon(c, fmt::format("rpat_{}", n),
                                                 static_cast<AppIcon>(dir ? 24 : 48),
                                                 dir ? theme.amber.dot : theme.accent_ash_pearl, 14.0f);
            (void)label_styled(c, theme, pattern, 0, twice_scaled(11.5f, theme.text_scale), -0.005f, theme.ink_primary,
                               false, 0.0f, 0.0f, measurer);
            (void)welmo_widgets::basic::badge(c, theme, dir ? app.localized("Dir", "Pasta") : "Glob", Tone::Neutral, 0.0f,
                                              false, false, measurer);
          }
          if (counters.first_rules.empty())
            (void)label_styled(c, theme,
                               app.localized("No active exclude rules yet — add patterns or apply a preset.",
                                             "Nenhuma regra ativa ainda — adicione padrões ou aplique um modelo."),
                               0, twice_scaled(11.0f, theme.text_scale), -0.005f, theme.ink_secondary, false, 0.0f, 0.0f,
                               measurer);
          (void)label_styled(c, theme, app.localized("Preset Templates", "Modelos Prontos"), 1,
                             font_size_from(12.5f, theme.text_scale), 0.0f, theme.ink_primary, false, 0.0f, 0.0f, measurer);
          // Shows why the presets cannot be applied. The cards below are still drawn in that case,
          // so their contents can be read, but a click on them is ignored.
          vesk_welmo_common::widgets::disabled_hint(c, theme, reason, measurer);
          // The click is handled inside the loop, while the panel is still being drawn. The
          // counters passed in were computed earlier, so newly applied rules show up in the
          // pattern list on the next frame.
          for (const Preset& preset : kPresets) {
            const vesk_welmo_common::widgets::CardBadge apply{app.localized("Apply", "Aplicar"), 1};
            if (vesk_welmo_common::widgets::choice_card(c, theme, fmt::format("rules_tpl_{}", preset.key), preset.icon,
                                                        app.localized(preset.title_en, preset.title_pt),
                                                        app.localized(preset.body_en, preset.body_pt), apply, false,
                                                        measurer)
                    .clicked &&
                !reason)
              apply_or_confirm_ignore_preset(app, preset.key);
          }
        });
  });
}

// Computes what the two cards share, the counters, the reason for disabling and the layout choice,
// then draws the header, the split and the sandbox. Drawing goes on after a segment change, which
// takes effect at the next dispatch.
void ignore_rules_page(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme) {
  auto& ctx = env.ctx;
  const std::array<std::string_view, 2> segments{
      "VFS & Explorer Shell", app.localized("Ignore Rules (.veskignore)", "Regras de Ignore (.veskignore)")};
  std::size_t segment = 1;
  if (page_section_header(ctx, theme, "rules_page_hdr", AppIcon::Checklist, "Local", segments, segment,
                          env.measurer) &&
      segment == 0)
    app.page = 8;
  // Set when there is no workspace to hold the file. Both cards receive it and disable their
  // actions with it, while the page and the sandbox are still drawn.
  std::optional<std::string_view> reason;
  if (!app.workspace_root)
    reason = app.localized("Open a workspace first to edit its .veskignore file",
                           "Abra um workspace primeiro para editar seu arquivo .veskignore");
  // Counted from the editor's current text, not from the file, so the rule count, the pattern list
  // and the footer include unsaved edits.
  const IgnoreCounters counters = ignore_counters(app.ignore_rules_editor.buffer.text());
  const bool as_row = ctx.viewport[0] >= kRowBreakpoint;
  LayoutStyle panel;
  panel.mode = LayoutMode::Column;
  panel.padding = {12.0f, 12.0f, 12.0f, 12.0f};
  panel.gap = 8.0f;
  if (as_row) {
    // A fixed width that does not shrink: in a narrower window the editor gives up the space, as
    // its style starts from a basis of 0 and takes what is left.
    panel.width = SizeSpec::px(324.0f);
    panel.height = SizeSpec::percent(100.0f);
    panel.flex_shrink = 0.0f;
  } else {
    panel.width = SizeSpec::percent(100.0f);
    // Stacked, the panel is as tall as its patterns and presets, so each further pattern row makes
    // the page longer.
    panel.height = SizeSpec::automatic();
    panel.flex_shrink = 0.0f;
  }
  // The split and the sandbox below it scroll together: the open sandbox
  // (its policy editor) is taller than a short window leaves.
  LayoutStyle page = filling(LayoutMode::Column, 0.0f, 10.0f);
  welmo_widgets::basic::scroll_area::scroll_area(
      ctx, "rules_page_scroll", theme, page, false, welmo_widgets::basic::scroll_bars::ScrollBarMode::Auto, nullptr,
      [&](welmo_core::context::Context&) {
        // The split fills what the sandbox leaves, but keeps room for the
        // editor when the sandbox is open.
        {
          LayoutStyle split = filling(as_row ? LayoutMode::Row : LayoutMode::Column, 0.0f, 10.0f);
          // Where the minimum exceeds the room left, the scroll area takes the excess, so opening
          // the sandbox cannot reduce the editor to a few lines.
          split.min_height = as_row ? kSplitMinHeight : kStackedSplitMinHeight;
          if (!as_row) {
            // Stacked, the split is as tall as the editor's room and the
            // whole preset panel: the panel is never squeezed under the
            // sandbox below.
            split.height = SizeSpec::automatic();
            split.flex_basis = SizeSpec::automatic();
            split.flex_shrink = 0.0f;
          }
          const Container box(ctx, "rules_studio_split", WidgetKind::Row, split);
          LayoutStyle editor = filling(LayoutMode::Column, 10.0f, 8.0f);
          if (!as_row) {
            // The editor card starts from a zero basis, so beside a tall presets panel it could
            // end up with no height. This keeps at least 260 for it.
            editor.min_height = kStackedEditorMinHeight;
            editor.height = SizeSpec::automatic();
          }
          ignore_rules_editor_card(app, ctx, theme, editor, counters, reason, env.measurer);
          ignore_presets_panel(app, ctx, theme, panel, counters, reason, env.measurer);
        }
        // Called after the block of the split has closed, which makes the sandbox a neighbour
        // below it and not a third column inside it.
        policy_sandbox(ctx, theme, env.measurer, app);
      });
}

}  // namespace vesk_client_ui::ui::engineering
