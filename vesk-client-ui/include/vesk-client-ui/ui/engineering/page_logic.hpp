#pragma once
// What the engineering pages compute from the application's lists each
// frame, apart from drawing: the Changes counts, the tones of status words,
// the reasons and visibility of the changes list's actions, the depot
// breadcrumb, the revision filter, the media test of an opened file, the
// split of a change row's path and the one join by which a repository path
// reaches the disk.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-client-ui/commands/repo.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client/workspace/status.hpp"
#include "welmo-widgets/basic/tone.hpp"

namespace vesk_client_ui::ui::engineering {

// One pending change as the changes list shows it: the status listing's row.
using ChangeRow = vesk_client::workspace::StatusRow;

// The badge tone of a status word: blanks trimmed, ASCII letters without
// case, then the change-state word table (an exact match, else Neutral).
[[nodiscard]] welmo_widgets::basic::Tone status_color(std::string_view word) noexcept;

// ---- Changes page ----

struct ChangeCounts {
  std::uint64_t modified = 0;
  std::uint64_t added = 0;
  std::uint64_t deleted = 0;  // "deleted" or "missing"
  std::uint64_t conflicted = 0;
  std::vector<std::string> untracked;  // their paths, in listing order
  std::uint64_t total = 0;             // every entry
  std::uint64_t tracked = 0;           // total less the untracked ones
  std::uint64_t behind = 0;            // head - base when the head is known and not older
};
[[nodiscard]] ChangeCounts change_counts(const commands::WorkspaceStatusView& status);

// The composer card's width at this content width: 360 from 1180, 312 from
// 900, none (the whole width, in a column) below.
[[nodiscard]] std::optional<float> composer_width(float content_width) noexcept;
// The main split is a row from 900 up, else a column.
[[nodiscard]] bool main_split_is_row(float content_width) noexcept;

// The selection against the visible rows: a selected path no visible row
// has is cleared with the row index; the selected entry is the row with the
// path, else the row at the index when inside the list, else none.
struct ChangeSelection {
  std::optional<std::string>& path;
  std::optional<std::size_t>& row;
};
[[nodiscard]] const ChangeRow* repair_change_selection(std::span<const ChangeRow* const> visible,
                                                       ChangeSelection selection);

// Whether a file opened from the changes list goes to artist mode: its
// extension (after the file name's last dot), ASCII letters without case,
// is an image, audio or mesh format the artist page previews.
[[nodiscard]] bool is_media_path(std::string_view path) noexcept;

// ---- changes list ----

// Above this many rows the list view gives way to the data table.
inline constexpr std::size_t kListViewMaxRows = 400;
[[nodiscard]] bool changes_list_uses_table(std::uint8_t changes_view, std::size_t rows) noexcept;

// One action button's state: shown or not, and the reason that disables it.
struct ActionState {
  bool visible = true;
  std::optional<std::string_view> reason;
  friend bool operator==(const ActionState&, const ActionState&) = default;
};
// The eight actions of the selected row: Resolve, Add, Lock or Unlock (the
// latter while the row is locked), Diff, Copy, Explorer, Revert, Preview.
struct ChangesActions {
  ActionState resolve;
  ActionState add;
  bool unlock = false;
  ActionState lock;  // Lock, or Unlock when `unlock`
  ActionState diff;
  ActionState copy;
  ActionState explorer;
  ActionState revert;
  ActionState preview;
};
[[nodiscard]] ChangesActions changes_actions(const ChangeRow* selected, bool busy, bool portuguese);

// Whole-word state tests, ASCII letters without case.
[[nodiscard]] bool state_is(std::string_view state, std::string_view word) noexcept;

// "{} {}..." of a busy word and a path: "Adding Art/x.png...".
[[nodiscard]] std::string busy_path_label(std::string_view word, std::string_view path);

// The repository path as a local path below the root, through the
// repository path check (no "..", NUL, drive or illegal characters in a
// segment; either separator) and the workspace join. The failure is the
// check's text. Every action that opens or previews a listed path uses it.
[[nodiscard]] std::expected<std::filesystem::path, std::string> join_workspace_path(std::string_view root,
                                                                                   std::string_view repo_path);

// ---- change rows ----

// The path with backslashes as "/", split after its last "/": the folder
// ("Art/Tex/", empty without one) and the file name ("rock.png").
struct PathSplit {
  std::string folder;
  std::string name;
  friend bool operator==(const PathSplit&, const PathSplit&) = default;
};
[[nodiscard]] PathSplit split_change_path(std::string_view path);
// The changelist as stored, or "default" when it has nothing but blanks.
[[nodiscard]] std::string_view changelist_label(std::string_view changelist) noexcept;

// ---- Revision Log and Depot Browser ----

// The filter text: trimmed, ASCII letters lowered.
[[nodiscard]] std::string history_filter_text(std::string_view raw);
// Whether a row shows under a (lowered) filter: it occurs in the message,
// the author or "r{rev}"; every row under an empty one.
[[nodiscard]] bool history_row_visible(const commands::HistoryRow& row, std::string_view filter);
[[nodiscard]] std::vector<const commands::HistoryRow*> visible_history(std::span<const commands::HistoryRow> rows,
                                                                       std::string_view filter);

// "Depot  ›  a  ›  b" for "/a/b/", "Depot" for "/" and "Depot  ›  /" without
// a path.
[[nodiscard]] std::string depot_breadcrumb(const std::optional<std::string>& path);

struct DepotCounts {
  std::uint64_t files = 0;  // entries whose kind is not "dir"
  std::uint64_t total_size = 0;
  std::uint64_t locked = 0;  // entries with a lock owner
};
[[nodiscard]] DepotCounts depot_counts(std::span<const commands::DepotRow> entries) noexcept;

}  // namespace vesk_client_ui::ui::engineering
