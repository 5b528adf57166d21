/*
 * Decides what the engineering pages show: change counts, layout by width, which file is selected
 * and which actions are open to it, history filtering and depot summaries. The functions keep no
 * state between calls and work from their arguments alone. State words are compared without regard
 * to ASCII case through state_is, so the counts and the actions agree on a row's state. Several
 * results are pointers or views into the caller's data, which must outlive them.
 */
#include "vesk-client-ui/ui/engineering/page_logic.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "vesk-client-ui/ui/table_models.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-core/path.hpp"

namespace vesk_client_ui::ui::engineering {

using oslayer::text::eq_ignore_ascii_case;

welmo_widgets::basic::Tone status_color(std::string_view word) noexcept {
  // The cast relies on the tone numbers from table_models matching the values of Tone; a change to
  // either list must be carried to the other.
  return static_cast<welmo_widgets::basic::Tone>(table_models::trimmed_state_word_tone(word));
}

bool state_is(std::string_view state, std::string_view word) noexcept { return eq_ignore_ascii_case(state, word); }

ChangeCounts change_counts(const commands::WorkspaceStatusView& status) {
  ChangeCounts counts;
  for (const ChangeRow& row : status.changes) {
    const std::string_view word = row.status;
    if (state_is(word, "added")) {
      ++counts.added;
    } else if (state_is(word, "deleted") || state_is(word, "missing")) {
      // A file that is missing counts with the deleted ones.
      ++counts.deleted;
    } else if (state_is(word, "conflicted")) {
      ++counts.conflicted;
    } else if (state_is(word, "untracked")) {
      counts.untracked.push_back(row.path);
    } else {
      // Catches whatever word is not named above, so each row lands in exactly one group and the
      // groups add up to the total.
      ++counts.modified;
    }
  }
  counts.total = status.changes.size();
  counts.tracked = counts.total - counts.untracked.size();
  // A head older than the base would make the difference negative, so behind then keeps its
  // default, as it does with no known head. With head 12 and base 9 the workspace is 3 behind.
  if (status.server_head_rev && *status.server_head_rev >= status.base_rev)
    counts.behind = *status.server_head_rev - status.base_rev;
  return counts;
}

std::optional<float> composer_width(float content_width) noexcept {
  if (content_width >= 1180.0f) return 360.0f;
  // The same 900 limit as in main_split_is_row: the composer has a width of its own exactly when
  // the split is a row. Change both together.
  if (content_width >= 900.0f) return 312.0f;
  return std::nullopt;
}

bool main_split_is_row(float content_width) noexcept { return content_width >= 900.0f; }

// Finds the row a selection still means after the visible list has changed. The path is tried
// first because indexes shift when rows come, go or are filtered. The selection is a copy, so the
// resets don't reach the caller, who has to store the result.
const ChangeRow* repair_change_selection(std::span<const ChangeRow* const> visible, ChangeSelection selection) {
  if (selection.path) {
    for (const ChangeRow* row : visible)
      if (row->path == *selection.path) return row;
    // When the path is no longer visible, the index is dropped with it; otherwise the file that
    // now sits at the old index would be selected unasked. The index counts only for a selection
    // that came without a path.
    selection.path.reset();
    selection.row.reset();
  }
  if (selection.row && *selection.row < visible.size()) return visible[*selection.row];
  return nullptr;
}

bool is_media_path(std::string_view path) noexcept {
  static constexpr std::array<std::string_view, 12> kMedia{"png", "jpg", "jpeg", "webp", "tga", "bmp",
                                                           "gif", "dds", "psd",  "exr",  "wav", "obj"};
  // The folders are cut off before the dot is looked for, so "v1.png/readme" is not media. Case is
  // ignored and only the last dot matters: "a.old.PNG" is media, and so is a file named just
  // ".png".
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot + 1);
  for (std::string_view media : kMedia)
    if (eq_ignore_ascii_case(ext, media)) return true;
  return false;
}

bool changes_list_uses_table(std::uint8_t changes_view, std::size_t rows) noexcept {
  // The list is used only for view 0 and at most kListViewMaxRows rows, that number included.
  return changes_view != 0 || rows > kListViewMaxRows;
}

