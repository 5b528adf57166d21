#pragma once
// The shared pieces of the engineering pages: the page header and its
// family, the page error card, the workspace error strip, the revision
// filter strip, the changes list with its rows and local diff panel, the
// two stacked labels, and the path copy every screen uses.
//
//   std::size_t seg = 1;
//   if (page_section_header(ctx, theme, "hist_page_hdr", AppIcon::History, "History", segments, seg, m)) ...

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vesk-client-ui/ui/engineering/page_logic.hpp"
#include "vesk-welmo-common/icons/atlas.hpp"
#include "vesk-welmo-common/widgets/server_error.hpp"
#include "vesk-welmo-common/widgets/tiles.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/basic/scroll_bars.hpp"
#include "welmo-widgets/toasts.hpp"
#include "welmo/frame.hpp"

namespace vesk_client_ui::app {
class ClientApp;
}

namespace vesk_client_ui::ui::engineering {

using welmo_core::context::Context;
using welmo_layout::text_sizer::TextSizer;
using welmo_theme::tokens::ThemeTokens;

// ---- header ----

// The header bar of a page: icon ("{id}_ic"), title, the segments
// ("{id}_seg", none when the list is empty) and a spacer ("{id}_sp"); a
// family member draws its trailing group after the spacer. True when the
// user chose another segment this frame (the new index is in `selected`).
bool page_section_header(Context& ctx, const ThemeTokens& theme, std::string_view id,
                         vesk_welmo_common::icons::AppIcon icon, std::string_view title,
                         std::span<const std::string_view> segments, std::size_t& selected, TextSizer& measurer,
                         const std::function<void()>& trailing = {});

// ---- page cards ----

// The texture of a built-in illustration for an empty state: absent under
// the dark high-contrast theme or when the image has no texture.
vesk_welmo_common::widgets::ImageRecord page_illustration(app::ClientApp& app, welmo::frame::FrameEnv& env,
                                                          const ThemeTokens& theme, std::uint8_t image);

// Page error slots of page_errors the pages show.
inline constexpr std::uint8_t kHistorySlot = 2;
inline constexpr std::uint8_t kDepotSlot = 3;
inline constexpr std::uint8_t kShelvesSlot = 4;
inline constexpr std::uint8_t kLocksSlot = 5;

// The error card of a page slot, nothing when the slot is empty: its
// recovery runs the record's action, a dismiss erases the slot, and the
// details flag lives in page_error_details_open.
void page_error_card(app::ClientApp& app, std::uint8_t slot, std::string_view id, welmo::frame::FrameEnv& env,
                     const ThemeTokens& theme);

// The Changes page with a root and a failed first status load: the folder,
// the error ("ws_overview_err_banner") and Retry / Sign In... / Close
// Workspace.
void workspace_error_strip(Context& ctx, float gap, const ThemeTokens& theme, app::ClientApp& app,
                           std::string_view root, TextSizer& measurer, const vesk_welmo_common::widgets::ErrorSummary& error);

// The badge "{shown} / {total} revisions" (tone 4, tone 2 when none shows)
// and Clear Filter, which sets `clear`.
void history_filter_strip(Context& ctx, float gap, const ThemeTokens& theme, const app::ClientApp& app,
                          std::size_t shown, std::size_t total, TextSizer& measurer, bool& clear);

// ---- changes list ----

struct ChangesListArgs {
  std::span<const ChangeRow* const> rows;  // the visible rows, in listing order
  std::size_t total = 0;                   // every change of the status
  const ChangeRow* selected = nullptr;
  std::optional<std::string>* activated = nullptr;  // out: a double-clicked path
  // The clean state's illustration (embedded image 6), absent under theme
  // kind 2 or when the image is missing.
  vesk_welmo_common::widgets::ImageRecord clean_image;
};

// The "Modified & New Files" panel body: header, search and actions, the
// rows as a list or table, the empty states, and the local diff panel.
void changes_list(Context& ctx, const ThemeTokens& theme, welmo_layout::text_sizer::TextEngine& engine,
                  app::ClientApp& app, const ChangesListArgs& args);

// The card under the list with the open file's local diff.
void local_diff_panel(Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                      welmo_layout::text_sizer::TextMeasurer& painter, app::ClientApp& app);

// ---- change rows ----

struct ChangeRowsArgs {
  std::span<const ChangeRow* const> rows;
  app::ClientApp* app = nullptr;
  bool* resolve_requested = nullptr;               // out, never cleared here
  std::optional<std::string>* add_requested = nullptr;  // out, the latest row wins
  std::optional<std::string>* activated_path = nullptr;  // out: a double-clicked row
};

// The list view: one row "ws_frow_{i}" per change inside the scroll area.
void changes_table_rows(Context& ctx, std::string_view scroll_id, const ThemeTokens& theme,
                        const welmo_layout::style::LayoutStyle& scroll_style,
                        welmo_widgets::basic::scroll_bars::ScrollBarMode bar_mode, TextSizer& measurer,
                        const ChangeRowsArgs& args);

// Folder over file name (the folder line only when not empty).
void path_two_line_label(Context& ctx, float gap, std::string_view folder, std::string_view name,
                         const ThemeTokens& theme, TextSizer& measurer);
// Title over subtitle, both always drawn.
void title_subtitle_label(Context& ctx, const ThemeTokens& theme, std::string_view title, std::string_view subtitle,
                          TextSizer& measurer);

// ---- shared layout ----

// A full-width row of natural height, its children centred across it.
[[nodiscard]] welmo_layout::style::LayoutStyle full_row(float gap) noexcept;
// The same as a column whose children fill its width.
[[nodiscard]] welmo_layout::style::LayoutStyle full_column(float gap) noexcept;
// A full-width rule of one device pixel (at scales of 1 and up) in the
// theme's hairline colour.
void hairline_divider(Context& ctx, const ThemeTokens& theme, std::string_view id);

// ---- shared actions ----

// The path on the clipboard and "Path Copied" with it, only when the
// clipboard took it; else an error notification. Returns whether it did.
bool copy_path_to_clipboard(welmo_widgets::toasts::ToastQueue& notifications, std::string_view path,
                            bool portuguese);
// The same with another success title ("Shelf ID Copied"), the text as its
// body.
bool copy_to_clipboard(welmo_widgets::toasts::ToastQueue& notifications, std::string_view text, std::string_view title,
                       bool portuguese);
// The general form: the text on the clipboard and a success notification
// "{title} — {body}" only when the clipboard took it; else an error
// notification. Returns whether it did.
bool copy_to_clipboard(welmo_widgets::toasts::ToastQueue& notifications, std::string_view text,
                       std::string_view title, std::string_view body, bool portuguese);

// The listed file in artist mode's preview (side A, Preview view), through
// the checked join; a refused path is one error notification.
void open_in_artist_mode(app::ClientApp& app, std::string_view repo_path);

// Shows the listed path's local file in the file manager through the
// checked join; a refused path or a failed start is one error notification.
void reveal_repo_path(app::ClientApp& app, std::string_view repo_path);

}  // namespace vesk_client_ui::ui::engineering
