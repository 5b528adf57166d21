#include "vesk-client/ops/mod.hpp"

#include <utility>

#include "vesk-client/transport/credentials.hpp"
#include "vesk-client/transport/url.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/paths.hpp"

namespace vesk_client::ops {

using vesk_core::CoreResult;

namespace {

// The settings of a URL target: the saved login of exactly its origin, or
// none (an empty token).
transport::ConnectionSettings url_settings(const std::string& origin, bool insecure_tls) {
  const auto saved = transport::load_credentials();
  transport::ConnectionSettings settings;
  settings.server_url = origin;
  bool saved_insecure = false;
  if (const auto found = saved.servers.find(origin); found != saved.servers.end()) {
    const auto& login = found->second;
    settings.access_token = login.access_token;
    if (login.cert_pem_path) settings.cert_pem_path = std::filesystem::path(*login.cert_pem_path);
    settings.pinned_cert_sha256 = login.pinned_cert_sha256;
    saved_insecure = login.insecure_tls;
  }
  settings.insecure_tls = insecure_tls || saved_insecure;
  settings.trust_new_cert = false;
  return settings;
}

// The state and repository path of a path target; the store is closed
// when this returns.
struct WorkspaceTarget {
  workspace::WorkspaceState state;
  std::string repo_path;
};

CoreResult<WorkspaceTarget> resolve_workspace_target(const std::string& target) {
  auto root = workspace::find_workspace_root(target);
  if (!root) return std::unexpected(std::move(root).error());
  auto store = workspace::open_workspace_store(*root);
  if (!store) return std::unexpected(std::move(store).error());
  // Only the meta fields are read; the tracked rows go compact, and only
  // so that a damaged row fails this as it fails every other operation.
  auto state = workspace::load_tracked_state(*store);
  if (!state) return std::unexpected(std::move(state).error());
  // A target in the workspace that cannot be mapped under the root stands
  // for the root itself.
  auto rel = workspace::local_to_repo_path(*root, target);
  auto repo_path = workspace::normalize_rel_path(rel ? *rel : std::string());
  if (!repo_path) return std::unexpected(std::move(repo_path).error());
  return WorkspaceTarget{std::move(state->state), std::move(*repo_path)};
}

}  // namespace

runtime::Task<CoreResult<OpenedClient>> open_client(std::string target, bool insecure_tls,
                                                    transport::Transport& transport) {
  if (target.find("://") != std::string::npos) {
    auto endpoint = transport::parse_repo_url(target);
    if (!endpoint) co_return std::unexpected(std::move(endpoint).error());
    auto client = co_await transport.connect(url_settings(endpoint->origin, insecure_tls), endpoint->repo_slug);
    if (!client) co_return std::unexpected(std::move(client).error());
    co_return OpenedClient{std::move(*client), std::move(endpoint->repo_path)};
  }
  auto resolved = resolve_workspace_target(target);
  if (!resolved) co_return std::unexpected(std::move(resolved).error());
  auto client = co_await transport::connect_for_workspace(resolved->state, transport);
  if (!client) co_return std::unexpected(std::move(client).error());
  co_return OpenedClient{std::move(*client), std::move(resolved->repo_path), std::string(resolved->state.branch_name())};
}

runtime::Task<CoreResult<transport::ServerClient>> client_for_path(std::string target, bool insecure_tls,
                                                                   transport::Transport& transport) {
  auto opened = co_await open_client(std::move(target), insecure_tls, transport);
  if (!opened) co_return std::unexpected(std::move(opened).error());
  co_return std::move(opened->client);
}

CoreResult<LoadedWorkspace> load_workspace_settings(const std::filesystem::path& root) {
  auto store = workspace::open_workspace_store_shared(root);
  if (!store) return std::unexpected(std::move(store).error());
  auto loaded = workspace::load_tracked_state(**store);
  if (!loaded) return std::unexpected(std::move(loaded).error());
  return LoadedWorkspace{std::move(*store), std::move(loaded->state)};
}

}  // namespace vesk_client::ops
