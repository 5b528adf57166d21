/*
 * Works out what the team pages show, without drawing or changing app state: which locks and
 * shelves pass the filters, the totals, the row texts and the path to open in the file explorer.
 * Locks and shelves share one owner rule and one way of preparing the search text, and differ in
 * the fields searched. The filters return pointers into the caller's list, so a result is good
 * just as long as that list is left unchanged.
 */
#include "vesk-client-ui/ui/engineering/team_logic.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "vesk-client-ui/ui/engineering/page_logic.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "welmo/formats.hpp"

namespace vesk_client_ui::ui::engineering {

namespace team_logic_impl {

bool blank(std::string_view text) { return oslayer::text::trim_unicode_space(text).empty(); }

// Length of the UTF-8 sequence led by `lead`; a stray byte counts as one.
std::size_t utf8_len(unsigned char lead) noexcept {
  // Bytes from 0xF8 up fail this test and get 1 from the next line. Continuation bytes, 0x80 to
  // 0xBF, fall through to the last return.
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// A user name of blanks names nobody: the owner filters then act as without one.
std::optional<std::string_view> named_user(const std::optional<std::string>& user) {
  if (!user || blank(*user)) return std::nullopt;
  return std::string_view(*user);
}

// Names are compared without regard to ASCII case, so "Ana" and "ana" are one owner.
bool owner_passes(LockOwnerFilter owner, std::string_view record_owner, std::optional<std::string_view> user) {
  if (owner == LockOwnerFilter::All) return true;
  // With no known user nothing can be theirs: Mine lets no record through and Others lets them all
  // through.
  if (!user) return owner == LockOwnerFilter::Others;
  const bool mine = oslayer::text::eq_ignore_ascii_case(record_owner, *user);
  // Passes when both sides agree. A record of the user's own gives true == true under Mine and
  // true == false under Others.
  return mine == (owner == LockOwnerFilter::Mine);
}

bool shelf_visible(const vesk_core::rpc::ShelfRecord& shelf, std::string_view search) {
  using oslayer::text::contains_folded_ascii;
  return contains_folded_ascii(shelf.shelf_id, search) || contains_folded_ascii(shelf.owner, search) ||
         contains_folded_ascii(shelf.description, search) || contains_folded_ascii(shelf.branch_path, search);
}

// One matching field is enough, so a search can find a lock by path, owner, workspace or comment.
// The caller passes text already prepared by history_filter_text.
bool lock_visible(const vesk_client::ops::LockRow& lock, std::string_view search) {
  using oslayer::text::contains_folded_ascii;
  return contains_folded_ascii(lock.repo_path, search) || contains_folded_ascii(lock.owner, search) ||
         contains_folded_ascii(lock.workspace_id, search) || contains_folded_ascii(lock.comment, search);
}

}  // namespace team_logic_impl

// A converted path such as Art/a.psd comes back as /Art/a.psd. If the conversion fails, the picked
// path is returned unchanged, so the user sees what was chosen.
std::string browsed_lock_path(std::string_view root, std::string_view picked) {
  if (auto rel = vesk_client::workspace::local_to_repo_path(std::filesystem::path(root), picked))
    return fmt::format("/{}", *rel);
  return std::string(picked);
}

std::string lock_busy_label(std::string_view path, bool portuguese) {
  return busy_path_label(portuguese ? "Travando" : "Locking", oslayer::text::trim_unicode_space(path));
}

// Numbers above 2 count as 2, so a stored 7 becomes the last filter instead of a value the enum
// doesn't have.
LockOwnerFilter lock_owner_filter(std::uint8_t segment) noexcept {
  return static_cast<LockOwnerFilter>(std::min<std::uint8_t>(segment, 2));
}

std::vector<const vesk_client::ops::LockRow*> filter_locks(std::span<const vesk_client::ops::LockRow> locks,
                                                          LockOwnerFilter owner,
                                                          const std::optional<std::string>& user,
                                                          std::string_view search) {
  // Search text and user name are prepared once, outside the loop, and the list's order is kept.
  const std::string folded = history_filter_text(search);
  const auto name = team_logic_impl::named_user(user);
  std::vector<const vesk_client::ops::LockRow*> out;
  for (const auto& lock : locks)
    if (team_logic_impl::owner_passes(owner, lock.owner, name) && team_logic_impl::lock_visible(lock, folded))
      out.push_back(&lock);
  return out;
}

std::vector<const vesk_core::rpc::ShelfRecord*> filter_shelves(std::span<const vesk_core::rpc::ShelfRecord> shelves,
                                                               LockOwnerFilter owner,
                                                               const std::optional<std::string>& user,
                                                               std::string_view search) {
  const std::string folded = history_filter_text(search);
  const auto name = team_logic_impl::named_user(user);
  std::vector<const vesk_core::rpc::ShelfRecord*> out;
  for (const auto& shelf : shelves)
    if (team_logic_impl::owner_passes(owner, shelf.owner, name) && team_logic_impl::shelf_visible(shelf, folded))
      out.push_back(&shelf);
  return out;
}

std::optional<std::size_t> repair_lock_selection(std::optional<std::size_t> row, std::size_t visible) noexcept {
  if (row && *row >= visible) return std::nullopt;
  return row;
}

welmo_widgets::basic::Tone lock_count_tone(std::size_t total, std::size_t visible) noexcept {
  using welmo_widgets::basic::Tone;
  // Warns when locks exist but the filter hides them all. An empty list, 0 of 0, stays at Info.
  return total > 0 && visible == 0 ? Tone::Warning : Tone::Info;
}

LockQueueRowTexts lock_queue_row_texts(const vesk_client::records::PendingLockRequest& request, bool portuguese) {
  using welmo_widgets::basic::Tone;
  const bool release = std::holds_alternative<vesk_client::records::PendingLockRelease>(request.action.value);
  LockQueueRowTexts row;
  row.action = release ? (portuguese ? "DESTRAVAR" : "UNLOCK") : (portuguese ? "TRAVAR" : "LOCK");
  if (request.server_updating) {
    row.state = portuguese ? "Servidor Atualizando" : "Server Updating";
    row.state_tone = Tone::Warning;
  } else {
    row.state = portuguese ? "Servidor Offline" : "Server Offline";
    row.state_tone = Tone::Info;
  }
  // For Art/a.psd on its third try this gives "Art/a.psd  (attempt #3)".
  row.path = fmt::format("{}  ({} #{})", request.rel_path, portuguese ? "tentativa" : "attempt", request.attempts);
  return row;
}

ShelfTotals shelf_totals(std::span<const vesk_core::rpc::ShelfRecord> shelves, const std::optional<std::string>& user) {
  ShelfTotals totals;
  const auto name = team_logic_impl::named_user(user);
  for (const auto& shelf : shelves) {
    totals.total_bytes += shelf.total_delta_bytes;
    // The user's bytes are counted in the total as well, so the other members' share is the total
    // minus these.
    if (name && oslayer::text::eq_ignore_ascii_case(shelf.owner, *name)) totals.mine_bytes += shelf.total_delta_bytes;
    if (shelf.owner.empty()) continue;
    // Each owner is listed once, ignoring ASCII case and in the spelling met first: "Ana", "bo",
    // "ANA" gives Ana and bo. A shelf without an owner adds its bytes but no name.
    const bool known = std::ranges::any_of(
        totals.owners, [&](const std::string& seen) { return oslayer::text::eq_ignore_ascii_case(seen, shelf.owner); });
    if (!known) totals.owners.push_back(shelf.owner);
  }
  return totals;
}

float shelf_ring_fraction(std::uint64_t mine, std::uint64_t total) noexcept {
  if (total == 0) return 0.0f;
  const double share = static_cast<double>(mine) / static_cast<double>(total);
  // Small shares are raised to 0.12: 5 of 100 gives 0.12, while 50 of 100 gives 0.5. The zero
  // total has returned earlier, which avoids a division by zero.
  return static_cast<float>(std::max(0.12, std::min(1.0, share)));
}

bool shelves_split_is_row(float content_width) noexcept { return content_width >= 980.0f; }

// Takes the first two code points, not the first letters of two words. "ana" gives "AN" and
// "émile" gives "éM", since just a to z are raised.
std::string shelf_initials(std::string_view owner) {
  if (owner.empty()) return "??";
  std::string out;
  std::size_t at = 0;
  for (int taken = 0; taken < 2 && at < owner.size(); ++taken) {
    // Limited to the bytes that remain, so a sequence cut off at the end of the name isn't read
    // past it.
    const std::size_t len = std::min(team_logic_impl::utf8_len(static_cast<unsigned char>(owner[at])), owner.size() - at);
    for (char c : owner.substr(at, len)) out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    at += len;
  }
  return out;
}

std::string shelf_branch_text(const vesk_core::rpc::ShelfRecord& shelf) {
  return fmt::format("{} · r{}", shelf.branch_path.empty() ? std::string_view("main") : std::string_view(shelf.branch_path),
                     shelf.base_rev);
}

std::string shelf_files_text(const vesk_core::rpc::ShelfRecord& shelf, bool portuguese) {
  return fmt::format("{} {} ({})", shelf.mutated_count, portuguese ? "arquivos" : "files",
                     welmo::formats::ByteSize{shelf.total_delta_bytes});
}

std::string shelf_title(const vesk_core::rpc::ShelfRecord& shelf, bool portuguese) {
  if (!team_logic_impl::blank(shelf.description)) return shelf.description;
  return portuguese ? "(shelf sem descrição)" : "(untitled shelf)";
}

std::string shelf_promote_prefill(const vesk_core::rpc::ShelfRecord& shelf) {
  // A blank description falls back to the shelf's id, not to the "(untitled shelf)" placeholder,
  // which would otherwise end up in the commit message.
  return team_logic_impl::blank(shelf.description) ? fmt::format("Promote shelf {}", shelf.shelf_id) : shelf.description;
}

// Turns a lock's path into a local path below root, or returns an error text with the path as it
// was given.
std::expected<std::filesystem::path, std::string> lock_explorer_target(std::string_view root, std::string_view lock_path) {
  const auto refused = [&] { return std::unexpected(fmt::format("Refusing to open lock path outside the workspace: {}", lock_path)); };
  if (lock_path.starts_with('\\')) return refused();  // UNC or drive-relative
  if (lock_path.size() >= 2 && lock_path[1] == ':') return refused();  // a drive
  std::string_view rest = lock_path;
  while (rest.starts_with('/')) rest.remove_prefix(1);
  // Tested again after the leading slashes are gone, because "/C:/x" hides its drive from the
  // first test.
  if (rest.size() >= 2 && rest[1] == ':') return refused();
  // Compares whole components, split at either slash: "Art/../x" is refused, while "Art/..x"
  // passes. The loop runs while at <= rest.size(), so it also ends properly on a trailing slash or
  // an empty path.
  for (std::size_t at = 0; at <= rest.size();) {
    std::size_t end = rest.find_first_of("/\\", at);
    if (end == std::string_view::npos) end = rest.size();
    if (rest.substr(at, end - at) == "..") return refused();
    at = end + 1;
  }
  return join_workspace_path(root, fmt::format("/{}", rest));
}

}  // namespace vesk_client_ui::ui::engineering
