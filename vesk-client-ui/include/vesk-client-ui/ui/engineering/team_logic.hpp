#pragma once
// What the team pages (binary locks, shelves) compute from the
// application's lists each frame, apart from drawing: the lock filter, the
// shelf totals and owners, the sidebar ring, the shelf card's texts and the
// folder a lock's path opens.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-client/ops/status.hpp"
#include "vesk-client/records/pending_locks.hpp"
#include "vesk-core/rpc/shelf_responses.hpp"
#include "welmo-widgets/basic/tone.hpp"

namespace vesk_client_ui::ui::engineering {

// ---- lock-a-file form ----

// The path field after Browse: "/" + the picked file's workspace-relative
// path when it lies below the root, else the picked path unchanged.
[[nodiscard]] std::string browsed_lock_path(std::string_view root, std::string_view picked);
// The busy label of a lock submitted from the form: "Locking {trimmed path}...".
[[nodiscard]] std::string lock_busy_label(std::string_view path, bool portuguese = false);

// ---- binary locks page ----

// The owner segment of the locks page: All, Mine, Others (wider values clamp to Others).
enum class LockOwnerFilter : std::uint8_t { All = 0, Mine = 1, Others = 2 };
[[nodiscard]] LockOwnerFilter lock_owner_filter(std::uint8_t segment) noexcept;

// The locks that pass (a user name of blanks counts as none): owners compared with the user without ASCII case;
// Mine without a user name passes none, Others without one passes all; the
// search (trimmed, ASCII letters lowered) must occur in the path, owner,
// workspace or comment.
[[nodiscard]] std::vector<const vesk_client::ops::LockRow*> filter_locks(std::span<const vesk_client::ops::LockRow> locks,
                                                                        LockOwnerFilter owner,
                                                                        const std::optional<std::string>& user,
                                                                        std::string_view search);

// The selected row index is kept only while inside the visible rows.
[[nodiscard]] std::optional<std::size_t> repair_lock_selection(std::optional<std::size_t> row,
                                                               std::size_t visible) noexcept;

// The count badge's tone: Warning only when locks exist and none pass, else Info.
[[nodiscard]] welmo_widgets::basic::Tone lock_count_tone(std::size_t total, std::size_t visible) noexcept;

// One row of the queued lock requests card.
struct LockQueueRowTexts {
  std::string_view action;  // "UNLOCK" for a release, else "LOCK"
  std::string_view state;   // "Server Updating" (Warning) or "Server Offline" (Info)
  welmo_widgets::basic::Tone state_tone = welmo_widgets::basic::Tone::Info;
  std::string path;  // "{rel_path}  (attempt #{attempts})"
};
[[nodiscard]] LockQueueRowTexts lock_queue_row_texts(const vesk_client::records::PendingLockRequest& request,
                                                     bool portuguese);

// The shelves that pass the owner filter as the locks do (2 is "Team", the
// others' shelves) and the search in their id, owner, description or branch.
[[nodiscard]] std::vector<const vesk_core::rpc::ShelfRecord*> filter_shelves(
    std::span<const vesk_core::rpc::ShelfRecord> shelves, LockOwnerFilter owner,
    const std::optional<std::string>& user, std::string_view search);

// Mine counts only with a user name; owners leave out the empty one.
struct ShelfTotals {
  std::uint64_t total_bytes = 0;
  std::uint64_t mine_bytes = 0;
  std::vector<std::string> owners;  // distinct without ASCII case, the first spelling kept
};
[[nodiscard]] ShelfTotals shelf_totals(std::span<const vesk_core::rpc::ShelfRecord> shelves,
                                       const std::optional<std::string>& user);

// The sidebar ring: 0 with nothing shelved, else mine / total held within [0.12, 1].
[[nodiscard]] float shelf_ring_fraction(std::uint64_t mine, std::uint64_t total) noexcept;

// The shelves split holds the team sidebar beside the cards from 980 wide.
[[nodiscard]] bool shelves_split_is_row(float content_width) noexcept;

// A shelf owner's initials: the first two characters, ASCII letters raised; "??" for none.
[[nodiscard]] std::string shelf_initials(std::string_view owner);
// "{branch} · r{base}", with "main" for an empty branch.
[[nodiscard]] std::string shelf_branch_text(const vesk_core::rpc::ShelfRecord& shelf);
// "{n} files ({size})".
[[nodiscard]] std::string shelf_files_text(const vesk_core::rpc::ShelfRecord& shelf, bool portuguese = false);
// The description, or "(untitled shelf)" when blank.
[[nodiscard]] std::string shelf_title(const vesk_core::rpc::ShelfRecord& shelf, bool portuguese = false);
// The promote message to start from: the description, or "Promote shelf {id}" when blank.
[[nodiscard]] std::string shelf_promote_prefill(const vesk_core::rpc::ShelfRecord& shelf);

// The folder-view target of a lock's path below the workspace root. Lock
// paths come from the server: parent steps, drive, UNC and backslash-led
// forms are refused rather than opened outside the workspace.
[[nodiscard]] std::expected<std::filesystem::path, std::string> lock_explorer_target(std::string_view root,
                                                                                    std::string_view lock_path);

}  // namespace vesk_client_ui::ui::engineering
