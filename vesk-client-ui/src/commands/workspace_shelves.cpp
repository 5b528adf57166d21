// The promote and delete actions of a server shelf.

#include <filesystem>
#include <utility>

#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client/ops/shelves.hpp"

namespace vesk_client_ui::commands {

vesk_client::runtime::Task<CommandResult<std::uint64_t>> cmd_promote_shelf(std::string root, std::string shelf_id,
                                                                           std::string message, bool delete_after,
                                                                           vesk_client::transport::Transport& transport) {
  co_return command_result(co_await vesk_client::ops::promote_shelf(std::filesystem::path(std::move(root)),
                                                                    std::move(shelf_id), std::move(message),
                                                                    delete_after, transport));
}

vesk_client::runtime::Task<CommandResult<bool>> cmd_delete_shelf(std::string root, std::string shelf_id,
                                                                 vesk_client::transport::Transport& transport) {
  co_return command_result(co_await vesk_client::ops::delete_shelf(std::filesystem::path(std::move(root)),
                                                                   std::move(shelf_id), transport));
}

}  // namespace vesk_client_ui::commands
