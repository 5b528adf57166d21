#pragma once
// The on-demand file-system page's command: one control request to the
// workspace agent (pin, unpin, hydrate, dehydrate, prune), whose work the
// agent does.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-client-ui/commands/mod.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-core/ipc/ipc.hpp"

namespace vesk_client_ui::commands {

// "pin", "unpin", "hydrate", "dehydrate", "prune", compared exactly (lower
// case, no trimming); nothing for any other word.
[[nodiscard]] std::optional<vesk_core::ipc::VfsOp> vfs_op_for_word(std::string_view word);

// The agent's four counts. An unknown word fails with "Unknown VFS command:
// {word}" before anything is sent; the paths go to the agent as given (an
// empty list too: the agent decides what to prune). A reply of another kind
// is the Network error "Unexpected IPC response".
[[nodiscard]] vesk_client::runtime::Task<CommandResult<vesk_core::ipc::VfsControlResponse>> cmd_vfs_control(
    std::string op, std::vector<std::string> paths);

}  // namespace vesk_client_ui::commands
