#pragma once
// A tracked file's content at the workspace's base revision, for the left
// side of a diff or the base of a merge: from the local chunk store when it
// holds every chunk of a flat manifest, else read from the server.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "vesk-cas/store.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::difftool {

struct BaseContent {
  std::vector<std::uint8_t> content;  // empty for an added file or when the server could not supply it
  std::uint64_t base_rev = 0;
  std::string repo_path;
  // Why the server read failed, when it did (content is then empty). A diff
  // shows the empty side; a merge must not run against it.
  std::optional<vesk_core::error::CoreError> server_error;
};

// The content of a flat manifest from the local chunk store alone, its
// chunks in order. Nothing when the manifest is two-level, larger than
// `max_size` or names a chunk the store does not hold: the content then has
// to come from elsewhere. Errors: a chunk the store holds but cannot read.
[[nodiscard]] vesk_core::CoreResult<std::optional<std::vector<std::uint8_t>>> read_local_base(
    vesk_cas::store::CasStore& store, const vesk_core::records::FileManifest& manifest,
    std::uint64_t max_size = std::numeric_limits<std::uint64_t>::max());

// `path` is the workspace state's key (what local_to_repo_path returns).
// Errors: the state load, NotFound "Not tracked in workspace: {}", the chunk
// store open, a chunk read, the server connection. An "added" entry gives
// empty content without opening the chunk store.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<BaseContent>> fetch_file_range(
    workspace::WorkspaceStore store, std::string path,
    transport::Transport& transport = transport::Transport::process());

}  // namespace vesk_client::difftool
