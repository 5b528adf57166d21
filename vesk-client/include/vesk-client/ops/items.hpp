#pragma once
// Small routines applied to one item at a time: the Changes list's row
// filter, changelist ids, the cherry-pick's marking of an entry, and the
// add-files action's body for the blocking pool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-client/workspace/tracked_table.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::ops {

// With a changelist filter the entry's id must equal it (an empty id is
// "default"); then an empty search (already lower case) matches, else it
// must occur in the lower-cased path, status or changelist id.
[[nodiscard]] bool status_row_matches(const workspace::StatusEntry& entry, const std::optional<std::string>& changelist,
                                      std::string_view search);

// "cl-" and an unsigned decimal that fits 64 bits, optionally after "+".
[[nodiscard]] std::optional<std::uint64_t> parse_changelist_id(std::string_view id);

// The first free changelist id after the largest numbered one ("cl-{n+1}",
// or "cl-101" when no id is numbered), added with the description as given
// and the whole state saved. InvalidArgument "No free changelist id" when the
// number would pass the largest 64-bit value; nothing is saved then.
[[nodiscard]] vesk_core::CoreResult<std::string> create_changelist(const std::filesystem::path& root,
                                                                   std::string description);

// An existing entry of the path becomes "modified" (already "modified": no
// change); no entry: nothing.
void mark_entry_modified(workspace::TrackedTable& tracked, std::string_view path);

// workspace::add_files without force, on the runtime's blocking pool: the
// added paths, or the display text of the failure.
[[nodiscard]] runtime::Task<std::expected<std::vector<std::string>, std::string>> add_files_blocking(
    runtime::Runtime& runtime, std::filesystem::path root, std::vector<std::filesystem::path> paths);

}  // namespace vesk_client::ops
