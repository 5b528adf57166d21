// The VFS & Explorer Shell page: the agent card with its cache donut, and
// the Explorer integration panel's card.

#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/app/pages.hpp"
#include "vesk-client-ui/commands/helpers.hpp"
#include "vesk-client-ui/ui/agent_tasks.hpp"
#include "vesk-client-ui/ui/engineering/cards.hpp"
#include "vesk-client-ui/ui/engineering/local_logic.hpp"
#include "vesk-client-ui/ui/engineering/local_panels.hpp"
#include "ui/engineering/local_layout.hpp"
#include "vesk-client-ui/ui/engineering/sections.hpp"
#include "vesk-welmo-common/icons/icon.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/form_rows.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"
#include "vesk-welmo-common/widgets/tiles.hpp"
#include "welmo-widgets/basic/card.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/progress.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/scroll_area.hpp"
#include "welmo-widgets/property_list.hpp"
#include "welmo/formats.hpp"

namespace vesk_client_ui::ui::engineering {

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
namespace notifications = vesk_welmo_common::widgets::notifications;
using local_layout::row;
using local_layout::spacer;
using local_layout::twice_scaled;

namespace vfs_page_impl {

// Weight argument that both donut labels hand to label_styled; the card's title passes 0 instead.
constexpr std::uint16_t kSemibold = 1;


// Shared base for the cards here: a full-width column whose height follows its content, with the
// same padding on all four sides. Callers change the returned copy where they need something else,
// as the donut card does with its width and the details column with its flex values.
LayoutStyle card_style(float padding, float gap) {
  LayoutStyle style;
  style.mode = LayoutMode::Column;
  style.width = SizeSpec::percent(100.0f);
  style.height = SizeSpec::automatic();
  style.padding = {padding, padding, padding, padding};
  style.gap = gap;
  return style;
}



// Runs the start command directly in the click handler, with no busy task around it. A failure
// ends in an error notification and skips the refresh, so the displayed status stays as it was. On
// success the command's own text becomes the notification body, and the workspace is refreshed so
// that later frames can pick up the new agent state.
void start_agent(app::ClientApp& app) {
  auto started = commands::start_vfs_agent();
  if (!started) {
    // The notification call takes a language index rather than a flag: 1 for Portuguese, 0
    // otherwise.
    notifications::push_error(app.notifications, started.error(), app.portuguese ? 1 : 0);
    return;
  }
  notifications::push(app.notifications, app.localized("VFS Agent", "Agente VFS"), *started,
                      vesk_welmo_common::widgets::Severity::Success);
  app.refresh_workspace();
}

// An open workspace is optional here. Without one the path list is empty, and the task is still
// submitted with its paths field reading "[]"; with a root of /w the field reads "[/w]".
void start_prune(app::ClientApp& app) {
  std::vector<std::string> paths;
  if (app.workspace_root) paths.push_back(*app.workspace_root);
  std::string title(vfs_prune_task_title(app.portuguese));
  // Built before submit because the spawn lambda moves paths away. Neither title nor paths may be
  // read after that lambda has run.
  std::string listed = fmt::format("[{}]", fmt::join(paths, ", "));
  app.begin_busy_task();
  // The lambda captures the locals by reference, so it has to be run before this function returns.
  // The string fields describe the task, while the real arguments travel through the moved title
  // and paths.
  app.submit({"task_vfs_prune", {{"title", title}, {"paths", listed}}, app::TaskCount::None},
             [&] { app.bridge.spawn(task_vfs_prune(std::move(title), std::move(paths))); });
}

// Unlike pruning, this needs exactly one root, so it returns before beginning a busy task when no
// workspace is open. Otherwise the busy state would be entered with nothing submitted.
void start_hydrate(app::ClientApp& app) {
  if (!app.workspace_root) return;
  // A copy, because the lambda below moves the string into the task and app.workspace_root must
  // keep its value.
  std::string root = *app.workspace_root;
  std::string title(vfs_hydrate_task_title(app.portuguese));
  app.begin_busy_task();
  app.submit({"task_vfs_hydrate", {{"root", root}, {"title", title}}, app::TaskCount::None},
             [&] { app.bridge.spawn(task_vfs_hydrate(std::move(root), std::move(title))); });
}

}  // namespace vfs_page_impl

using namespace vfs_page_impl;

// Draws the ring and, under it, the percentage and the "used / capacity" line. The percentage
// arrives separately from the fraction, so the caller decides the rounding and must derive both
// from the same value, or ring and number will disagree.
void cache_donut_card(welmo_core::context::Context& ctx, const ThemeTokens& theme, std::string_view id,
                      const LayoutStyle& style, bool glass, float fraction, std::uint32_t ring_colour,
                      std::uint32_t percent, std::string_view used, std::string_view capacity,
                      welmo_layout::text_sizer::TextSizer& measurer) {
  welmo_widgets::basic::card_container(ctx, theme, id, style, glass, [&](welmo_core::context::Context& c) {
    vesk_welmo_common::widgets::donut_ring(c, theme, "vfs_donut_ring", fraction, 126.0f, ring_colour, measurer);
    (void)label_styled(c, theme, fmt::format("{}%", percent), kSemibold, font_size_from(22.0f, theme.text_scale), 0.0f,
                       theme.accent_ash_pearl, true, 0.0f, 0.0f, measurer);
    (void)label_styled(c, theme, fmt::format("{} / {}", used, capacity), kSemibold,
                       font_size_from(11.0f, theme.text_scale), 0.0f, theme.ink_secondary, true, 0.0f, 0.0f, measurer);
  });
}

void vfs_donut_card(welmo_core::context::Context& ctx, const ThemeTokens& theme, float fraction, std::string_view used,
                    std::string_view capacity, welmo_layout::text_sizer::TextSizer& measurer) {
  LayoutStyle style = card_style(14.0f, 8.0f);
  // Replaces the full width from card_style, so that the details column can share the row with
  // this card.
  style.width = SizeSpec::px(210.0f);
  style.align_items = welmo_layout::style::Align::Center;
  // The progress bar in the agent card applies the same test to the same fraction, so ring and bar
  // switch to their warning colours together.
  const std::uint32_t ring = cache_fraction_warns(fraction) ? theme.amber.dot : theme.accent_ash_pearl;
  cache_donut_card(ctx, theme, "vfs_donut_card", style, false, fraction, ring, donut_percent(fraction), used, capacity,
                   measurer);
}

// Draws the card from top to bottom: header, offline notice, cache details, action buttons. The
// status may be missing, and it may also be present but offline; in that second case the notice
// and the telemetry both appear.
void vfs_agent_card_body(app::ClientApp& app, welmo_core::context::Context& ctx, const ThemeTokens& theme,
                         welmo_layout::text_sizer::TextSizer& measurer) {
  const auto& status = app.agent_status;
  const bool running = status && status->online;
  // Without a status there is nothing to divide, so the fraction is 0. The places that show it are
  // guarded by a status check as well, so that 0 is not presented as a measurement.
  const float fraction = status ? cache_fraction(status->cache_used_bytes, status->cache_max_bytes) : 0.0f;
  {
    // The enclosing braces end the header row's scope. Without them the notice and the cache row
    // would be laid out inside the header.
    const Container header(ctx, "vfs_ag_hdr", WidgetKind::Row, row(8.0f));
    (void)vesk_welmo_common::icons::icon(ctx, "vfs_ag_ic", AppIcon::Drive,
                                         running ? theme.emerald.dot : theme.amber.dot, 16.0f);
    (void)label_styled(ctx, theme, app.localized("On-Demand VFS Agent & Local Cache", "Agente VFS & Cache Local"), 0,
                       twice_scaled(13.5f, theme.text_scale), -0.005f, theme.ink_primary, false, 0.0f, 0.0f, measurer);
    (void)welmo_widgets::basic::badge(ctx, theme,
                                      running ? app.localized("Running", "Ativo") : app.localized("Stopped", "Parado"),
                                      running ? Tone::Success : Tone::Warning, 0.0f, false, false, measurer);
    // A limit of 0 gives no meaningful percentage, so the badge is left out then.
    if (status && status->cache_max_bytes != 0)
      (void)welmo_widgets::basic::badge(ctx, theme,
                                        fmt::format("{}% {}", donut_percent(fraction), app.localized("used", "usado")),
                                        Tone::Info, 0.0f, false, false, measurer);
    spacer(ctx, "vfs_ag_sp");
    ActionButton refresh = ActionButton::make(app.localized("Refresh", "Atualizar"))
                               .variant(ButtonVariant::Quiet)
                               .size(ButtonSize::Compact)
                               .icon(AppIcon::Refresh);
    // The builder returns the changed button, so the result has to be assigned back.
    if (app.busy) refresh = refresh.disabled_reason(app.localized("Busy...", "Ocupado..."));
    if (action_button(ctx, theme, refresh, measurer).clicked) app.refresh_workspace();
  }
  if (!running)
    (void)vesk_welmo_common::widgets::notice_card(
        ctx, theme, "vfs_stopped_notice", vesk_welmo_common::widgets::Severity::Warning,
        app.localized("VFS Agent is currently offline", "Agente VFS está offline"),
        app.localized("Start it with `vesk agent start` if you use On-Demand VFS hydration or Explorer status overlays.",
                      "Inicie com `vesk agent start` se você usa hidratação VFS sob demanda ou ícones no Explorer."),
        std::nullopt, measurer);
  if (status) {
    LayoutStyle cache_row = row(12.0f);
    cache_row.align_items = welmo_layout::style::Align::Start;
    const Container cache(ctx, "vfs_cache_row", WidgetKind::Row, cache_row);
    // Both formatted strings are temporaries that last until this call ends. The card takes them
    // as views and must finish with them before returning.
    vfs_donut_card(ctx, theme, fraction, fmt::format("{}", welmo::formats::ByteSize{status->cache_used_bytes}),
                   fmt::format("{}", welmo::formats::ByteSize{status->cache_max_bytes}), measurer);
    LayoutStyle column = card_style(0.0f, 8.0f);
    // Growing from a basis of 0 gives the column the width left beside the donut card, whatever
    // its content measures. In an 800 px row that is 800 - 210 - 12 = 578 px.
    column.flex_grow = 1.0f;
    column.flex_shrink = 1.0f;
    column.flex_basis = SizeSpec::px(0.0f);
    const Container details(ctx, "vfs_cache_details", WidgetKind::Column, column);
    // Trimming serves the test only: a directory of nothing but spaces hides the strip, while a
    // real path is shown exactly as reported.
    if (!oslayer::text::trim_unicode_space(status->cache_dir).empty())
      (void)vesk_welmo_common::widgets::path_strip(
          ctx, theme, "vfs_cache_dir_strip", app.localized("Local Cache Directory", "Diretório de Cache Local"),
          status->cache_dir, false, app.portuguese ? 1 : 0, app.notifications, measurer);
    welmo_widgets::basic::ProgressOptions bar;
    bar.height = 10.0f;
    bar.tone = cache_fraction_warns(fraction) ? welmo_widgets::basic::ProgressTone::Warning
                                              : welmo_widgets::basic::ProgressTone::Info;
    welmo_widgets::basic::progress_bar(ctx, theme, "vfs_cache_bar", fraction, bar, measurer);
    // These strings, like the row and section arrays below, are named locals so that they stay
    // alive until property_list has run.
    const std::string pid = fmt::format("{}", status->pid);
    const std::string chunks = fmt::format("{}", status->cached_chunks);
    const std::string mounted = fmt::format("{}", status->mounted_workspaces);
    const std::array rows{
        welmo_widgets::property_list::PropertyListRow{"PID", pid},
        welmo_widgets::property_list::PropertyListRow{app.localized("Cached Blocks", "Blocos em Cache"), chunks},
        welmo_widgets::property_list::PropertyListRow{app.localized("Mounted Workspaces", "Workspaces Montados"),
                                                      mounted},
    };
    const std::array sections{
        welmo_widgets::property_list::PropertyListSection{app.localized("VFS Telemetry", "Telemetria VFS"), rows}};
    welmo_widgets::property_list::PropertyListOptions options;
    options.copyable = true;  // options value 1: the copy bit alone
    welmo_widgets::property_list::property_list(ctx, theme, "vfs_props", sections, options, measurer);
  }
  // Worked out once, before the buttons are drawn. Since running and reasons are locals, a
  // successful start in this frame changes the buttons only on the next one.
  const AgentButtonReasons reasons = agent_button_reasons(running, app.workspace_root.has_value(), app.busy,
                                                          app.portuguese);
  const Container buttons(ctx, "vfs_ag_actions", WidgetKind::Row, row(8.0f));
  // The short circuit means the start button is not drawn at all while the agent runs, rather than
  // being drawn disabled.
  if (!running && action_button(ctx, theme,
                                ActionButton::make(app.localized("Start VFS Agent", "Iniciar Agente VFS"))
                                    .variant(ButtonVariant::Pearl)
                                    .size(ButtonSize::Regular)
                                    .icon(AppIcon::Play),
                                measurer)
                      .clicked)
    start_agent(app);
  ActionButton prune = ActionButton::make(app.localized("Prune Cache", "Limpar Cache"))
                           .variant(ButtonVariant::Glass)
                           .size(ButtonSize::Regular)
                           .icon(AppIcon::Trash);
  if (reasons.prune) prune = prune.disabled_reason(*reasons.prune);
  // The reason is tested again beside the click, so pruning depends on the reason itself and not
  // only on how the button was drawn.
  if (action_button(ctx, theme, prune, measurer).clicked && !reasons.prune) start_prune(app);
  ActionButton hydrate = ActionButton::make(app.localized("Download All Offline (Hydrate)", "Baixar Tudo Offline (Hidratar)"))
                             .variant(ButtonVariant::Quiet)
                             .size(ButtonSize::Regular)
                             .icon(AppIcon::Download);
  if (reasons.hydrate) hydrate = hydrate.disabled_reason(*reasons.hydrate);
  // Guarded like pruning; start_hydrate also checks the workspace root itself.
  if (action_button(ctx, theme, hydrate, measurer).clicked && !reasons.hydrate) start_hydrate(app);
}

void vfs_page(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme) {
  auto& ctx = env.ctx;
  LayoutStyle scroll;
  scroll.mode = LayoutMode::Column;
  scroll.width = SizeSpec::percent(100.0f);
  scroll.height = SizeSpec::percent(100.0f);
  // Basis 0 with growth sizes the area from the space its parent has left instead of from the
  // cards, so tall content scrolls rather than stretching the page.
  scroll.flex_grow = 1.0f;
  scroll.flex_shrink = 1.0f;
  scroll.flex_basis = SizeSpec::px(0.0f);
  scroll.gap = 10.0f;
  welmo_widgets::basic::scroll_area::scroll_area(
      ctx, "vfs_shell_scroll", theme, scroll, false, welmo_widgets::basic::scroll_bars::ScrollBarMode::Auto, nullptr,
      [&](welmo_core::context::Context& c) {
        // The order matters: index 0 is this page, and index 1 is compared below to leave it.
        const std::array<std::string_view, 2> segments{
            "VFS & Explorer Shell",
            app.localized("Ignore Rules (.veskignore)", "Regras de Ignore (.veskignore)")};
        // Starts at 0 on each call, so the header shows this page as the selected segment until
        // the user picks another.
        std::size_t segment = 0;
        // Choosing the second segment only changes app.page. The cards below are still drawn in
        // this call, and the new page number is there for whoever reads it next.
        if (page_section_header(c, theme, "vfs_page_hdr", AppIcon::Drive, "Local", segments, segment, env.measurer) &&
            segment == 1)
          app.page = 7;
        welmo_widgets::basic::card_container(c, theme, "vfs_agent_card", card_style(12.0f, 10.0f), true,
                                             [&](welmo_core::context::Context& inner) {
                                               vfs_agent_card_body(app, inner, theme, env.measurer);
                                             });
        // A sibling of the agent card with the same style, drawn whether or not an agent status
        // exists.
        welmo_widgets::basic::card_container(c, theme, "vfs_shell_ext_card", card_style(12.0f, 10.0f), true,
                                             [&](welmo_core::context::Context& inner) {
                                               shell_integration_panel(inner, theme, env.measurer, app);
                                             });
      });
}

}  // namespace vesk_client_ui::ui::engineering
