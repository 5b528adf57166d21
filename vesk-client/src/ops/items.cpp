/*
 * Small operations on workspace items: filtering status rows, creating changelists, marking
 * entries modified and adding files. The filter and the marker work on values the caller holds,
 * while creating a changelist loads and saves the workspace itself. Adding files runs as a
 * blocking job so the coroutine's thread stays free.
 */
#include "vesk-client/ops/items.hpp"

#include <charconv>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "vesk-client/workspace/add.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/store.hpp"

namespace vesk_client::ops {

namespace {

// Only the text is lowered, so the needle must already be lower case: "art" is found in
// "Art/Tree.png", "Art" is not. Bytes outside ASCII are compared as they are.
bool contains_lowered(std::string_view text, std::string_view needle) {
  std::string lowered(text);
  for (char& c : lowered) c = oslayer::text::ascii_lower(c);
  return lowered.find(needle) != std::string::npos;
}

}  // namespace

bool status_row_matches(const workspace::StatusEntry& entry, const std::optional<std::string>& changelist,
                        std::string_view search) {
  if (changelist) {
    // A row without a changelist id counts as part of the default one.
    const std::string_view id =
        entry.changelist_id.empty() ? std::string_view(workspace::kDefaultChangelistId) : entry.changelist_id;
    if (id != *changelist) return false;
  }
  if (search.empty()) return true;
  return contains_lowered(entry.path, search) || contains_lowered(entry.status, search) ||
         contains_lowered(entry.changelist_id, search);
}

// Reads the number of an id: "cl-101" gives 101 and "cl-+7" gives 7. A bare "cl-", "cl-12x" and a
// number too large for 64 bits give nothing.
std::optional<std::uint64_t> parse_changelist_id(std::string_view id) {
  if (!id.starts_with("cl-")) return std::nullopt;
  id.remove_prefix(3);
  if (id.starts_with('+')) id.remove_prefix(1);
  // The empty check comes first, because front() on an empty view is undefined.
  if (id.empty() || id.front() < '0' || id.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
  // The end must be reached as well, or trailing text after the digits would pass.
  if (error != std::errc() || end != id.data() + id.size()) return std::nullopt;
  return value;
}

// The new number is one above the largest in use, so "cl-101" and "cl-105" lead to "cl-106". Ids
// that do not parse are ignored.
vesk_core::CoreResult<std::string> create_changelist(const std::filesystem::path& root, std::string description) {
  auto store = workspace::open_workspace_store_shared(root);
  if (!store) return vesk_core::fail(std::move(store).error());
  auto loaded = workspace::load_tracked_state(**store);
  if (!loaded) return vesk_core::fail(std::move(loaded).error());
  workspace::WorkspaceState* state = &loaded->state;

  constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
  std::optional<std::uint64_t> largest;
  for (const auto& [id, _] : state->changelists)
    if (const auto n = parse_changelist_id(id); n && (!largest || *n > *largest)) largest = n;
  // Numbering starts at 101. The largest 64-bit value is kept rather than raised, as adding one
  // would wrap to 0.
  std::uint64_t number = !largest ? 101 : *largest == kLast ? kLast : *largest + 1;
  std::string id = fmt::format("cl-{}", number);
  // Every step skips an id already present, so only the last number can
  // stop the search.
  while (state->changelists.contains(id)) {
    if (number == kLast) return vesk_core::fail(vesk_core::error::CoreError::invalid_argument("No free changelist id"));
    id = fmt::format("cl-{}", ++number);
  }
  state->changelists.emplace(id, std::move(description));
  // Only the meta rows and the changelists change; a database holding the
  // legacy row yet is saved whole, from the table.
  VESK_TRY(workspace::save_state_delta(**store, *state, loaded->tracked, {}, {}));
  return id;
}

// Changes only the table in memory; saving it is up to the caller. A path without an entry is left
// alone.
void mark_entry_modified(workspace::TrackedTable& tracked, std::string_view path) {
  const auto found = tracked.find(path);
  if (!found || !found->has_entry() || found->scheduled_state() == "modified") return;
  workspace::WorkspaceEntrySnapshot entry = found->entry();
  entry.scheduled_state = "modified";
  tracked.put_entry(path, std::move(entry));
}

runtime::Task<std::expected<std::vector<std::string>, std::string>> add_files_blocking(
    runtime::Runtime& runtime, std::filesystem::path root, std::vector<std::filesystem::path> paths) {
  // A named job: g++ 12 mishandles a lambda temporary that captures
  // coroutine parameters inside a co_await expression.
  auto job = [&root, &paths] { return workspace::add_files(root, paths, /*force=*/false); };
  // The job refers to the coroutine's parameters, which stay alive because the frame is suspended
  // here until the job is done.
  auto done = co_await runtime.run_blocking(std::move(job));
  // The outer error means the job itself failed, the inner one comes from add_files; both are
  // reduced to text.
  if (!done) co_return std::unexpected(std::move(done).error());
  if (!*done) co_return std::unexpected(done->error().to_string());
  co_return std::move(**done);
}

}  // namespace vesk_client::ops
