// What the Changes page shows around the workspace itself: the start page
// while none is open, the status strip above the split, and the banner after
// a checkout.

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/engineering/cards.hpp"
#include "vesk-client-ui/ui/engineering/sections.hpp"
#include "vesk-client-ui/ui/engineering/workspace_texts.hpp"
#include "vesk-client/shell/actions.hpp"
#include "vesk-welmo-common/icons/embedded.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/cards.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"
#include "vesk-welmo-common/widgets/text.hpp"
#include "welmo-platform/win32/clipboard.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/card.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/notices.hpp"
#include "vesk-client-ui/app/pages.hpp"

namespace vesk_client_ui::ui::engineering {

namespace workspace_pages_impl {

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
using welmo_widgets::basic::label_styled;
using welmo_widgets::basic::Tone;
namespace notifications = vesk_welmo_common::widgets::notifications;

// Index passed through embedded_image_record to embedded_image_texture to pick the large hero
// picture. It is a position in the embedded image set, so reordering that set changes which
// picture appears without any compile error.
constexpr std::uint8_t kHeroArtImage = 4;
constexpr std::uint8_t kHeroBrandImage = 0;
// Compared with theme.variant after a cast to std::uint8_t, so it depends on the numeric value of
// that enumerator. Renumbering the theme variants would make the start page drop the hero art for
// the wrong theme.
constexpr std::uint8_t kDarkHighContrastKind = 2;
// Shared by the buttons here that open or pick a folder: the start card, the recent rows and the
// checkout banner. Changing it changes all three places.
constexpr std::uint8_t kFolderIcon = 58;

LayoutStyle line(float gap) { return full_row(gap); }
LayoutStyle column(float gap) { return full_column(gap); }

// Runs a base size through the theme's text scale one time. Sizes in this file are written
// unscaled and pass through here or through twice before they reach text.
float once(const ThemeTokens& theme, float size) { return font_size_from(size, theme.text_scale); }
// Feeds the result of once back into once, so the text scale enters the size two times. The recent
// paths and the strip's working tree text use it; at scales other than the neutral one they
// therefore differ from neighbours sized with once.
float twice(const ThemeTokens& theme, float size) { return once(theme, once(theme, size)); }

// Narrows label_styled to the arguments this file varies and fixes the rest. The label's result is
// dropped, so text drawn through here cannot report clicks or hover to the caller.
void text(Context& ctx, const ThemeTokens& theme, std::string_view s, std::uint16_t weight, float size,
          float spacing, std::uint32_t colour, welmo_layout::text_sizer::TextSizer& measurer) {
  (void)label_styled(ctx, theme, s, weight, size, spacing, colour, false, 0, 0, measurer);
}

// Takes the button by value, so the caller's builder chain stays untouched, and adds the reason
// only when disabled is true. The reason text is built by the caller either way, even for an
// enabled button.
ActionButton maybe_disabled(ActionButton button, bool disabled, std::string_view reason) {
  return disabled ? button.disabled_reason(reason) : button;
}

// Draws one option of the start page and reports its button through clicked. The reference is
// written inside the card's callback, which also captures the other arguments by reference, so the
// code relies on card_container running the callback before it returns.
void start_card(Context& ctx, const ThemeTokens& theme, std::string_view id, std::string_view title,
                std::string_view body, const ActionButton& button, welmo_layout::text_sizer::TextSizer& measurer,
                bool& clicked) {
  LayoutStyle style = column(6.0f);
  // Replaces the full width set by column, which would make each card ask for the whole row. With
  // a basis of 0 and a grow factor of 1 the cards share the row equally whatever their texts: in a
  // row 920 wide with two gaps of 10, each of the three gets (920 - 20) / 3 = 300, as long as its
  // content fits.
  style.width = SizeSpec::automatic();
  style.flex_grow = 1.0f;
  style.flex_basis = SizeSpec::px(0.0f);
  style.padding = {12.0f, 12.0f, 12.0f, 12.0f};
  welmo_widgets::basic::card_container(ctx, theme, id, style, false, [&](Context&) {
    text(ctx, theme, title, 2, once(theme, 13.0f), 0, theme.ink_primary, measurer);
    text(ctx, theme, body, 0, once(theme, 11.5f), -0.005f, theme.ink_secondary, measurer);
    // Assigned on every draw, true or false, so a stale value from the caller cannot survive the
    // call.
    clicked = action_button(ctx, theme, button, measurer).clicked;
  });
}

}  // namespace workspace_pages_impl

// Turns an embedded image into a record the widgets can draw, in two steps: get the texture for
// the index, then store its image id with the app to obtain the source. Either step can come up
// empty, so callers must go by the record's present field.
vesk_welmo_common::widgets::ImageRecord embedded_image_record(app::ClientApp& app, welmo::frame::FrameEnv& env,
                                                              std::uint8_t image) {
  vesk_welmo_common::widgets::ImageRecord record;
  const auto texture = vesk_welmo_common::icons::embedded_image_texture(app.embedded_images, image, env.images);
  // Without a texture there is no image id to store, so the default record goes back and
  // store_image is not called.
  if (!texture.present) return record;
  bool found = false;
  record.source = app::client_frame::store_image(app, env.images, texture.image_id, found);
  // Presence follows the second step, not the texture. When store_image does not find the image,
  // width and height are still filled in below, so a nonzero size does not prove that there is
  // something to draw.
  record.present = found;
  record.width = texture.width;
  record.height = texture.height;
  return record;
}

// Draws the page from top to bottom: hero, optional notice, three ways to start, then the recent
// workspaces. Clicks are first collected in local variables and acted on after the widgets
// concerned are drawn, so an action does not change state that the same group of widgets is still
// reading.
void workspace_start_page(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme) {
  using namespace workspace_pages_impl;
  auto& ctx = env.ctx;
  auto& measurer = env.measurer;

  // In the dark high contrast theme the hero gets an empty art record, and the art is not even
  // looked up. The brand image is loaded for every theme.
  const bool high_contrast_dark = static_cast<std::uint8_t>(theme.variant) == kDarkHighContrastKind;
  const vesk_welmo_common::widgets::ImageRecord art =
      high_contrast_dark ? vesk_welmo_common::widgets::ImageRecord{} : embedded_image_record(app, env, kHeroArtImage);
  const vesk_welmo_common::widgets::ImageRecord brand = embedded_image_record(app, env, kHeroBrandImage);
  vesk_welmo_common::widgets::hero_card(
      ctx, theme, "ws_none_hero", art, brand, app.localized("Welcome to Vesk Client", "Bem-vindo ao Vesk Client"),
      app.localized("Choose how you want to start below — every option configures your local workspace folder "
                    "clearly and sets up On-Demand VFS.",
                    "Escolha abaixo como deseja começar — cada opção configura sua pasta local de workspace e ativa "
                    "o VFS Sob Demanda."),
      vesk_welmo_common::widgets::CardBadge{app.localized("READY", "PRONTO"), 1}, measurer);
  // The notice is only read here, not cleared, so it is drawn again on each pass for as long as
  // start_notice holds a value.
  if (app.start_notice)
    (void)welmo_widgets::notices::notice_banner(
        ctx, theme, "ws_start_notice", 22, *app.start_notice,
        app.localized("Open a workspace folder, clone a repository or pick a recent workspace below.",
                      "Abra uma pasta de workspace, clone um repositório ou escolha um workspace recente abaixo."),
        std::nullopt, measurer);

  {
    // The braces limit the row's lifetime to the three cards, so the divider and the recent list
    // below are not laid out inside it.
    const Container cards(ctx, "ws_onb_cards", WidgetKind::Row, line(10.0f));
    bool join = false;
    bool open = false;
    bool clone = false;
    start_card(ctx, theme, "ws_onb_invite_card", app.localized("1. Join via Invite Link", "1. Entrar via Convite"),
               app.localized("Paste a vesk://join/... link for 1-click setup.",
                             "Cole um link vesk://join/... para configurar em 1 clique."),
               ActionButton::make(app.localized("Join via Invite Link...", "Entrar via Convite..."))
                   .variant(ButtonVariant::Pearl)
                   .size(ButtonSize::Regular)
                   .theme_icon(45),
               measurer, join);
    start_card(ctx, theme, "ws_onb_open_card", app.localized("2. Open Local Folder", "2. Abrir Pasta Local"),
               app.localized("Pick an existing Vesk workspace folder on this PC.",
                             "Escolha uma pasta de workspace Vesk já existente."),
               ActionButton::make(app.localized("Open Local Folder...", "Abrir Pasta Local..."))
                   .variant(ButtonVariant::Glass)
                   .size(ButtonSize::Regular)
                   .theme_icon(kFolderIcon),
               measurer, open);
    start_card(ctx, theme, "ws_onb_clone_card", app.localized("3. Clone via Server URL", "3. Clonar via URL"),
               app.localized("Connect manually with a server https:// URL.",
                             "Conecte manualmente com a URL https:// do servidor."),
               ActionButton::make(app.localized("Clone / Checkout...", "Clonar Repositório..."))
                   .variant(ButtonVariant::Glass)
                   .size(ButtonSize::Regular)
                   .theme_icon(34),
               measurer, clone);
    // The first two choices only raise a flag for a dialog, while the folder choice calls into the
    // app at once. All of this happens before mounted_roots is read below, so the recent list
    // starts from whatever state these calls leave behind.
    if (join) app.invite_modal_open = true;
    if (clone) app.checkout_modal_open = true;
    if (open) app.pick_workspace_folder();
  }

  // At most six entries are shown, taken from the front of the list: 9 roots give 6 rows and 2
  // give 2. With none, the page ends here and neither the divider nor the heading is drawn.
  const std::size_t listed = std::min<std::size_t>(app.mounted_roots.size(), 6);
  if (listed == 0) return;
  hairline_divider(ctx, theme, "ws_recent_divider");
  text(ctx, theme, app.localized("Recent Workspaces", "Workspaces Recentes"), 2, once(theme, 13.0f), 0,
       theme.ink_primary, measurer);

  // Copies: opening or hiding changes the list after the rows are drawn.
  const std::vector<std::string> roots(app.mounted_roots.begin(), app.mounted_roots.begin() + listed);
  // Filled by the row buttons and applied once the loop has ended. Should more than one row report
  // a click in the same pass, the later row overwrites the earlier one.
  std::optional<std::string> to_open;
  std::optional<std::string> to_hide;
  {
    const Container list(ctx, "ws_recent_list", WidgetKind::Column, column(4.0f));
    for (const std::string& root : roots) {
      // Every row reuses the same widget names, such as ws_recent_row and ws_recent_path. Scoping
      // them by the root path keeps the ids of different rows apart, so hover and click state
      // stays with the right folder.
      const welmo_widgets::basic::IdScope scope(ctx, root);
      const Container row(ctx, "ws_recent_row", WidgetKind::Row, line(6.0f));
      // Looks up an earlier answer in app.recent_is_dir instead of asking the disk while drawing.
      // A folder with no answer yet counts as present, so its buttons stay enabled.
      const bool missing = root_is_missing(app.recent_is_dir, root);
      if (action_button(ctx, theme,
                        maybe_disabled(ActionButton::make(app.localized("Open", "Abrir"))
                                           .variant(ButtonVariant::Glass)
                                           .size(ButtonSize::Compact),
                                       missing,
                                       app.localized("This folder was moved or deleted from disk",
                                                     "Esta pasta foi movida ou apagada do disco")),
                        measurer)
              .clicked)
        to_open = root;
      text(ctx, theme, folder_display_name(root), 2, once(theme, 12.5f), 0, theme.ink_primary, measurer);
      if (missing)
        (void)welmo_widgets::basic::badge(ctx, theme, app.localized("Missing", "Ausente"), Tone::Warning, 0, false,
                                          false, measurer);
      {
        // A long path gives way (clipped) so the row's buttons stay in reach.
        LayoutStyle cell;
        // Basis 0 with grow 1 gives the cell just the width its neighbours leave over. The zero
        // minimum width lets it become narrower than its text, and hidden overflow cuts off the
        // rest. If the other items and gaps take 380 of a 600 wide row, the cell is 220 wide even
        // for a path that measures 500. Without the zero minimum, the path could push the buttons
        // out of the row.
        cell.mode = LayoutMode::Row;
        cell.flex_grow = 1.0f;
        cell.flex_shrink = 1.0f;
        cell.min_width = 0.0f;
        cell.flex_basis = SizeSpec::px(0.0f);
        cell.overflow_x = welmo_layout::style::Overflow::Hidden;
        const Container path_cell(ctx, "ws_recent_path", WidgetKind::Row, cell);
        text(ctx, theme, root, 0, twice(theme, 11.5f), -0.005f, theme.ink_secondary, measurer);
      }
      // Disabled for a missing folder like Open, because both need the directory to exist. Copy
      // and × stay enabled, so a path that is gone can still be copied or taken off the list.
      if (action_button(ctx, theme,
                        maybe_disabled(ActionButton::make(app.localized("Folder", "Pasta"))
                                           .variant(ButtonVariant::Quiet)
                                           .size(ButtonSize::Compact)
                                           .theme_icon(kFolderIcon),
                                       missing, app.localized("Folder missing", "Pasta ausente")),
                        measurer)
              .clicked) {
        // A failure to start Explorer does not stop the page. It becomes an error notification in
        // the current language, and the remaining buttons and rows are drawn as usual.
        if (auto shown = vesk_client::shell::open_in_explorer(root); !shown)
          notifications::push_error(app.notifications, shown.error(), app.portuguese ? 1 : 0);
      }
      // The && makes the clipboard call run only after a click, and the toast appear only when
      // that call succeeds. The clipboard receives the full path; the text in the toast is
      // shortened with a limit of 70.
      if (action_button(ctx, theme,
                        ActionButton::make(app.localized("Copy", "Copiar"))
                            .variant(ButtonVariant::Quiet)
                            .size(ButtonSize::Compact)
                            .theme_icon(16),
                        measurer)
              .clicked &&
          welmo_platform::win32::clipboard_set_text(root))
        notifications::push(app.notifications, app.localized("Copied", "Copiado"),
                            vesk_welmo_common::widgets::ellipsize(root, 70),
                            welmo_widgets::toasts::ToastSeverity::Success);
      if (action_button(ctx, theme,
                        ActionButton::make("×")
                            .variant(ButtonVariant::Quiet)
                            .size(ButtonSize::Compact)
                            .tooltip(app.localized("Hide from recent list (does not delete files)",
                                                   "Remover da lista recente (não apaga arquivos)")),
                        measurer)
              .clicked)
        to_hide = root;
    }
  }
  // Runs after the rows are finished and removes every entry equal to the chosen path, from the
  // app's list only. Hiding comes before opening, so open_workspace already sees the shortened
  // list.
  if (to_hide) std::erase(app.mounted_roots, *to_hide);
  if (to_open) app.open_workspace(*to_open);
}

// Gathers the app's state into StripInputs, lets status_strip_texts decide wording and tones, and
// then only draws the result. Without a loaded status nothing is drawn, not even an empty card.
void workspace_status_strip(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme, const ChangeCounts& counts) {
  using namespace workspace_pages_impl;
  auto& ctx = env.ctx;
  auto& measurer = env.measurer;
  if (!app.status) return;
  const commands::WorkspaceStatusView& status = *app.status;
  StripInputs in;
  in.base_rev = status.base_rev;
  in.behind = counts.behind;
  in.on_demand = status.vfs_enabled;
  // The presence of agent_status stands for a running agent. An on-demand workspace without one
  // gets the warning tone on its mode badge.
  in.mode_warning = strip_mode_warning(status.vfs_enabled, app.agent_status.has_value());
  // The pointer and the root view below borrow from the caller and the app. They are needed only
  // until status_strip_texts returns.
  in.counts = &counts;
  in.root = app.workspace_root ? std::optional<std::string_view>(*app.workspace_root) : std::nullopt;
  in.portuguese = app.portuguese;
  // The stored time is unsigned, while the texts work with signed values. Clamping first keeps a
  // huge value positive: 2^63 becomes 2^63 - 1, where a plain cast would give a negative number
  // and status_strip_texts would leave the refresh text out.
  in.refreshed_at = static_cast<std::int64_t>(std::min<std::uint64_t>(app.status_refreshed_at, std::numeric_limits<std::int64_t>::max()));
  in.now = app::now_signed(app);
  const StripTexts texts = status_strip_texts(in);

  LayoutStyle style = line(8.0f);
  style.padding = {10.0f, 5.0f, 10.0f, 5.0f};
  welmo_widgets::basic::card_container(ctx, theme, "ws_telemetry_strip", style, false, [&](Context&) {
    (void)welmo_widgets::basic::badge(ctx, theme, texts.revision, texts.revision_tone, 0, false, false, measurer);
    (void)welmo_widgets::basic::badge(ctx, theme, status.branch_path, Tone::Info, 0, false, false, measurer);
    (void)welmo_widgets::basic::badge(ctx, theme, texts.mode, texts.mode_tone, 0, false, false, measurer);
    text(ctx, theme, texts.tree, 0, twice(theme, 11.5f), -0.005f, theme.ink_secondary, measurer);
    // An empty string means that no refresh time is known. Skipping the label also avoids an empty
    // item that would still take up a gap in the row.
    if (!texts.refreshed.empty()) text(ctx, theme, texts.refreshed, 0, once(theme, 10.5f), 0, theme.ink_muted, measurer);
    if (texts.root) text(ctx, theme, *texts.root, 1, once(theme, 10.5f), 0, theme.ink_muted, measurer);
  });
}

// Shows where a checkout went, with one button to open the folder and one to dismiss the banner.
// As on the start page, clicks are noted while drawing and handled after the card is complete.
void post_checkout_banner(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme, std::string_view root,
                          std::string_view message) {
  using namespace workspace_pages_impl;
  auto& ctx = env.ctx;
  auto& measurer = env.measurer;
  // Root and message are copied up front, and only the copies are used afterwards. Drawing and the
  // Explorer call thus do not depend on what the caller's views point at.
  const std::string path(root);
  const std::string line1 =
      fmt::format("{}: {}", app.localized("Workspace checked out to", "Workspace baixado em"), path);
  const std::string line2(message);
  bool open = false;
  bool dismiss = false;
  LayoutStyle style = line(10.0f);
  style.padding = {12.0f, 10.0f, 12.0f, 10.0f};
  welmo_widgets::basic::card_container(ctx, theme, "ws_post_checkout_banner", style, false, [&](Context&) {
    (void)welmo_widgets::basic::badge(ctx, theme, app.localized("READY", "PRONTO"), Tone::Success, 0, false, false,
                                      measurer);
    {
      LayoutStyle lines = column(1.0f);
      // An automatic width with grow 1 lets the two text lines take the free space between the
      // badge and the buttons, which moves Open Folder and × to the far end of the card.
      lines.width = SizeSpec::automatic();
      lines.flex_grow = 1.0f;
      const Container texts(ctx, "ws_post_checkout_lines", WidgetKind::Column, lines);
      text(ctx, theme, line1, 2, once(theme, 12.0f), 0, theme.ink_primary, measurer);
      text(ctx, theme, line2, 1, once(theme, 11.0f), 0, theme.ink_secondary, measurer);
    }
    open = action_button(ctx, theme,
                         ActionButton::make(app.localized("Open Folder", "Abrir Pasta"))
                             .variant(ButtonVariant::Pearl)
                             .size(ButtonSize::Compact)
                             .theme_icon(kFolderIcon),
                         measurer)
               .clicked;
    // The dismiss control uses the basic button directly, so its options are filled in by hand and
    // it needs a Response to write into. Only the clicked flag is used.
    welmo_widgets::basic::ButtonOptions options = welmo_widgets::basic::ButtonOptions::defaults();
    options.size = 0;
    options.variant = welmo_widgets::basic::ButtonVariant::Ghost;
    welmo_core::context::Response out;
    dismiss = welmo_widgets::basic::button(out, ctx, theme, "×", options, measurer).clicked;
  });
  if (open) {
    if (auto shown = vesk_client::shell::open_in_explorer(path); !shown)
      notifications::push_error(app.notifications, shown.error(), app.portuguese ? 1 : 0);
  }
  // Opening the folder leaves last_checkout alone, so the banner's state is dropped only by ×. The
  // reset comes last, after everything that reads the banner's data.
  if (dismiss) app.last_checkout.reset();
}

}  // namespace vesk_client_ui::ui::engineering
