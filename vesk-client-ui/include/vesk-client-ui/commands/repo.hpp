#pragma once
// The repository queries of the screens: history, depot listing, revision
// diffs, blame and node info.

namespace vesk_client_ui::commands {}  // namespace vesk_client_ui::commands

// ---- blame and node info -----------------------------------------------------------

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vesk-client-ui/commands/mod.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"

namespace vesk_client_ui::commands {

// One line of a file's blame, as the server sent it.
struct BlameRow {
  std::string author;
  std::string text;
  std::uint64_t rev = 0;
  std::int64_t timestamp_utc = 0;
  std::uint32_t line_number = 0;
  friend bool operator==(const BlameRow&, const BlameRow&) = default;
};

// The server's record of one node, in words for the info dialog.
struct NodeInfo {
  std::optional<std::uint64_t> copy_source_rev;
  std::string path;
  std::string node_id;      // a 16-byte id in decimal, big-endian; "0" for any other length
  std::string kind;         // "file", "directory", "symlink", else "unknown"
  std::string lock_policy;  // "advisory", "auto", "required", else "none"
  std::string copy_source_path;
  std::optional<std::string> lock_owner;  // none when the node is not locked
  std::uint64_t rev = 0;
  std::uint64_t logical_size = 0;
  std::uint64_t created_rev = 0;
  friend bool operator==(const NodeInfo&, const NodeInfo&) = default;
};

// The target is a local path inside a workspace, whose saved login is used;
// the revision ("12" or "r12"; none or blank: the server's choice) is sent
// with the request.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<std::vector<BlameRow>>> cmd_blame_file(
    std::string target, std::optional<std::string> revision,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// NotFound "Node info missing" when the server answers without a node.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<NodeInfo>> cmd_node_info(
    std::string target, std::optional<std::string> revision,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

}  // namespace vesk_client_ui::commands
