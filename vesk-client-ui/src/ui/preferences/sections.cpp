// The four cards of the preferences body: workflow and offline mode, the
// transfer caps and diff tools, the one-click workspace presets and the
// commit message templates.

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/commands/helpers.hpp"
#include "vesk-client-ui/ui/context_dialog/option_sections.hpp"
#include "vesk-client-ui/ui/engineering/ignore_presets.hpp"
#include "vesk-client-ui/ui/preferences/preferences.hpp"
#include "vesk-client-ui/ui/workspace_tasks.hpp"
#include "ui/engineering/local_layout.hpp"
#include "vesk-client/shell/actions.hpp"
#include "vesk-core/codec/utf8.hpp"
#include "vesk-welmo-common/icons/icon.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/cards.hpp"
#include "vesk-welmo-common/widgets/form_rows.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/card.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/slider.hpp"

namespace vesk_client_ui::ui::preferences {

using vesk_welmo_common::icons::AppIcon;
using vesk_welmo_common::widgets::action_button;
using vesk_welmo_common::widgets::ActionButton;
using vesk_welmo_common::widgets::ButtonSize;
using vesk_welmo_common::widgets::ButtonVariant;
using vesk_welmo_common::widgets::CardBadge;
using vesk_welmo_common::widgets::Severity;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutMode;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;
using welmo_widgets::basic::Container;
using welmo_widgets::basic::font_size_from;
using welmo_widgets::basic::IdScope;
using welmo_widgets::basic::label_styled;
using welmo_widgets::basic::Tone;
namespace notifications = vesk_welmo_common::widgets::notifications;
using engineering::local_layout::twice_scaled;
namespace layout = engineering::local_layout;

namespace prefs_sections_impl {

// Compared with the viewport's width by workflow_offline_card using >=, so a window exactly 980
// wide already gets its three toggles side by side, and one 979 wide gets them stacked.
constexpr float kToggleRowBreakpoint = 980.0f;

// The icon numbers in the tables below are AppIcon's underlying values, cast with no range check.
// Reordering that enum would change the icons shown here with no compile error.
AppIcon app_icon(std::uint8_t n) { return static_cast<AppIcon>(n); }

// A full-width column as tall as its content. The workflow card uses it as the narrow form of its
// toggle group, and diff_tool_row starts from it and then overrides the width.
LayoutStyle stack(float gap) {
  LayoutStyle style;
  style.mode = LayoutMode::Column;
  style.width = SizeSpec::percent(100.0f);
  style.height = SizeSpec::automatic();
  style.gap = gap;
  return style;
}

// An inner card sharing its row with its siblings.
LayoutStyle inner_card(float padding, float gap) {
  LayoutStyle style;
  style.mode = LayoutMode::Column;
  style.height = SizeSpec::automatic();
  style.flex_grow = 1.0f;
  style.flex_shrink = 1.0f;
  // With a zero basis and equal grow factors, the row's width is shared out without regard to
  // content: three siblings in 900 px get 300 each, before gaps. An automatic basis would favour
  // the card with the longest text, which commit_templates_card chooses on purpose.
  style.flex_basis = SizeSpec::px(0.0f);
  // Lets a card shrink below the natural width of its text, so that one long line can't push its
  // siblings out of the row.
  style.min_width = 0.0f;
  style.padding = {padding, padding, padding, padding};
  style.gap = gap;
  return style;
}

// The icon and title every card of the body opens with.
void card_title(Context& ctx, const ThemeTokens& theme, TextSizer& measurer, std::string_view row_id,
                std::string_view icon_id, std::uint8_t icon, std::string_view title) {
  // The row stays open until the function returns, which is what makes the icon and the label its
  // children and leaves whatever the caller draws next below it.
  const Container row(ctx, row_id, WidgetKind::Row, layout::row(8.0f));
  (void)vesk_welmo_common::icons::icon(ctx, icon_id, app_icon(icon), theme.accent_glacial, 16.0f);
  (void)label_styled(ctx, theme, title, 2, font_size_from(13.5f, theme.text_scale), -0.008f, theme.ink_primary, false,
                     0.0f, 0.0f, measurer);
}

// The ids and texts that tell the upload card from the download card. The views point at string
// literals in bandwidth_and_tool_cards. card_id is also the stem of the header row's id, so
// "pref_up_card" yields "pref_up_card_hdr".
struct CapCard {
  std::string_view card_id, icon_id, slider_id, field_id;
  std::uint8_t icon;
  std::string_view title_en, title_pt, accessible_name;
};

// Shows one cap as a badge, a slider and an exact text field. The text in input is what gets
// edited, and cap is the caller's reading of it, empty when the text is no valid number. The
// slider writes into input before the field is drawn, so a move shows in the field at once, while
// the badge and the error follow cap and catch up when the caller passes a new one.
void cap_card(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer, const CapCard& card,
              const std::optional<std::uint32_t>& cap, welmo_widgets::text_input_state::TextInputState& input,
              std::uint32_t icon_colour) {
  welmo_widgets::basic::card_container(ctx, theme, card.card_id, inner_card(10.0f, 6.0f), false, [&](Context& c) {
    {
      const Container head(c, fmt::format("{}_hdr", card.card_id), WidgetKind::Row, layout::row(6.0f));
      (void)vesk_welmo_common::icons::icon(c, card.icon_id, app_icon(card.icon), icon_colour, 15.0f);
      (void)label_styled(c, theme, app.localized(card.title_en, card.title_pt), 0, twice_scaled(12.5f, theme.text_scale),
                         -0.005f, theme.ink_primary, false, 0.0f, 0.0f, measurer);
      const CapBadge badge = cap_badge(cap, app.portuguese);
      (void)welmo_widgets::basic::badge(c, theme, badge.text, badge.tone, 0.0f, false, false, measurer);
    }
    // A cap above the slider's range keeps its text until the slider moves.
    float position = static_cast<float>(std::min<std::uint32_t>(cap.value_or(0), 500));
    // Kept so that an activation that changes nothing leaves the text alone. With a cap of 800 the
    // slider stands at 500; pressing it at the far right gives 500 again, and the field still says
    // 800. An unreadable cap puts the slider at 0, and the faulty text likewise stays until the
    // slider moves.
    const float before = position;
    welmo_core::context::Response moved;
    (void)welmo_widgets::basic::slider::slider(moved, c, theme, card.slider_id, position, 0.0f, 500.0f, {}, measurer);
    if (moved.activated && position != before) {
      input.set_text(slider_cap_text(position));
      app.preferences_dirty = true;
    }
    // Taken after the slider may have written its own text, so the comparison below the field sees
    // only what was typed there in this frame.
    const std::string typed = input.buffer.text();
    vesk_welmo_common::widgets::FieldValidation validation;
    // Only an empty cap is an error. Zero is a valid entry and means unlimited, so testing the
    // value instead of the optional would wrongly flag it.
    if (!cap) validation = {vesk_welmo_common::widgets::kFieldError, app.localized("Enter integer >= 0", "Inteiro >= 0")};
    const auto field = vesk_welmo_common::widgets::form_text_field(
        c, theme, card.field_id, app.localized("Exact MB/s (0 = unlimited)", "MB/s exato (0 = ilimitado)"), input,
        false, "", validation, measurer);
    // Both cap cards give the field the same visible label, so the accessible name is what tells
    // upload from download for a screen reader.
    c.set_accessible_name(field.node, card.accessible_name);
    if (input.buffer.text() != typed) app.preferences_dirty = true;
  });
}

// The key goes to preset_highlighted and to diff_tool_preset_config, while the label is only what
// the button shows.
struct ToolPreset {
  std::string_view key, label;
};
// Each key has to be one that diff_tool_preset_config knows. An entry it refuses still gets a
// button, but clicking that gives an error notification and changes nothing.
constexpr std::array<ToolPreset, 5> kToolPresets{{{"mirvex", "Mirvex"},
                                                  {"p4merge", "P4Merge"},
                                                  {"vscode", "VS Code"},
                                                  {"bcomp", "Beyond Compare"},
                                                  {"kdiff3", "KDiff3"}}};

// One card of the routing row. The extensions text is for display only: the lookup uses key and
// dotted, two spellings of a single representative extension. The image card therefore shows the
// tool set for png, even if tga has been given another one.
struct Route {
  std::string_view id, extensions;
  std::uint8_t icon;
  std::string_view key, dotted, fallback;  // an empty fallback: the default tool
};
// A route's position is also its id scope in routing_row, so the order decides both the layout and
// the identity of the widgets.
constexpr std::array<Route, 4> kRoutes{{{"rt_img", ".png / .tga / .jpg", 17, "png", ".png", "internal-preview"},
                                        {"rt_bin", ".uasset / .umap / .omap", 2, "uasset", ".uasset", ""},
                                        {"rt_aud", ".wav / .mp3 / .ogg", 47, "wav", ".wav", "internal-waveform"},
                                        {"rt_code", ".cpp / .h / .rs / .ini", 48, "cpp", ".cpp", ""}}};

// The default tool as free text with a file picker beside it. Both edit diff_tool_input and mark
// the preferences dirty; client_prefs is not touched here, so the routing cards don't follow this
// text as it is typed.
void diff_tool_row(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer) {
  const Container row(ctx, "pref_tool_row", WidgetKind::Row, layout::row(8.0f));
  {
    LayoutStyle column = stack(0.0f);
    // Replaces the full width that stack sets. With an automatic width and a grow factor the field
    // takes the room left over, and the Browse button keeps its place in the row.
    column.width = SizeSpec::automatic();
    column.flex_grow = 1.0f;
    column.flex_shrink = 1.0f;
    column.min_width = 0.0f;
    const Container fill(ctx, "pref_tool_col", WidgetKind::Column, column);
    // The field's edit is found by comparing the text before and after drawing it, so focusing the
    // field or moving the caret doesn't mark the preferences dirty.
    const std::string typed = app.diff_tool_input.buffer.text();
    (void)vesk_welmo_common::widgets::form_text_field(
        ctx, theme, "pref_diff_tool", app.localized("Default Diff/Merge Tool", "Ferramenta Padrão de Diff/Merge"),
        app.diff_tool_input, false,
        app.localized("Executable name on PATH (e.g. mirvex, meld, kdiff3) or full path",
                      "Nome no PATH (ex.: mirvex, meld, kdiff3) ou caminho completo"),
        {}, measurer);
    if (app.diff_tool_input.buffer.text() != typed) app.preferences_dirty = true;
  }
  const ActionButton browse =
      ActionButton::make(app.localized("Browse...", "Escolher...")).icon(app_icon(25)).size(ButtonSize::Regular);
  if (action_button(ctx, theme, browse, measurer).clicked) {
    const std::vector<oslayer::dialogs::FileFilter> filters{{"Executables", {"exe", "cmd", "bat"}}};
    // Nothing comes back when cancelled or headless.
    app.ask_for_path({false,
                      std::string(app.localized("Select Diff / Merge Tool Executable",
                                                "Selecionar Executável de Diff / Merge")),
                      std::nullopt, filters, [](app::ClientApp& a, const std::filesystem::path& chosen) {
                        // The callback captures nothing and is handed the app as an argument, so
                        // it depends on none of this frame's locals, however late the answer
                        // comes. The conversion is needed because a native path is wide on
                        // Windows, while the field works with UTF-8 text.
                        a.diff_tool_input.set_text(vesk_core::codec::utf8::to_lossy(chosen.native()));
                        a.preferences_dirty = true;
                      }});
  }
}

// One button for each known tool, with the one matching the field's text accented. A click first
// has the preset configured by the command and takes over the resulting binary only if that
// succeeds.
void tool_presets_row(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer) {
  const Container row(ctx, "pref_tool_presets", WidgetKind::Row, layout::row(6.0f));
  (void)label_styled(ctx, theme, app.localized("1-Click Tool Presets:", "Presets 1-Clique:"), 1,
                     font_size_from(11.0f, theme.text_scale), 0.0f, theme.ink_secondary, false, 0.0f, 0.0f, measurer);
  // A copy from before the loop, so all the buttons are highlighted by the same text even if one
  // of them replaces the field halfway through. The new choice is accented from the next frame on.
  const std::string field = app.diff_tool_input.buffer.text();
  for (const ToolPreset& preset : kToolPresets) {
    welmo_widgets::basic::ButtonOptions options = welmo_widgets::basic::ButtonOptions::defaults();
    options.size = 0;
    options.variant = preset_highlighted(field, preset.key) ? welmo_widgets::basic::ButtonVariant::Accent
                                                            : welmo_widgets::basic::ButtonVariant::Glass;
    welmo_core::context::Response out;
    if (!welmo_widgets::basic::button(out, ctx, theme, preset.label, options, measurer).clicked) continue;
    auto config = commands::diff_tool_preset_config(std::string(preset.key), std::nullopt);
    // On failure the loop goes on to the next button with the field and the preferences as they
    // were, so a refused preset can't leave a half-applied tool behind.
    if (!config) {
      notifications::push_error(app.notifications, config.error(), app.portuguese ? 1 : 0);
      continue;
    }
    // The preset's own file is written already; the working copy's tool
    // waits for Save like every other edit, and the badge is left alone.
    app.diff_tool_input.set_text(config->binary);
    // Written directly into the preferences as well as into the field, because routing_row falls
    // back on this value and not on the field's text.
    app.client_prefs.default_diff_tool = config->binary;
    notifications::push(app.notifications, app.localized("Diff/Merge Tool", "Ferramenta Diff/Merge"),
                        fmt::format("Configured {} ({})", config->name, config->binary), Severity::Success);
  }
}

// Read-only cards that show which tool opens each kind of file: an entry in external_tools if
// there is one, else the route's own fallback, else the default tool.
void routing_row(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer) {
  const Container row(ctx, "pref_routing_row", WidgetKind::Row, layout::row(8.0f));
  for (std::size_t i = 0; i < kRoutes.size(); ++i) {
    const Route& route = kRoutes[i];
    // The header and icon ids inside the cards are the same for every route. The index scope keeps
    // them apart.
    const IdScope scope(ctx, static_cast<std::uint64_t>(i));
    // A view, not a copy: it points either at a literal in kRoutes or at the string inside
    // client_prefs, so nothing in this loop may change default_diff_tool while the card is drawn.
    // For example, png falls back on "internal-preview", whereas uasset has an empty fallback and
    // gets the default tool.
    const std::string_view fallback = route.fallback.empty() ? app.client_prefs.default_diff_tool : route.fallback;
    const std::string_view tool = routed_tool(app.client_prefs.external_tools, route.key, route.dotted, fallback);
    welmo_widgets::basic::card_container(ctx, theme, route.id, inner_card(9.0f, 4.0f), false, [&](Context& c) {
      {
        const Container head(c, "rt_hdr", WidgetKind::Row, layout::row(6.0f));
        (void)vesk_welmo_common::icons::icon(c, "ic", app_icon(route.icon), theme.accent_glacial, 15.0f);
        (void)label_styled(c, theme, route.extensions, 0, twice_scaled(11.5f, theme.text_scale), -0.005f, theme.ink_primary,
                           false, 0.0f, 0.0f, measurer);
      }
      (void)label_styled(c, theme, fmt::format("→ {}", tool), 0, twice_scaled(11.0f, theme.text_scale), -0.005f,
                         theme.ink_secondary, false, 0.0f, 0.0f, measurer);
    });
  }
}

// The key selects the rules to apply, the id names the widget, and the remaining texts are the
// card's title and body in both languages.
struct IgnorePreset {
  std::string_view key, id;
  std::uint8_t icon;
  std::string_view title_en, title_pt, body_en, body_pt;
};
// The bodies only describe the rules, which are looked up by key elsewhere. Changing a preset's
// rules means changing both of its body texts here too, or the card will promise something else.
constexpr std::array<IgnorePreset, 3> kIgnorePresets{{
    {"ostrel", "pref_ign_ostrel", 2, "Ostrel / UE .veskignore", ".veskignore Ostrel / UE",
     "Ignores Saved/, Intermediate/, DerivedDataCache/, build artifacts",
     "Ignora Saved/, Intermediate/, DerivedDataCache/ e builds"},
    {"art-dcc", "pref_ign_art-dcc", 17, "Art / DCC .veskignore", ".veskignore Arte / 3D",
     "Ignores Blender .blend1, Maya autosaves, Substance cache",
     "Ignora .blend1, autosaves do Maya e cache do Substance"},
    {"code", "pref_ign_code", 48, "Code .veskignore", ".veskignore Código",
     "Ignores target/, node_modules/, build/, IDE metadata",
     "Ignora target/, node_modules/, build/ e metadados de IDE"},
}};

// Like IgnorePreset but without an icon, since the lock cards share one. The keys repeat those of
// the ignore presets but go to a different task, and the "pref_lp_" prefix keeps the widget ids
// distinct.
struct LockPreset {
  std::string_view key, id, title_en, title_pt, body_en, body_pt;
};
constexpr std::array<LockPreset, 2> kLockPresets{{
    {"ostrel", "pref_lp_ostrel", "Ostrel Binary Lock-Policy", "Política de Travas Ostrel",
     "Requires exclusive locks on .uasset, .umap, .omap, .fbx, .png",
     "Exige trava exclusiva para .uasset, .umap, .omap, .fbx, .png"},
    {"art-dcc", "pref_lp_art-dcc", "Art / DCC Lock-Policy", "Política de Travas Arte / 3D",
     "Requires exclusive locks on .blend, .psd, .spp, .wav, .exr",
     "Exige trava exclusiva para .blend, .psd, .spp, .wav, .exr"},
}};

// Starts the task that applies a lock policy to the workspace. The root, key and title are made
// into strings of their own, because the coroutine takes them over and goes on after the card that
// supplied them has been drawn.
void start_lock_policy_preset(app::ClientApp& app, const std::string& workspace_root, std::string_view key) {
  std::string root = workspace_root;
  std::string preset(key);
  std::string title(app.localized("Lock Policy", "Política de Trava"));
  app.begin_busy_task();
  app.submit({"task_apply_lock_policy_preset", {{"root", root}, {"preset", preset}, {"title", title}},
              app::TaskCount::None},
             [&] {
               // Moves from locals captured by reference, so this has to run before the function
               // returns, and only once the record passed to submit has been built from the same
               // three strings.
               app.bridge.spawn(
                   ui::task_apply_lock_policy_preset(std::move(root), std::move(preset), std::move(title)));
             });
}

}  // namespace prefs_sections_impl

using namespace prefs_sections_impl;

// The toggles write straight into client_prefs and mark it dirty, so a change takes effect in
// memory at once. The notification and focus options follow below them in the same card.
void workflow_offline_card(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                           std::string_view id, const LayoutStyle& style) {
  welmo_widgets::basic::card_container(ctx, theme, id, style, theme.enable_liquid_glass, [&](Context& c) {
    card_title(c, theme, measurer, "prefs_wf_hdr", "prefs_wf_ic", 28,
               app.localized("Workflow & Offline Mode", "Fluxo de Trabalho & Modo Offline"));
    vesk_client::records::ClientPreferences& prefs = app.client_prefs;
    {
      const bool side_by_side = c.viewport[0] >= kToggleRowBreakpoint;
      LayoutStyle group = side_by_side ? layout::row(10.0f) : stack(10.0f);
      // Stretching gives the cards one common height when they stand side by side, although their
      // texts differ in length, and one common width when they are stacked.
      group.align_items = welmo_layout::style::Align::Stretch;
      const Container toggles(c, "pref_tc_group", side_by_side ? WidgetKind::Row : WidgetKind::Column, group);
      // Each entry is bound by reference to its preference, so toggle_card flips the real flag
      // with no copying back. That is why the table is built anew on each call instead of being a
      // constant like the others.
      const struct {
        std::string_view id, title_en, title_pt, body_en, body_pt;
        bool& flag;
      } cards[] = {
          {"pref_tc_autolock", "Auto-Lock Binary Assets", "Auto-Travar Binários",
           "Automatically acquire locks when editing binary assets", "Trava assets binários automaticamente ao editar",
           prefs.auto_lock_on_edit},
          {"pref_tc_offline", "Smart Offline Queue", "Fila Offline Inteligente",
           "Queue edits & draft commits while server is unreachable",
           "Enfileira edições e rascunhos quando o servidor estiver offline", prefs.offline_queue_enabled},
          {"pref_tc_p2p", "P2P Self-Healing", "Auto-Cura P2P",
           "Contribute verified local CAS blocks to peer/server recovery",
           "Contribui blocos locais verificados para recuperação P2P", prefs.p2p_self_heal_enabled},
      };
      for (const auto& card : cards)
        if (vesk_welmo_common::widgets::toggle_card(c, theme, card.id, app.localized(card.title_en, card.title_pt),
                                                    app.localized(card.body_en, card.body_pt), card.flag, measurer))
          app.preferences_dirty = true;
    }
    context_dialog::notifications_focus_section(c, theme, measurer, app);
  });
}

// Unlike its neighbours this opens no card of its own, so the caller must already have a container
// open for it. The two caps arrive already parsed from the limit inputs, and an empty one means
// unreadable text.
void bandwidth_and_tool_cards(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                              const std::optional<std::uint32_t>& upload,
                              const std::optional<std::uint32_t>& download) {
  card_title(ctx, theme, measurer, "prefs_bw_hdr", "prefs_bw_ic", 45,
             app.localized("Bandwidth Caps & External Diff/Merge Routing",
                           "Limites de Banda & Roteamento de Diff/Merge"));
  {
    const Container caps(ctx, "pref_caps_row", WidgetKind::Row, layout::row(12.0f));
    // The card's values are matched to CapCard's fields by position. As most are string views,
    // swapping two fields in the struct would still compile and would mix up ids and titles.
    cap_card(app, ctx, theme, measurer,
             {"pref_up_card", "pref_up_ic", "pref_up_slider", "pref_up_cap", 26, "Upload Limit", "Limite de Upload",
              "Upload MB/s cap"},
             upload, app.upload_limit_input, theme.accent_glacial);
    cap_card(app, ctx, theme, measurer,
             {"pref_dn_card", "pref_dn_ic", "pref_dn_slider", "pref_dn_cap", 27, "Download Limit", "Limite de Download",
              "Download MB/s cap"},
             download, app.download_limit_input, theme.emerald.dot);
  }
  // Drawn ahead of the presets, so a preset clicked in this frame reaches the visible field only
  // in the next one.
  diff_tool_row(app, ctx, theme, measurer);
  tool_presets_row(app, ctx, theme, measurer);
  // After the presets, so that one clicked this frame already shows.
  routing_row(app, ctx, theme, measurer);
}

// Two rows of cards, the first for ignore files and the second for lock policies. Both need an
// open workspace and no running task.
void workspace_presets_card(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                            std::string_view id, const LayoutStyle& style,
                            const std::optional<std::string>& workspace_root) {
  welmo_widgets::basic::card_container(ctx, theme, id, style, theme.enable_liquid_glass, [&](Context& c) {
    card_title(c, theme, measurer, "prefs_pre_hdr", "prefs_pre_ic", 15,
               app.localized("One-Click Workspace Presets (.veskignore & Binary Lock Policy)",
                             "Presets 1-Clique de Workspace (.veskignore & Política de Travas)"));
    // Worked out once, so the hint and both rows agree within a frame. The cards aren't told of it
    // and can still report clicks; the tests on reason further down are what stops a blocked
    // preset from being applied.
    const std::optional<std::string_view> reason = presets_reason(workspace_root.has_value(), app.busy, app.portuguese);
    vesk_welmo_common::widgets::disabled_hint(c, theme, reason, measurer);
    {
      const Container row(c, "pref_ign_row", WidgetKind::Row, layout::row(8.0f));
      for (const IgnorePreset& preset : kIgnorePresets) {
        // The card is drawn before reason is looked at. Folding the call into the condition behind
        // !reason would make the cards vanish whenever they are blocked.
        const bool clicked =
            vesk_welmo_common::widgets::choice_card(c, theme, preset.id, app_icon(preset.icon),
                                                    app.localized(preset.title_en, preset.title_pt),
                                                    app.localized(preset.body_en, preset.body_pt),
                                                    CardBadge{".veskignore", 4}, false, measurer)
                .clicked;
        // Applied at once without a file, else left for the confirmation.
        if (clicked && !reason) engineering::apply_or_confirm_ignore_preset(app, preset.key);
      }
    }
    // The ignore row was closed by its own block, so this one goes below it and not inside it.
    const Container row(c, "pref_lp_row", WidgetKind::Row, layout::row(8.0f));
    for (const LockPreset& preset : kLockPresets) {
      const bool clicked = vesk_welmo_common::widgets::choice_card(
                               c, theme, preset.id, app_icon(7), app.localized(preset.title_en, preset.title_pt),
                               app.localized(preset.body_en, preset.body_pt),
                               CardBadge{app.localized("Lock Policy", "Travas"), 2}, false, measurer)
                               .clicked;
      // The busy state this starts blocks every card until the task ends.
      if (clicked && !reason && workspace_root)
        start_lock_policy_preset(app, *workspace_root, preset.key);
    }
  });
}

// A card for each saved template, with a button that loads it into the commit box. With no
// templates, the title stands above an empty row.
void commit_templates_card(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                           std::string_view id, const LayoutStyle& style,
                           const std::optional<std::string>& workspace_root) {
  welmo_widgets::basic::card_container(ctx, theme, id, style, theme.enable_liquid_glass, [&](Context& c) {
    card_title(c, theme, measurer, "prefs_tpl_hdr", "prefs_tpl_ic", 41,
               app.localized("Commit Message Templates", "Templates de Mensagem de Commit"));
    // A copy: a click below replaces nothing of it, but keeps the loop safe.
    const std::vector<vesk_client::records::CommitTemplate> templates = app.client_prefs.commit_templates;
    const Container row(c, "pref_tpl_row", WidgetKind::Row, layout::row(8.0f));
    for (std::size_t i = 0; i < templates.size(); ++i) {
      const vesk_client::records::CommitTemplate& entry = templates[i];
      // Scoped by index and not by name, so two templates with the same name still have separate
      // buttons.
      const IdScope scope(c, static_cast<std::uint64_t>(i));
      LayoutStyle card = inner_card(10.0f, 6.0f);
      // Starts from the content's width instead of the zero set by inner_card, so a template with
      // a long first line gets a wider card than one with a short line.
      card.flex_basis = SizeSpec::automatic();
      welmo_widgets::basic::card_container(c, theme, fmt::format("pref_tpl_card_{}", i), card, false, [&](Context& t) {
        (void)welmo_widgets::basic::badge(t, theme, entry.name, Tone::Info, 0.0f, false, false, measurer);
        (void)label_styled(t, theme, template_first_line(entry.body), 2, font_size_from(11.5f, theme.text_scale), 0.0f,
                           theme.ink_secondary, false, 0.0f, 0.0f, measurer);
        ActionButton use =
            ActionButton::make(app.localized("Use in Commit →", "Usar no Commit →")).size(ButtonSize::Compact);
        const std::string_view reason = app.localized("Open a workspace first to use commit templates",
                                                      "Abra um workspace primeiro para usar templates de commit");
        if (!workspace_root) use = use.disabled_reason(reason);
        // The button comes first in the condition so that it is drawn even without a workspace,
        // when it is disabled and gives its reason. The return leaves only this card's lambda, and
        // the loop goes on to the next template.
        if (!action_button(t, theme, use, measurer).clicked || !workspace_root) return;
        // Loads the whole body, although the card shows only its first line.
        app.commit_message_input.set_text(entry.body);
        app.settings_open = false;
        app.page = 0;
        notifications::push(app.notifications, "Template",
                            fmt::format("{} `{}`", app.localized("Loaded into commit box:", "Carregado no commit:"),
                                        entry.name),
                            Severity::Success);
      });
    }
  });
}

}  // namespace vesk_client_ui::ui::preferences
