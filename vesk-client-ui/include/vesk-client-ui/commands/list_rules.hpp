#pragma once
// The element-wise rules the screens build their lists with: filters,
// totals, sort orders, labels and keys. Texts compare as bytes; "ASCII
// case-insensitive" folds A-Z onto a-z and nothing else (a capital A with
// ring is not its small letter).

#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-client/ops/status.hpp"
#include "vesk-client/prefs/prefs.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-core/rpc/common.hpp"
#include "vesk-core/rpc/shelf_responses.hpp"

namespace vesk_client_ui::commands {

// ---- locks page -----------------------------------------------------------------------

// The values of the owner selector "locks_owner_seg".
enum class LockOwnerScope : std::uint8_t {
  All = 0,
  Mine = 1,    // owner is the signed-in user (ASCII case-insensitive); none without a user name
  Others = 2,  // every other owner; every row without a user name
};

// The rows that pass the scope and then the search (the search text, ASCII
// lower-cased, inside the lower-cased repo_path, owner, comment or
// workspace_id; an empty search passes all), whole and in order.
[[nodiscard]] std::vector<vesk_client::ops::LockRow> filter_lock_rows(std::span<const vesk_client::ops::LockRow> rows,
                                                                      LockOwnerScope scope, std::string_view user,
                                                                      std::string_view search);

// ---- shelves page ---------------------------------------------------------------------

struct ShelfDeltaTotals {
  std::uint64_t total = 0;  // every shelf's delta bytes
  std::uint64_t mine = 0;   // the signed-in user's shelves (ASCII case-insensitive); 0 without a user name
  friend bool operator==(const ShelfDeltaTotals&, const ShelfDeltaTotals&) = default;
};

[[nodiscard]] ShelfDeltaTotals shelf_delta_totals(std::span<const vesk_core::rpc::ShelfRecord> shelves,
                                                  std::string_view user);

// ---- depot browser --------------------------------------------------------------------

// The header's total: the entries' sizes in bytes.
[[nodiscard]] std::uint64_t listing_total_size(std::span<const vesk_core::rpc::NodeEntry> entries);

// Each entry's path without its leading slashes joins the known folder keys,
// so "/art" and "art" are one key.
void add_folder_keys(std::set<std::string>& keys, std::span<const vesk_core::rpc::NodeEntry> entries);

// ---- commit graph and history timeline ---------------------------------------------------

// "r{rev} · {text}".
[[nodiscard]] std::string revision_label(std::uint64_t rev, std::string_view text);

// A marker takes the highlight tone when exactly one revision is selected
// and it is the marker's.
[[nodiscard]] bool marker_highlighted(std::span<const std::uint64_t> selected, std::uint64_t marker_rev);

// ---- change lists ---------------------------------------------------------------------

// By path in ascending byte order, equal paths in their scan order (upper
// case before lower: "A.txt", "a.txt", "b.txt").
void sort_by_path_bytes(std::vector<vesk_client::workspace::StatusRow>& rows);

// ---- lock-policy preset -----------------------------------------------------------------

// One "{pattern}={policy}" line per rule, joined by a line feed, none after
// the last.
[[nodiscard]] std::string lock_policy_rules_text(std::span<const vesk_client::prefs::LockPolicyRule> rules);

// ---- start-up targets -------------------------------------------------------------------

struct StartupTarget {
  std::string path;
  bool is_folder = false;  // names an existing folder (links followed); a missing path is none
  friend bool operator==(const StartupTarget&, const StartupTarget&) = default;
};

[[nodiscard]] StartupTarget startup_target(std::string path);

}  // namespace vesk_client_ui::commands
