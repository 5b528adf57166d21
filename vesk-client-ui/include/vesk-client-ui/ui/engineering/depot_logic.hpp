#pragma once
// What the Depot Browser page's sections compute apart from drawing: the
// folders Expand All opens, the shown type filter, the inspector's entry
// lookup, its display name and code texts, the header badge and the
// actions' shared reason.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "vesk-client-ui/commands/repo.hpp"
#include "vesk-client-ui/ui/engineering/page_logic.hpp"

namespace vesk_client_ui::ui::engineering {

// The folder keys of every listed entry's folders (a folder entry's own
// path included), without leading or trailing "/", added to `expanded`.
void depot_expand_all(std::span<const commands::DepotRow> entries, std::unordered_set<std::uint64_t>& expanded);

// The type filter's item as shown: values above the last item show it.
[[nodiscard]] std::size_t depot_type_item(std::uint64_t filter) noexcept;

// The listed entry of a selected path, first hit wins: the path's
// comparison key (vesk_core::path::repo_path_key, the key the index is
// built with) in the index, the path itself, its "/" form, its form without
// leading "/" (all four skipped
// while the index is empty), then a scan comparing the paths without
// leading "/" and ASCII case. An index position outside the listing sends
// the search to the scan.
[[nodiscard]] std::optional<std::size_t> find_depot_entry(
    std::string_view path, const std::unordered_map<std::string, std::size_t>& index,
    std::span<const commands::DepotRow> entries);

// The last component of the path without leading "/"; the whole of that
// when it has none or it is not valid UTF-8.
[[nodiscard]] std::string_view depot_display_name(std::string_view path) noexcept;

// The property texts of the inspector's codes.
[[nodiscard]] std::string_view lock_policy_text(std::int32_t policy, bool portuguese) noexcept;
[[nodiscard]] std::string_view sync_policy_text(std::int32_t policy, bool portuguese) noexcept;
[[nodiscard]] std::string_view storage_state_text(bool evicted, bool portuguese) noexcept;

// "{} assets · {} · {} locks" ("travas").
[[nodiscard]] std::string depot_summary_badge(const DepotCounts& counts, bool portuguese);

// Why Preview, Open Folder, Lock and Unlock are disabled: no workspace,
// then a running operation; none otherwise.
[[nodiscard]] std::optional<std::string_view> inspector_reason(bool has_workspace, bool busy,
                                                               bool portuguese) noexcept;

}  // namespace vesk_client_ui::ui::engineering
