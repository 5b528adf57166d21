/*
 * Builds the context dialog one frame at a time: a header card with actions, a list naming the
 * target and workspace, one page, and a status line. The launch request's dialog name, in lower
 * case, selects the page; without a name it is the commit page, and an unknown name gets a plain
 * sentence. Before the first drawing, the background load or diff a page needs is started, once
 * per process. The app object is the shared state: tasks are submitted through it, pages work on
 * it, and the status line reads it last.
 */
#include "vesk-client-ui/ui/context_dialog/frame.hpp"

#include <array>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/context_dialog/pages.hpp"
#include "vesk-client-ui/ui/repo_tasks.hpp"
#include "vesk-client/shell/actions.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"
#include "welmo-core/frame_start.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/card.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/node_style.hpp"
#include "welmo-widgets/basic/spinner.hpp"
#include "welmo-widgets/property_list.hpp"

namespace vesk_client_ui::ui::context_dialog {

namespace dialog_frame_detail {

using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutMode;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;
using welmo_theme::tokens::ThemeTokens;
namespace basic = welmo_widgets::basic;
namespace kit = vesk_welmo_common::widgets;

// Used twice in status_line, once when the leaf is added and again when its text style is set; the
// two have to agree for the text to fit the size it was given.
constexpr float kStatusFontSize = 11.5f;
constexpr float kSpinnerSize = 14.0f;

// The kinds with a page, in the dispatch table's order.
constexpr std::array<std::string_view, 15> kPageKinds{
    "commit", "lock",         "update", "shelve", "branch",   "switch", "props", "log",
    "graph",  "resolve",      "repo-browser", "blame", "info", "checkout", "undo",
};

std::uint8_t language_of(const app::ClientApp& app) {
  return app.portuguese ? app::kLanguagePortuguese : app::kLanguageEnglish;
}

// Changes a to z only, byte by byte, so the bytes of multi-byte UTF-8 characters pass through
// untouched. "repo-browser" becomes "REPO-BROWSER".
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The root's last component; none for a root without one (a drive or "/")
// or one that is not valid UTF-8.
std::optional<std::string> folder_name(const std::string& root) {
  // With "/srv/work/" the trailing separator leaves an empty filename, so the parent "/srv/work"
  // is taken and the result is "work". "/" has no relative part, keeps its empty filename and
  // gives none.
  std::filesystem::path p(root);
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();  // a trailing separator
  const std::string name = p.filename().string();
  // "." and ".." are real path components but name no folder a user would recognise, so they count
  // as having no name.
  if (name.empty() || name == "." || name == ".." || !oslayer::utf8::is_valid(name)) return std::nullopt;
  return name;
}

LayoutStyle column(float gap) {
  LayoutStyle s;
  s.mode = LayoutMode::Column;
  s.gap = gap;
  return s;
}

// Unlike column, this centres the items across the row, so that badges, labels and buttons of
// different heights line up.
LayoutStyle row(float gap) {
  LayoutStyle s;
  s.mode = LayoutMode::Row;
  s.gap = gap;
  s.align_items = welmo_layout::style::Align::Center;
  return s;
}

// A label in the frame's common heading style: scaled 13, ink_primary.
void heading_label(Context& ctx, const ThemeTokens& theme, std::string_view text,
                   welmo_layout::text_sizer::TextSizer& measurer) {
  (void)basic::label_styled(ctx, theme, text, 0, basic::font_size_from(13.0f, theme.text_scale), -0.005f,
                            theme.ink_primary, false, 0.0f, 0.0f, measurer);
}

// Lists the target, the workspace root and the branch, each only when it adds something. With
// neither workspace nor status, the target row alone remains.
void context_list(Context& ctx, const ThemeTokens& theme, const std::string& target, app::ClientApp& app,
                  welmo_layout::text_sizer::TextSizer& measurer) {
  const bool pt = app.portuguese;
  std::vector<welmo_widgets::property_list::PropertyListRow> rows;
  // display_target falls back to the workspace root, so a dialog launched without a target would
  // otherwise show the same path twice. The comparison is on the exact text: "/w" and "/w/" count
  // as different and both are listed.
  if (!app.workspace_root || target != *app.workspace_root) rows.push_back({pt ? "Alvo" : "Target", target});
  if (app.workspace_root) rows.push_back({"Workspace", *app.workspace_root});
  // Declared outside the block so that the text lives until property_list has drawn the rows,
  // whether a row copies it or merely points at it.
  std::string branch;
  if (app.status) {
    // For branch path "main" at base revision 42 this gives "main (r42)".
    branch = fmt::format("{} (r{})", app.status->branch_path, app.status->base_rev);
    rows.push_back({"Branch", branch});
  }
  const std::array<welmo_widgets::property_list::PropertyListSection, 1> sections{{{pt ? "Contexto" : "Context", rows}}};
  // The body card takes the height left over; the list keeps all its rows.
  LayoutStyle holder = column(0.0f);
  holder.width = SizeSpec::percent(100.0f);
  holder.flex_shrink = 0.0f;
  (void)ctx.begin_container("dlg_ctx", WidgetKind::Column, holder, welmo_core::context::kInheritLayer);
  welmo_widgets::property_list::property_list(ctx, theme, "dlg_ctx_props", sections, {}, measurer);
  ctx.end_container();
}

// Shows the app's status text, with a spinner in front of it while a task is running.
void status_line(Context& ctx, const ThemeTokens& theme, const app::ClientApp& app,
                 welmo_layout::text_sizer::TextSizer& measurer) {
  (void)ctx.begin_container("dlg_status_row", WidgetKind::Row, row(8.0f), welmo_core::context::kInheritLayer);
  if (app.busy) (void)basic::spinner(ctx, theme, "dlg_spin", kSpinnerSize, measurer);
  welmo_core::context::LeafOptions lo;
  lo.style.padding = {2, 2, 2, 2};
  lo.font_size = kStatusFontSize;
  lo.kind = WidgetKind::Label;
  const welmo_core::context::Response r = ctx.add_leaf("dlg_status_text", app.status_text, lo, measurer);
  // The response's node is used as an index into ctx.nodes, so it is checked before the style and
  // colour are written.
  if (r.node < ctx.nodes.size()) {
    // Fixed size: the status line keeps its width when the text scale grows.
    ctx.set_node_text_style(r.node, 0, kStatusFontSize, 0.0f, 1, measurer);
    // Failure is tested first: if both flags are set, the line is drawn in the failure colour.
    // With neither set it takes the neutral one.
    ctx.nodes[r.node].text_colour = app.status_failed ? theme.crimson.dot
                                    : app.status_ok   ? theme.emerald.text
                                                      : theme.ink_secondary;
  }
  ctx.end_container();
}

}  // namespace dialog_frame_detail

// No dialog given means the commit page. Otherwise the name is lowered, ASCII letters only,
// because the later comparisons are exact and in lower case: "Log" opens the log page.
std::string dialog_kind(const std::optional<std::string>& given) {
  if (!given) return "commit";
  std::string kind = *given;
  for (char& c : kind) c = oslayer::text::ascii_lower(c);
  return kind;
}

// The launch target wins over the workspace root. With neither, "." stands in, so the result
// always has something to display.
std::string display_target(const app::ClientApp& app) {
  if (app.launch.first_target) return *app.launch.first_target;
  if (app.workspace_root) return *app.workspace_root;
  return ".";
}

// Matches exactly, so pass a name that has been through dialog_kind. A page added to
// context_dialog_dispatch needs its entry in kPageKinds too, or this function will deny that it
// exists.
bool has_page(std::string_view kind) noexcept {
  for (std::string_view k : dialog_frame_detail::kPageKinds)
    if (k == kind) return true;
  return false;
}

std::string fallback_text(std::string_view kind, std::string_view target) {
  return fmt::format("Context action `{}` is ready for `{}`.", kind, target);
}

// Called in every frame; the flag lets only the first call through. Props, blame, info and undo
// each submit one task, log and graph may load a diff, and the other kinds start nothing here.
void start_dialog_loads(app::ClientApp& app, std::string_view kind) {
  if (app.dialog_loaded) return;
  // Set before anything starts, and never cleared: at most once per
  // process, also when nothing could start.
  app.dialog_loaded = true;
  if (!app.workspace_root) return;
  const std::string root = *app.workspace_root;
  // Unlike display_target this needs no "." as a last resort, since the root is known to exist at
  // this point.
  const std::string target = app.launch.first_target.value_or(root);
  if (kind == "props") {
    // Read once into a local, so the submitted parameters and the spawned task carry the same
    // choice.
    const bool inherited = app.show_inherited_props;
    app.begin_busy_task();
    // The lambda refers to this function's locals, so submit has to run it before returning; a
    // lambda kept for later would need its own copies.
    app.submit({"task_props_dialog_load",
                {{"root", root}, {"target", target}, {"show_inherited", inherited ? "true" : "false"}},
                app::TaskCount::None},
               [&] { app.bridge.spawn(ui::task_props_dialog_load(root, target, inherited)); });
  } else if (kind == "blame") {
    app.begin_busy_task();
    app.submit({"task_dialog_blame", {{"target", target}}, app::TaskCount::None},
               [&] { app.bridge.spawn(ui::task_dialog_blame(target)); });
  } else if (kind == "info") {
    app.begin_busy_task();
    app.submit({"task_dialog_node_info", {{"target", target}}, app::TaskCount::None},
               [&] { app.bridge.spawn(ui::task_dialog_node_info(target)); });
  } else if (kind == "undo") {
    app.begin_busy_task();
    app.submit({"task_dialog_oplog", {{"root", root}}, app::TaskCount::None},
               [&] { app.bridge.spawn(ui::task_dialog_oplog(root)); });
  } else if (kind == "log" || kind == "graph") {
    // No task is submitted directly on this path: the diff of an already selected revision is
    // requested through the app, and without a selection nothing happens.
    if (app.selected_revision) app.load_revision_diff(*app.selected_revision);
  }
}

void dialog_page_title(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                       std::string_view text, welmo_layout::text_sizer::TextSizer& measurer) {
  (void)welmo_widgets::basic::label_styled(ctx, theme, text, 2,
                                           welmo_widgets::basic::font_size_from(12.5f, theme.text_scale), 0.0f,
                                           theme.ink_primary, false, 0.0f, 0.0f, measurer);
}

// The first row names the action and the workspace folder, the second holds the buttons. The
// target matters only without a workspace, as the path that the folder button then opens.
void context_dialog_header(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                           std::string_view kind, std::string_view target, app::ClientApp& app,
                           welmo_layout::text_sizer::TextSizer& measurer) {
  namespace d = dialog_frame_detail;
  const bool pt = app.portuguese;
  d::LayoutStyle card = d::column(8.0f);
  card.width = d::SizeSpec::percent(100.0f);
  card.padding = {12, 8, 12, 8};
  // The callback ignores the context it is given and draws through the outer ctx. Both rows are
  // begun and ended inside it, so the card closes with its containers balanced.
  d::basic::card_container(ctx, theme, "dlg_header_card", card, true, [&](d::Context&) {
    (void)ctx.begin_container("dlg_header_top", d::WidgetKind::Row, d::row(8.0f), welmo_core::context::kInheritLayer);
    (void)d::basic::badge(ctx, theme, d::ascii_upper(kind), d::basic::BadgeTone::Info, 0.0f, false, false, measurer);
    // Kept in a named local because the label is given a view into this string.
    const std::optional<std::string> folder = app.workspace_root ? d::folder_name(*app.workspace_root) : std::nullopt;
    d::heading_label(ctx, theme, folder ? std::string_view(*folder) : (pt ? "Sem Workspace" : "No Workspace"),
                     measurer);
    ctx.end_container();

    (void)ctx.begin_container("dlg_header_actions", d::WidgetKind::Row, d::row(6.0f),
                              welmo_core::context::kInheritLayer);
    // The order is the reverse of display_target: the workspace root comes first. Launched on
    // "/w/a.txt" inside workspace "/w", the button opens "/w".
    const std::string path = app.workspace_root ? *app.workspace_root : std::string(target);
    d::kit::ActionButton open_folder = d::kit::ActionButton::make(pt ? "Abrir Pasta" : "Open Folder")
                                           .variant(d::kit::ButtonVariant::Quiet)
                                           .size(d::kit::ButtonSize::Regular)
                                           .theme_icon(58);
    if (oslayer::text::trim_unicode_space(path).empty())
      open_folder = open_folder.disabled_reason(pt ? "Nenhum caminho selecionado" : "No path selected");
    if (d::kit::action_button(ctx, theme, open_folder, measurer).clicked) {
      // Declared in the condition so that the error can still be read in the body. A failure
      // becomes a notification in the user's language and the dialog carries on.
      if (auto opened = vesk_client::shell::open_in_explorer(std::filesystem::path(path)); !opened)
        d::kit::notifications::push_error(app.notifications, opened.error(), d::language_of(app));
    }

    d::basic::ButtonOptions full;
    full.size = 1;
    full.variant = d::basic::ButtonVariant::Ghost;
    welmo_core::context::Response r;
    if (d::basic::button(r, ctx, theme, pt ? "Abrir App Completo" : "Open Full App", full, measurer).clicked) {
      // The shell draws the full client from the next frame on.
      app.launch.dialog.reset();
      app.refresh_workspace();
    }
    d::basic::ButtonOptions close;
    close.size = 1;
    if (d::basic::button(r, ctx, theme, pt ? "Fechar" : "Close", close, measurer).clicked)
      ctx.platform_requests.push_back(welmo_core::frame_start::PlatformRequest::make(welmo_core::frame_start::kRequestClose));
    ctx.end_container();
  });
}

// Draws exactly one page inside the body card. The pages concerned with a single path also receive
// the target, and those that need more of the frame than the context and measurer receive the
// host.
void context_dialog_dispatch(welmo_core::context::Context& ctx, std::string_view kind, std::string_view target,
                             app::ClientApp& app, const welmo_theme::tokens::ThemeTokens& theme,
                             welmo::frame::FrameEnv& host) {
  namespace d = dialog_frame_detail;
  welmo_layout::text_sizer::TextSizer& measurer = host.measurer;
  d::LayoutStyle card = d::column(8.0f);
  card.width = d::SizeSpec::percent(100.0f);
  card.flex_grow = 1.0f;
  card.flex_shrink = 1.0f;
  card.padding = {12, 12, 12, 12};
  d::basic::card_container(ctx, theme, "dlg_body_card", card, true, [&](d::Context&) {
    // The pages return void, so each return simply leaves the callback once its page is drawn;
    // without it the fallback sentence would appear under the page.
    if (kind == "commit") return commit_dialog(app, ctx, theme, measurer);
    if (kind == "lock") return lock_dialog(app, ctx, theme, measurer, target);
    if (kind == "update") return update_dialog(app, ctx, theme, measurer);
    if (kind == "shelve") return shelve_dialog(app, ctx, theme, measurer);
    if (kind == "branch") return branch_dialog(app, ctx, theme, measurer);
    if (kind == "switch") return switch_dialog(app, ctx, theme, measurer);
    if (kind == "props") return props_dialog(app, ctx, theme, measurer, target);
    if (kind == "log") return log_dialog(app, ctx, theme, measurer, host);
    if (kind == "graph") return graph_dialog(app, ctx, theme, measurer, host);
    if (kind == "resolve") return resolve_dialog(app, ctx, theme, measurer, target);
    if (kind == "repo-browser") return repo_browser_dialog(app, ctx, theme, measurer, host);
    if (kind == "blame") return blame_dialog(app, ctx, theme, measurer, target, host);
    if (kind == "info") return info_dialog(app, ctx, theme, measurer, target);
    if (kind == "checkout") return checkout_dialog(app, ctx, theme, measurer);
    if (kind == "undo") return undo_dialog(app, ctx, theme, measurer);
    // Reached only by a name that matches no page: "merge" on "/w" reads "Context action `merge`
    // is ready for `/w`."
    d::heading_label(ctx, theme, fallback_text(kind, target), measurer);
  });
}

// Runs the whole dialog for one frame. Loads are started before anything is drawn, so the header,
// the page and the status line all see the app state that begin_busy_task leaves behind.
void context_dialog_frame(app::ClientApp& app, welmo::frame::FrameEnv& env,
                          const welmo_theme::tokens::ThemeTokens& theme) {
  namespace d = dialog_frame_detail;
  welmo_core::context::Context& ctx = env.ctx;
  welmo_layout::text_sizer::TextSizer& measurer = env.measurer;
  // The name and target are strings of their own, taken once per frame. The header's "Open Full
  // App" button resets app.launch.dialog halfway through; reading it again afterwards would turn
  // any page into the commit page for the rest of that frame.
  const std::string kind = dialog_kind(app.launch.dialog);
  const std::string target = display_target(app);
  start_dialog_loads(app, kind);

  d::LayoutStyle panel = d::column(8.0f);
  panel.width = d::SizeSpec::percent(100.0f);
  // The rest of the window below the shell's title bar.
  panel.flex_grow = 1.0f;
  // Growing and shrinking together bind the panel to the height available, so a tall page does not
  // push the status line out of the window by stretching the panel.
  panel.flex_shrink = 1.0f;
  panel.padding = {12, 12, 12, 12};
  const std::uint32_t root = ctx.begin_container("dlg_panel", d::WidgetKind::Panel, panel, welmo_core::context::kInheritLayer);
  d::basic::apply_glass(ctx, root, theme.glass_surface_0, {0, 0, 0, 0});
  context_dialog_header(ctx, theme, kind, target, app, measurer);
  d::context_list(ctx, theme, target, app, measurer);
  context_dialog_dispatch(ctx, kind, target, app, theme, env);
  // Drawn after the page, so a status text that a page's click has just changed appears in the
  // same frame.
  d::status_line(ctx, theme, app, measurer);
  ctx.end_container();
}

}  // namespace vesk_client_ui::ui::context_dialog