// Gives each action a flag and, where something stands in its way, a reason in the chosen
// language. A null selection is allowed and leads to the hint to click a file first. The more
// specific the reason, the earlier it is chosen.
ChangesActions changes_actions(const ChangeRow* selected, bool busy, bool portuguese) {
  const auto pick = [portuguese](std::string_view en, std::string_view pt) { return portuguese ? pt : en; };
  const std::optional<std::string_view> selection_reason =
      selected ? std::nullopt
               : std::optional(pick("Click a file in the table below first",
                                    "Clique em um arquivo na tabela abaixo primeiro"));
  // Being busy hides the selection hint. This reason goes to adding, locking and reverting;
  // copying, Explorer, diff and preview use the selection reason, so a running operation doesn't
  // hold them back.
  const std::optional<std::string_view> operation_reason =
      busy ? std::optional(pick("Operation in progress...", "Operação em andamento...")) : selection_reason;
  const bool untracked = selected && state_is(selected->status, "untracked");
  const bool conflicted = selected && state_is(selected->status, "conflicted");
  const bool deleted = selected && state_is(selected->status, "deleted");

  ChangesActions a;
  a.resolve = {conflicted, std::nullopt};
  a.add = {untracked, operation_reason};
  // Depends only on the row having a lock owner, not on who that is. It is tested before the
  // untracked case, so a row with an owner never gets the advice to add and commit first.
  a.unlock = selected && selected->lock_owner.has_value();
  if (a.unlock) {
    a.lock = {true, operation_reason};
  } else if (untracked) {
    a.lock = {true, pick("Add and commit this file before locking",
                         "Adicione e faça commit deste arquivo antes de travar")};
  } else {
    a.lock = {true, operation_reason};
  }
  a.diff = {true, untracked ? std::optional(pick("New untracked file — click 'Add' to track or 'Explorer' to open",
                                                 "Arquivo novo não rastreado — clique em 'Adicionar' ou "
                                                 "'Explorer' para abrir"))
                            : selection_reason};
  a.copy = {true, selection_reason};
  a.explorer = {true, deleted ? std::optional(pick("File was deleted from disk", "Arquivo foi apagado do disco"))
                              : selection_reason};
  // For an untracked file the explanation wins even while busy, since waiting would not make it
  // possible to revert.
  a.revert = {true, untracked ? std::optional(pick("Untracked file cannot be reverted — delete it in Explorer if "
                                                   "unwanted",
                                                   "Arquivo novo não rastreado não pode ser revertido — exclua no "
                                                   "Explorer se não quiser"))
                              : operation_reason};
  a.preview = {true, deleted ? std::optional(pick("Cannot preview a deleted file",
                                                  "Não é possível visualizar um arquivo excluído"))
                             : selection_reason};
  return a;
}

std::string busy_path_label(std::string_view word, std::string_view path) {
  return fmt::format("{} {}...", word, path);
}

// Maps a listed path to a place under the root. Frame slashes are set aside, each segment is
// tested, and only then is the path validated and joined: "/art/hero.png" gives art/hero.png below
// the root, while "art//hero.png" and "" are refused with an error.
std::expected<std::filesystem::path, std::string> join_workspace_path(std::string_view root,
                                                                      std::string_view repo_path) {
  // The path check folds "a//b", "a/./b" and "" into a normal form; a listed
  // path that needs folding is not one the server should send, so it is
  // refused rather than guessed at (an empty one would name the root).
  std::string_view inner = repo_path;
  // Only "/" frames a listed path: a leading "\\" is a share's prefix.
  while (!inner.empty() && inner.front() == '/') inner.remove_prefix(1);
  while (!inner.empty() && inner.back() == '/') inner.remove_suffix(1);
  for (std::size_t start = 0;;) {
    // The last segment has no separator after it, and the search then returns npos; taking the
    // smaller value turns that into the end of the text, which also stops the loop.
    const std::size_t end = std::min(inner.find_first_of("/\\", start), inner.size());
    const std::string_view segment = inner.substr(start, end - start);
    // Only empty and "." segments are judged here; other rules are left to validate_repo_path.
    // This has to come first, because the normal form no longer shows that anything was folded.
    if (segment.empty() || segment == ".")
      return std::unexpected(fmt::format("Empty or '.' segment is not allowed in repository path: {}", repo_path));
    if (end == inner.size()) break;
    start = end + 1;
  }
  auto normal = vesk_core::path::validate_repo_path(repo_path);
  if (!normal) return std::unexpected(std::string(normal.error().message()));
  // The normal form starts with "/"; below the root it is relative.
  return vesk_client::workspace::workspace_abs_path(std::filesystem::path(root), std::string_view(*normal).substr(1));
}

