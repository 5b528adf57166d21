#pragma once
// The repository queries of the screens: history, depot listing, revision
// diffs, blame and node info.

// ---- the rows of history, depot listing and revision diffs -------------------------

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vesk-core/rpc/common.hpp"
#include "vesk-core/rpc/history_responses.hpp"
#include "vesk-core/rpc/lock_responses.hpp"

namespace vesk_client_ui::commands {

// One entry of the repository listing.
struct DepotRow {
  std::string path;
  std::string kind;                       // "dir" (kind 2), "symlink" (3), else "file"
  std::optional<std::string> lock_owner;  // by exact path among the listing's locks
  std::uint64_t logical_size = 0;
  std::uint64_t created_rev = 0;
  std::int32_t effective_lock_policy = 0;  // the protocol's numbers
  std::int32_t effective_hydration = 0;
  bool evicted = false;  // the entry carries eviction metadata
  friend bool operator==(const DepotRow&, const DepotRow&) = default;
};

// The listing of one folder of the depot (a tree path: no leading or
// trailing "/"), or its failure's text.
struct DepotFolderListing {
  std::string folder;
  std::expected<std::vector<DepotRow>, std::string> rows;
};

// One revision of the history list.
struct HistoryRow {
  std::optional<std::uint64_t> reverts_rev;
  std::optional<std::int64_t> amended_at_utc;
  std::string author;
  std::string message;
  std::vector<std::string> sample_paths;
  std::vector<std::pair<std::string, std::string>> rev_props;  // values read as UTF-8, invalid bytes as U+FFFD
  std::optional<std::string> amended_by;
  std::uint64_t rev = 0;
  std::int64_t timestamp_utc = 0;
  std::uint64_t changed_paths_count = 0;
  std::uint32_t amend_count = 0;
  friend bool operator==(const HistoryRow&, const HistoryRow&) = default;
};

// One changed file of a revision, with its text diff.
struct RevisionDiffRow {
  std::string path;
  std::string change_kind;
  std::string unified_text_diff;
  std::optional<std::string> old_path;
  std::uint64_t old_size = 0;
  std::uint64_t new_size = 0;
  friend bool operator==(const RevisionDiffRow&, const RevisionDiffRow&) = default;
};

// Lock owners by the repository path's comparison key
// (vesk_core::path::repo_path_key); of two locks of one path the later wins.
[[nodiscard]] std::map<std::string, std::string> lock_owners_by_path(const std::vector<vesk_core::rpc::LockInfo>& locks);
[[nodiscard]] DepotRow depot_row(const vesk_core::rpc::NodeEntry& entry,
                                 const std::map<std::string, std::string>& owners);
[[nodiscard]] HistoryRow history_row(const vesk_core::rpc::RevisionInfo& revision);
[[nodiscard]] RevisionDiffRow revision_diff_row(const vesk_core::rpc::DiffChange& change);

}  // namespace vesk_client_ui::commands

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

// ---- history, depot listing, revision diffs, shelves and server trust --------------

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vesk-client-ui/commands/mod.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-core/rpc/shelf_responses.hpp"

namespace vesk_client_ui::commands {

// GetLog of the workspace's repository path, or of the filter in its normal
// form (a filter validate_repo_path refuses is that error, and nothing is
// asked), with details; rows in reply order.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<std::vector<HistoryRow>>> cmd_history(
    std::string root, std::optional<std::string> path_filter, std::uint32_t limit,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// The listing and the locks together (ops::repo_info_join). A failed listing
// is the command's failure; failed locks leave every owner absent.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<std::vector<DepotRow>>> cmd_repo_info(
    std::string root, std::optional<std::uint64_t> rev, bool listing_flag,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// The listings of these folders (tree paths) with the owners of the locks,
// over one connection, in the folders' order: each folder's own failure,
// or, when the workspace cannot reach its server, that failure for all.
[[nodiscard]] vesk_client::runtime::Task<std::vector<DepotFolderListing>> cmd_repo_folders(
    std::string root, std::vector<std::string> folders,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// The rows of a listing with the owners of the locks (of two locks of one
// path the later wins), in listing order.
[[nodiscard]] std::vector<DepotRow> depot_rows(const std::vector<vesk_core::rpc::NodeEntry>& entries,
                                               const std::vector<vesk_core::rpc::LockInfo>& locks);

// DiffRevisions of the workspace's repository path from `from_rev` to
// `to_rev`, with the text diffs.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<std::vector<RevisionDiffRow>>> cmd_revision_diff(
    std::string root, std::uint64_t from_rev, std::uint64_t to_rev,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// ListShelves of the workspace's branch path, the records as they arrived.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<std::vector<vesk_core::rpc::ShelfRecord>>> cmd_list_shelves(
    std::string root, vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// "Trust Self-Signed TLS & Retry": the saved login of the server (under its
// origin, else the trimmed text without trailing "/") forgets its pinned
// certificate and accepts a self-signed one, and the cached channel to it is
// dropped. A server without a saved login gets none; a blank address
// changes nothing. Reports nothing: the status scan that follows tells.
[[nodiscard]] vesk_client::runtime::Task<void> cmd_trust_server(
    std::string server_address, vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// A branch on a server without a workspace. The source URL names the server
// (with its repository slug, "{endpoint}/repos/{slug}") and the base branch
// (none, or "trunk" in any case: "main"); the target is the new branch's
// name, or a URL of which only the path counts. The head revision.
[[nodiscard]] vesk_client::runtime::Task<CommandResult<std::uint64_t>> cmd_create_branch_from_urls(
    std::string source_url, std::string target_url, std::optional<std::uint64_t> base_rev, std::string message,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

}  // namespace vesk_client_ui::commands
