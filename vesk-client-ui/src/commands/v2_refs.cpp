// Trash bin and tags on the workspace's server, the merge preview and the
// cherry-pick, worded for the result events.

#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "vesk-client-ui/commands/v2.hpp"
#include "vesk-client/ops/commit.hpp"

namespace vesk_client_ui::commands {

namespace ops = vesk_client::ops;
using vesk_client::runtime::Task;

Task<CommandResult<std::string>> cmd_delete_branch(std::string root, std::string name,
                                                   vesk_client::transport::Transport& transport) {
  // Kept in a local because the name is needed again for the message after the operation has
  // finished.
  std::string branch = trimmed_name(name);
  auto trash_id = co_await ops::delete_branch(std::filesystem::path(std::move(root)), branch, /*flag=*/false, transport);
  if (!trash_id) co_return std::unexpected(core_error_message(std::move(trash_id).error()));
  // The id in the text identifies the trash entry, and it is an id, not the branch name, that
  // cmd_restore_trash_ref takes.
  co_return fmt::format("Moved branch `{}` to Trash Bin (id: {})", branch, *trash_id);
}

Task<CommandResult<ops::TagView>> cmd_create_tag(std::string root, std::string name,
                                                 std::optional<std::uint64_t> target_rev, std::string message,
                                                 vesk_client::transport::Transport& transport) {
  // An absent target_rev is passed on as absent, so the choice of revision is left to create_tag.
  // command_result passes the tag through or turns the failure into text.
  co_return command_result(co_await ops::create_tag(std::filesystem::path(std::move(root)), trimmed_name(name),
                                                    target_rev, trimmed_name(message), std::nullopt,
                                                    /*flag=*/false, transport));
}

Task<CommandResult<std::string>> cmd_restore_trash_ref(std::string root, std::string trash_id,
                                                       vesk_client::transport::Transport& transport) {
  auto restored = co_await ops::restore_trash_ref(std::filesystem::path(std::move(root)), trimmed_name(trash_id),
                                                  std::nullopt, transport);
  if (!restored) co_return std::unexpected(core_error_message(std::move(restored).error()));
  // Kind, name and revision are read from the operation's answer, since the caller supplied
  // nothing but an id.
  co_return fmt::format("Restored {} `{}` at r{}", restored->kind, restored->name, restored->target_rev);
}

Task<CommandResult<ops::MergePreview>> cmd_merge_preview(std::string root, std::string source,
                                                        vesk_client::transport::Transport& transport) {
  co_return command_result(
      co_await ops::merge_preview(std::filesystem::path(std::move(root)), std::move(source), transport));
}

// A pick can end in five ways, tested in this order: the operation failed, it left conflicts, its
// commit was refused, it committed, or it had nothing to commit. The first and third return an
// error; the others return text as a success.
Task<CommandResult<std::string>> cmd_cherry_pick(vesk_client::runtime::Runtime& runtime, std::string root,
                                                 std::uint64_t rev, vesk_client::transport::Transport& transport) {
  // With no_commit false the operation also tries to commit, which is why its outcome can carry a
  // commit error or a committed revision.
  auto picked = co_await ops::cherry_pick(runtime, std::filesystem::path(std::move(root)), rev, /*no_commit=*/false,
                                          transport);
  if (!picked) co_return std::unexpected(core_error_message(std::move(picked).error()));
  // Conflicts are a success with instructions, not an error. They are tested before commit_error,
  // so a commit error reported along with conflicts does not reach the user.
  if (!picked->conflicts.empty()) {
    co_return fmt::format("Cherry-picked r{} with {} conflict(s) — resolve in Conflicts Workbench", rev,
                          picked->conflicts.size());
  }
  // Nothing to commit is a clean pick; any other refusal is told, the
  // applied files staying applied.
  if (picked->commit_error && picked->commit_error->message() != ops::kNothingToCommit) {
    // The text says the pick itself worked, so the user knows the files have changed: for revision
    // 12 it begins "Cherry-picked r12, but the commit failed:".
    co_return std::unexpected(fmt::format("Cherry-picked r{}, but the commit failed: {}", rev,
                                          core_error_message(std::move(*picked->commit_error))));
  }
  // Picking revision 12 and committing it as 40 gives "Cherry-picked r12 cleanly as r40". Without
  // a committed revision, as when there was nothing to commit, the text stops after "cleanly".
  if (picked->committed_rev) co_return fmt::format("Cherry-picked r{} cleanly as r{}", rev, *picked->committed_rev);
  co_return fmt::format("Cherry-picked r{} cleanly", rev);
}

}  // namespace vesk_client_ui::commands