PathSplit split_change_path(std::string_view path) {
  std::string unified(path);
  for (char& c : unified)
    if (c == '\\') c = '/';
  const std::size_t slash = unified.rfind('/');
  if (slash == std::string::npos) return {{}, std::move(unified)};
  return {unified.substr(0, slash + 1), unified.substr(slash + 1)};
}

std::string_view changelist_label(std::string_view changelist) noexcept {
  if (oslayer::text::trim_unicode_space(changelist).empty()) return table_models::kDefaultChangelist;
  // A name that isn't blank comes back untrimmed, as a view of the caller's text.
  return changelist;
}

// Prepares typed text for visible_history. Only spaces give an empty filter, which lets each row
// through.
std::string history_filter_text(std::string_view raw) {
  std::string text(oslayer::text::trim_unicode_space(raw));
  for (char& c : text) c = oslayer::text::ascii_lower(c);
  return text;
}

bool history_row_visible(const commands::HistoryRow& row, std::string_view filter) {
  if (filter.empty()) return true;
  if (oslayer::text::contains_folded_ascii(row.message, filter)) return true;
  if (oslayer::text::contains_folded_ascii(row.author, filter)) return true;
  // "r{}" without a formatted copy: an "r" prefix and the number's digits.
  std::array<char, 24> rev{};
  // The longest 64-bit number has 20 digits, so with the "r" it fits in the 24 characters.
  rev[0] = 'r';
  const auto end = fmt::format_to_n(rev.data() + 1, rev.size() - 1, "{}", row.rev).out;
  // A match anywhere in the text is enough: "r4" finds r4 and r42, and "42" also finds r142.
  return oslayer::text::contains_folded_ascii(std::string_view(rev.data(), static_cast<std::size_t>(end - rev.data())),
                                              filter);
}

std::vector<const commands::HistoryRow*> visible_history(std::span<const commands::HistoryRow> rows,
                                                         std::string_view filter) {
  // The result points into rows and keeps their order. Changing or reloading the list behind the
  // span leaves these pointers dangling, so build it anew after that.
  std::vector<const commands::HistoryRow*> out;
  out.reserve(rows.size());
  for (const commands::HistoryRow& row : rows)
    if (history_row_visible(row, filter)) out.push_back(&row);
  return out;
}

std::string depot_breadcrumb(const std::optional<std::string>& path) {
  // No path at all reads differently from the root: "/" or "" is stripped to nothing and gives
  // plain "Depot", while "/art/ui/" gives "Depot  ›  art  ›  ui".
  if (!path) return "Depot  ›  /";
  std::string_view rest = *path;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) return "Depot";
  std::string joined;
  joined.reserve(rest.size() + 16);
  for (std::size_t start = 0;;) {
    const std::size_t slash = rest.find('/', start);
    // With no further slash the length is npos minus start, which substr cuts down to the rest of
    // the text, so the last part is added before the loop ends.
    joined.append(rest.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    joined.append("  ›  ");
    start = slash + 1;
  }
  return fmt::format("Depot  ›  {}", joined);
}

DepotCounts depot_counts(std::span<const commands::DepotRow> entries) noexcept {
  DepotCounts counts;
  for (const commands::DepotRow& entry : entries) {
    // Whatever is not a "dir" counts as a file, while the sizes and locks below are summed over
    // folders as well.
    if (entry.kind != "dir") ++counts.files;
    counts.total_size += entry.logical_size;
    if (entry.lock_owner) ++counts.locked;
  }
  return counts;
}

}  // namespace vesk_client_ui::ui::engineering
