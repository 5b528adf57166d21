// Commit, shelve, unshelve, revert and checkout: the inputs shaped as the
// operations take them, their failures as text.

#include <filesystem>
#include <utility>

#include "vesk-client-ui/commands/paths.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client/ops/revert.hpp"
#include "vesk-client/ops/shelves.hpp"
#include "vesk-client/records/registry_file.hpp"

namespace vesk_client_ui::commands {

namespace {

namespace fs = std::filesystem;
namespace ops = vesk_client::ops;
using vesk_client::runtime::Task;

// An empty list restricts nothing, as no list does.
std::optional<std::vector<std::string>> plain_joined(const fs::path& root,
                                                     const std::optional<std::vector<std::string>>& paths) {
  // Both cases become nullopt, so the operations never receive a present but empty list from here.
  if (!paths || paths->empty()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(paths->size());
  // One output per input in the same order; duplicates are kept.
  for (const auto& p : *paths) out.push_back(join_plain_path(root, p).string());
  return out;
}

}  // namespace

// Runtime and transport are held by reference while the task is suspended, so both must outlive
// it. The other arguments are owned by the coroutine frame.
Task<CommandResult<ops::CommitOutcome>> cmd_commit(vesk_client::runtime::Runtime& runtime, std::string root,
                                                   std::optional<std::string> message, bool amend,
                                                   std::optional<std::string> changelist, bool keep_locks,
                                                   std::optional<std::vector<std::string>> paths,
                                                   vesk_client::transport::Transport& transport) {
  // Built first because it serves twice: as the base for joining the listed paths, and as the
  // workspace the operation runs on.
  const fs::path root_path(std::move(root));
  ops::CommitOptions options;  // no push option, no further parents
  options.message = std::move(message);
  options.changelist = std::move(changelist);
  options.paths = plain_joined(root_path, paths);
  options.amend = amend;
  options.keep_locks = keep_locks;
  auto committed = co_await ops::commit_changelist(runtime, root_path, std::move(options), transport);
  // Hands on the outcome unchanged, or the operation's error as text.
  co_return command_result(std::move(committed));
}

Task<CommandResult<std::string>> cmd_shelve(vesk_client::runtime::Runtime& runtime, std::string root,
                                            std::optional<std::string> changelist, std::string description,
                                            bool local_only, bool keep_local_edits,
                                            std::optional<std::vector<std::string>> paths,
                                            vesk_client::transport::Transport& transport) {
  const fs::path root_path(std::move(root));
  // The order in which these arguments are evaluated is unspecified. That is harmless as long as
  // no argument reads something another one moves from; here changelist, description and paths are
  // separate objects.
  auto shelved = co_await ops::create_shelf(runtime, root_path, std::move(changelist), trimmed_name(description),
                                            local_only, keep_local_edits, plain_joined(root_path, paths),
                                            transport);
  co_return command_result(std::move(shelved));
}

Task<CommandResult<std::vector<std::string>>> cmd_unshelve(vesk_client::runtime::Runtime& runtime, std::string root,
                                                           std::string shelf_id,
                                                           vesk_client::transport::Transport& transport) {
  // The shelf id goes through as given; the returned list is the operation's own.
  auto applied = co_await ops::unshelve(runtime, fs::path(std::move(root)), std::move(shelf_id), transport);
  co_return command_result(std::move(applied));
}

Task<CommandResult<std::vector<std::string>>> cmd_revert(vesk_client::runtime::Runtime& runtime, std::string root,
                                                         std::vector<std::string> paths, bool all,
                                                         vesk_client::transport::Transport& transport) {
  const fs::path root_path(std::move(root));
  std::vector<std::string> locals;
  locals.reserve(paths.size());
  // Revert resolves its paths with normalize_target_path, as conflict resolving does, while commit
  // and shelve use join_plain_path. The two helpers are separate, so a change to one does not
  // reach the other commands.
  for (const auto& p : paths) locals.push_back(normalize_target_path(root_path, p).string());
  // The path list and the all flag are both passed on, even when the list is empty or all is set;
  // how they combine is decided by revert_files, not here.
  auto reverted = co_await ops::revert_files(runtime, root_path, std::move(locals), all, transport);
  co_return command_result(std::move(reverted));
}

Task<CommandResult<ops::CheckoutOutcome>> cmd_checkout(vesk_client::runtime::Runtime& runtime, std::string address,
                                                       std::string folder, bool full,
                                                       std::vector<std::string> sparse_prefixes,
                                                       vesk_client::transport::Transport& transport) {
  // Repository slug, branch and access token, which the invite command fills in, are left at their
  // defaults here.
  ops::CheckoutRequest request;
  request.server_url = std::move(address);
  request.root = fs::path(trimmed_name(folder));
  request.sparse_prefixes = std::move(sparse_prefixes);
  // The full flag is used twice: it sets how the checkout materializes files, and further down it
  // decides whether the workspace is registered.
  request.materialize = full;
  request.insecure_tls = true;
  // Copied before the request is moved into the operation, because the registration afterwards
  // still needs the path.
  const fs::path root = request.root;
  auto checked_out = co_await ops::checkout_repository(runtime, std::move(request), transport);
  // Returning here keeps a failed checkout out of the registry.
  if (!checked_out) co_return std::unexpected(core_error_message(std::move(checked_out).error()));
  // The agent and the shell find an on-demand workspace through the
  // registry; one left out is still a sound workspace.
  if (!full) (void)vesk_client::records::register_mounted_workspace(root);
  // The registration result was discarded, so the checkout is reported as a success whether or not
  // it was recorded.
  co_return std::move(*checked_out);
}

}  // namespace vesk_client_ui::commands
