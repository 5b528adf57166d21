// The local diff and the conflict list: the workspace database, the shared
// chunk store and the files on disk, never the server.

#include "vesk-client-ui/commands/local_diff.hpp"

#include <algorithm>
#include <filesystem>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "oslayer/file.hpp"
#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"
#include "vesk-cas/chunk_cache.hpp"
#include "vesk-client/difftool/base_content.hpp"
#include "vesk-client/prefs/prefs.hpp"
#include "vesk-client/workspace/conflicts.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-dag/diff.hpp"

namespace vesk_client_ui::commands {

namespace {

namespace fs = std::filesystem;
namespace workspace = vesk_client::workspace;
using Bytes = std::vector<std::uint8_t>;

constexpr double kBytesPerMebibyte = 1024.0 * 1024.0;

CommandResult<workspace::TrackedState> diff_state_of(const fs::path& root) {
  auto store = workspace::open_workspace_store(root);
  if (!store) return std::unexpected(core_error_message(std::move(store).error()));
  return command_result(workspace::load_tracked_state(*store));
}

// The whole file, or the I/O error's text.
CommandResult<Bytes> read_working_bytes(const fs::path& path) {
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
  if (!file) return std::unexpected(io_error_message(file.error()));
  auto bytes = file->read_to_end();
  if (!bytes) return std::unexpected(io_error_message(bytes.error()));
  return std::move(*bytes);
}

// The base content when the store can rebuild it within the limit.
std::optional<Bytes> rebuilt_local_base(const vesk_core::records::FileManifest& manifest) {
  auto cache = vesk_cas::chunk_cache::open_chunk_cache();
  if (!cache) return std::nullopt;
  auto read = vesk_client::difftool::read_local_base(**cache, manifest, kLocalDiffMaxBytes);
  if (!read) return std::nullopt;
  return std::move(*read);
}

// "." and the extension in ASCII lower case, "" without one (or with one
// that is not UTF-8): the key of the preferences' tool routes.
std::string tool_extension_key(std::string_view rel_path) {
  const std::string ext = fs::path(rel_path).extension().string();
  if (ext.empty() || !oslayer::utf8::is_valid(ext)) return {};
  std::string key;
  key.reserve(ext.size());
  for (const char c : ext) key.push_back(oslayer::text::ascii_lower(c));
  return key;
}

}  // namespace

CommandResult<std::string> local_diff_for_ui(std::string root, std::string path) {
  const fs::path root_path(std::move(root));
  auto state = diff_state_of(root_path);
  if (!state) return std::unexpected(std::move(state).error());

  std::string display = std::move(path);
  std::ranges::replace(display, '\\', '/');

  Bytes working;
  const fs::path working_path = workspace::workspace_abs_path(root_path, display);
  const auto st = oslayer::file::status(working_path);
  if (!st) return std::unexpected(io_error_message(st.error()));
  if (st->is_regular()) {
    if (st->size > kLocalDiffMaxBytes)
      return fmt::format("[File '{}' is {:.2f} MiB \u2014 open in external diff tool for large files]", display,
                         static_cast<double>(st->size) / kBytesPerMebibyte);
    auto read = read_working_bytes(working_path);
    if (!read) return std::unexpected(std::move(read).error());
    working = std::move(*read);
  }

  // A base the store cannot rebuild is said so: an empty one would show a
  // tracked file as if it were new.
  Bytes base;
  const std::uint64_t base_rev = state->state.base_rev;
  if (const auto manifest = state->tracked.manifest(display)) {
    auto rebuilt = rebuilt_local_base(*manifest);
    if (!rebuilt)
      return fmt::format("[Base of '{}' (r{}) is not available locally \u2014 open in external diff tool]", display,
                         base_rev);
    base = std::move(*rebuilt);
  }

  if (base.empty() && working.empty()) return fmt::format("[No local diff available for '{}']", display);
  const std::string diff = vesk_dag::diff::unified_text_diff(std::span<const std::uint8_t>(base),
                                                             std::span<const std::uint8_t>(working),
                                                             fmt::format("a/{} (r{})", display, base_rev),
                                                             fmt::format("b/{} (working)", display));
  if (!oslayer::text::trim_unicode_space(diff).empty()) return diff;
  return fmt::format("[Binary or unchanged text content: baseline {} bytes -> working {} bytes]", base.size(),
                     working.size());
}

CommandResult<std::vector<ConflictRow>> list_conflicts_for_ui(std::string root) {
  const fs::path root_path(std::move(root));
  auto state = diff_state_of(root_path);
  if (!state) return std::unexpected(std::move(state).error());
  const auto prefs = vesk_client::prefs::load_client_preferences();

  std::vector<ConflictRow> rows;
  state->tracked.for_each([&](const workspace::TrackedTable::View& view) {
    if (!view.has_entry()) return;
    const std::string rel(view.path());
    auto sidecar = workspace::load_conflict_meta(root_path, rel);
    if (view.scheduled_state() != "conflicted" && !sidecar) return;
    ConflictRow row;
    row.path = rel;
    const fs::path working_path = workspace::workspace_abs_path(root_path, rel);
    row.local_path = working_path.string();
    // The rule "Mark Resolved" refuses by, read in pieces: a working file
    // of many gigabytes is never held whole.
    row.has_markers = workspace::file_has_conflict_markers(working_path);
    const auto tool = prefs.external_tools.find(tool_extension_key(rel));
    row.merge_tool = tool != prefs.external_tools.end() ? tool->second : prefs.default_diff_tool;
    if (sidecar) {
      row.base_rev = sidecar->base_rev;
      row.base_copy = sidecar->base_path.string();
      row.local_copy = sidecar->local_path.string();
      row.remote_copy = sidecar->remote_path.string();
      row.has_side_files = true;
    }
    rows.push_back(std::move(row));
  });
  return rows;
}

}  // namespace vesk_client_ui::commands
