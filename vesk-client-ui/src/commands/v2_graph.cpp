// The branches page's load: the commit graph, then the trash bin.

#include <filesystem>
#include <utility>

#include "vesk-client-ui/commands/v2.hpp"

namespace vesk_client_ui::commands {

vesk_client::runtime::Task<CommandResult<vesk_client::ops::CommitGraphView>> cmd_load_commit_graph(
    std::string root, std::uint32_t limit, vesk_client::transport::Transport& transport) {
  const std::filesystem::path root_path(std::move(root));
  auto graph = co_await vesk_client::ops::get_commit_graph(root_path, std::nullopt, limit, transport);
  if (!graph) co_return std::unexpected(core_error_message(std::move(graph).error()));
  // The trash list is an extra: the page stands without it.
  if (auto trash = co_await vesk_client::ops::list_trash_refs(root_path, transport)) graph->trash_refs = std::move(*trash);
  co_return std::move(*graph);
}

}  // namespace vesk_client_ui::commands
