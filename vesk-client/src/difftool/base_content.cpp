#include "vesk-client/difftool/base_content.hpp"

#include <utility>

#include <fmt/format.h>

#include "vesk-cas/chunk_cache.hpp"
#include "vesk-client/ops/file_content.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/server_paths.hpp"

namespace vesk_client::difftool {

using vesk_core::CoreResult;
using vesk_core::error::CoreError;

runtime::Task<CoreResult<BaseContent>> fetch_file_range(workspace::WorkspaceStore store, std::string path,
                                                        transport::Transport& transport) {
  using Fail = std::unexpected<CoreError>;
  auto loaded = workspace::load_state(store);
  if (!loaded) co_return Fail(std::move(loaded).error());
  const workspace::WorkspaceState state = std::move(*loaded);
  const auto entry = state.entries.find(path);
  if (entry == state.entries.end()) co_return Fail(CoreError::not_found(fmt::format("Not tracked in workspace: {}", path)));

  BaseContent base;
  base.base_rev = state.base_rev;
  base.repo_path = workspace::repo_path_form(entry->second.repo_path);
  if (entry->second.scheduled_state == "added") co_return base;

  {
    auto cache = vesk_cas::chunk_cache::open_chunk_cache();
    if (!cache) co_return Fail(std::move(cache).error());
    const auto manifest = state.manifests.find(path);
    const auto* flat = manifest == state.manifests.end() ? nullptr : manifest->second.flat();
    bool all_local = flat != nullptr;
    if (flat) {
      for (const auto& chunk : flat->chunks) {
        if (!(*cache)->contains(chunk.chunk_hash)) {
          all_local = false;
          break;
        }
      }
    }
    if (all_local) {
      for (const auto& chunk : flat->chunks) {
        auto bytes = (*cache)->read_chunk(chunk.chunk_hash);
        if (!bytes) co_return Fail(std::move(bytes).error());
        base.content.insert(base.content.end(), bytes->begin(), bytes->end());
      }
      co_return base;
    }
  }

  auto client = co_await transport::connect_for_workspace(state, transport);
  if (!client) co_return Fail(std::move(client).error());
  auto fetched = co_await ops::fetch_file_content(std::move(*client), base.repo_path, state.base_rev);
  if (fetched) {
    base.content = std::move(*fetched);
  } else {
    base.server_error = std::move(fetched).error();
  }
  co_return base;
}

}  // namespace vesk_client::difftool
