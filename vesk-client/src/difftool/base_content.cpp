#include "vesk-client/difftool/base_content.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "vesk-cas/chunk_cache.hpp"
#include "vesk-client/ops/file_content.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/server_paths.hpp"

namespace vesk_client::difftool {

using vesk_core::CoreResult;
using vesk_core::error::CoreError;

namespace {
constexpr std::uint64_t kLocalBaseReserveLimit = 64 * 1024 * 1024;
}  // namespace

CoreResult<std::optional<std::vector<std::uint8_t>>> read_local_base(vesk_cas::store::CasStore& store,
                                                                     const vesk_core::records::FileManifest& manifest,
                                                                     std::uint64_t max_size) {
  const auto* flat = manifest.flat();
  if (flat == nullptr || flat->total_size > max_size) return std::nullopt;
  // Every chunk is looked up before any is read, so a partly local file costs
  // no reading at all.
  for (const auto& chunk : flat->chunks)
    if (!store.contains(chunk.chunk_hash)) return std::nullopt;
  std::vector<std::uint8_t> content;
  // The manifest's size is only a hint (the chunks decide): a damaged one must
  // not ask for a huge buffer up front.
  content.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(flat->total_size, kLocalBaseReserveLimit)));
  for (const auto& chunk : flat->chunks) {
    auto bytes = store.read_chunk(chunk.chunk_hash);
    if (!bytes) return std::unexpected(std::move(bytes).error());
    content.insert(content.end(), bytes->begin(), bytes->end());
  }
  return content;
}

runtime::Task<CoreResult<BaseContent>> fetch_file_range(workspace::WorkspaceStore store, std::string path,
                                                        transport::Transport& transport) {
  using Fail = std::unexpected<CoreError>;
  // Only the one path's entry and manifest are read: the compact table will do.
  auto loaded = workspace::load_tracked_state(store);
  if (!loaded) co_return Fail(std::move(loaded).error());
  const workspace::WorkspaceState& state = loaded->state;
  const auto entry = loaded->tracked.entry(path);
  if (!entry) co_return Fail(CoreError::not_found(fmt::format("Not tracked in workspace: {}", path)));

  BaseContent base;
  base.base_rev = state.base_rev;
  base.repo_path = workspace::repo_path_form(entry->repo_path);
  if (entry->scheduled_state == "added") co_return base;

  {
    auto cache = vesk_cas::chunk_cache::open_chunk_cache();
    if (!cache) co_return Fail(std::move(cache).error());
    if (const auto manifest = loaded->tracked.manifest(path)) {
      auto local = read_local_base(**cache, *manifest);
      if (!local) co_return Fail(std::move(local).error());
      if (*local) {
        base.content = std::move(**local);
        co_return base;
      }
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
