// The engineering screens' repository queries (history, depot listing,
// revision changes, shelves), the server trust of the workspace banner and
// the branch dialog's branch made from two URLs.

#include <utility>

#include "oslayer/text.hpp"
#include "vesk-client-ui/commands/repo.hpp"
#include "vesk-client/ops/depot.hpp"
#include "vesk-client/ops/mod.hpp"
#include "vesk-client/ops/refs.hpp"
#include "vesk-client/runtime/join.hpp"
#include "vesk-client/transport/credentials.hpp"
#include "vesk-client/transport/server_error.hpp"
#include "vesk-client/transport/url.hpp"
#include "vesk-core/path.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-core/rpc/shelf.hpp"

namespace vesk_client_ui::commands {

namespace {

using vesk_client::runtime::Task;

// White space, then "/" at both ends.
std::string trimmed_ref_path(std::string_view text) {
  // White space goes first, because a slash behind a blank would not be at the end yet: "
  // /branches/dev/ " gives "branches/dev". Inner slashes stay, and "/" alone gives an empty
  // string, which callers must expect.
  std::string_view t = oslayer::text::trim_unicode_space(text);
  while (!t.empty() && t.front() == '/') t.remove_prefix(1);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  return std::string(t);
}

}  // namespace

// Asks the server for the log of one path and turns each revision into a row, in reply order. The
// limit is passed on as it came. A filter that fails validation is reported only after the client
// has opened, so an opening error takes precedence over it.
Task<CommandResult<std::vector<HistoryRow>>> cmd_history(std::string root, std::optional<std::string> path_filter,
                                                         std::uint32_t limit,
                                                         vesk_client::transport::Transport& transport) {
  auto opened = co_await vesk_client::ops::open_client(std::move(root), /*insecure_tls=*/true, transport);
  if (!opened) co_return std::unexpected(core_error_message(std::move(opened).error()));
  vesk_core::rpc::GetLogRequest request;
  if (path_filter) {
    auto normal = vesk_core::path::validate_repo_path(*path_filter);
    if (!normal) co_return std::unexpected(core_error_message(std::move(normal).error()));
    // The filter replaces the opened target's path and is not joined to it, so it must be a full
    // repository path. The normalized form is sent, not the caller's text.
    request.path = std::move(*normal);
  } else {
    request.path = opened->repo_path;
  }
  request.limit = limit;
  request.include_details = true;
  auto repo = opened->client.services().repo;
  auto answered = co_await repo.get_log(request);
  if (!answered) co_return std::unexpected(server_error_message(std::move(answered.error())));
  std::vector<HistoryRow> rows;
  rows.reserve(answered->message.revisions.size());
  for (const auto& revision : answered->message.revisions) rows.push_back(history_row(revision));
  co_return rows;
}

// Indexes the locks by path once for the whole listing, so each entry costs one map lookup instead
// of a pass over every lock. The rows keep the order of the entries.
std::vector<DepotRow> depot_rows(const std::vector<vesk_core::rpc::NodeEntry>& entries,
                                 const std::vector<vesk_core::rpc::LockInfo>& locks) {
  const auto owners = lock_owners_by_path(locks);
  std::vector<DepotRow> rows;
  rows.reserve(entries.size());
  for (const auto& entry : entries) rows.push_back(depot_row(entry, owners));
  return rows;
}

// Hands the listing and the lock query to one join and treats their results differently: a failed
// listing fails the command, while failed locks still give rows. An empty rev is passed on to the
// listing as it is.
Task<CommandResult<std::vector<DepotRow>>> cmd_repo_info(std::string root, std::optional<std::uint64_t> rev,
                                                         bool listing_flag,
                                                         vesk_client::transport::Transport& transport) {
  auto joined = co_await vesk_client::ops::repo_info_join(
      vesk_client::ops::list_directory_for_target(root, rev, listing_flag, transport),
      vesk_client::ops::list_locks_for_target(root, /*insecure_tls=*/true, transport));
  if (!joined.listing) co_return std::unexpected(core_error_message(std::move(joined.listing).error()));
  // Locks that could not be listed only leave the owners out.
  static const std::vector<vesk_core::rpc::LockInfo> kNoLocks;
  co_return depot_rows(joined.listing->entries, joined.locks ? *joined.locks : kNoLocks);
}

// Lists several folders with one lock query for them all. The command itself has no error result:
// each folder carries its own rows or its own error text, so one unreadable folder does not hide
// the others. The answer has one element per requested folder, in the same order.
Task<std::vector<DepotFolderListing>> cmd_repo_folders(std::string root, std::vector<std::string> folders,
                                                      vesk_client::transport::Transport& transport) {
  std::vector<std::string> paths;
  paths.reserve(folders.size());
  // "art" becomes "/art", and an empty name becomes "/", the repository root. The names in folders
  // stay untouched here because the answer gives them back in the caller's form.
  for (const std::string& folder : folders) paths.push_back("/" + folder);
  auto [listed, locked] = co_await vesk_client::runtime::join_all(
      vesk_client::ops::list_directories_for_target(root, std::move(paths), std::nullopt, /*listing_flag=*/true,
                                                    transport),
      vesk_client::ops::list_locks_for_target(root, /*insecure_tls=*/true, transport));
  static const std::vector<vesk_core::rpc::LockInfo> kNoLocks;
  // Two levels can fail here, the joined task and the lock query inside it; either one leaves the
  // owners out. The result is a reference, so the fallback is static and the lock list is not
  // copied.
  const std::vector<vesk_core::rpc::LockInfo>& locks = locked && *locked ? **locked : kNoLocks;
  std::vector<DepotFolderListing> out;
  out.reserve(folders.size());
  for (std::size_t i = 0; i < folders.size(); ++i) {
    // Results are matched by index, which relies on the listing answering once per path in request
    // order. Each name is moved out just once, in its own turn.
    DepotFolderListing listing{std::move(folders[i]), {}};
    if (!listed) {
      // The whole batch failed, so every folder gets the same text. It is copied, not moved,
      // because the next folder needs it too.
      listing.rows = std::unexpected(listed.error());
    } else if (!(*listed)[i]) {
      // Only this folder failed. Its error belongs to this index alone and can be moved out.
      listing.rows = std::unexpected(core_error_message(std::move((*listed)[i]).error()));
    } else {
      listing.rows = depot_rows((*listed)[i]->entries, locks);
    }
    out.push_back(std::move(listing));
  }
  co_return out;
}

// Asks for the changes between two revisions below the opened target's path, text diffs included.
// The two numbers go out as given: nothing here orders them or checks that they differ, so the
// caller chooses the direction of the diff.
Task<CommandResult<std::vector<RevisionDiffRow>>> cmd_revision_diff(std::string root, std::uint64_t from_rev,
                                                                    std::uint64_t to_rev,
                                                                    vesk_client::transport::Transport& transport) {
  auto opened = co_await vesk_client::ops::open_client(std::move(root), /*insecure_tls=*/true, transport);
  if (!opened) co_return std::unexpected(core_error_message(std::move(opened).error()));
  vesk_core::rpc::DiffRevisionsRequest request;
  request.path = opened->repo_path;
  request.from_rev = from_rev;
  request.to_rev = to_rev;
  request.include_text_diff = true;
  auto repo = opened->client.services().repo;
  auto answered = co_await repo.diff_revisions(request);
  if (!answered) co_return std::unexpected(server_error_message(std::move(answered.error())));
  std::vector<RevisionDiffRow> rows;
  rows.reserve(answered->message.changes.size());
  for (const auto& change : answered->message.changes) rows.push_back(revision_diff_row(change));
  co_return rows;
}

// Loads the workspace settings first, so a root without readable settings fails before a
// connection is tried. The same loaded state then supplies both the connection and the branch
// whose shelves are requested.
Task<CommandResult<std::vector<vesk_core::rpc::ShelfRecord>>> cmd_list_shelves(
    std::string root, vesk_client::transport::Transport& transport) {
  auto loaded = vesk_client::ops::load_workspace_settings(root);
  if (!loaded) co_return std::unexpected(core_error_message(std::move(loaded).error()));
  auto client = co_await vesk_client::transport::connect_for_workspace(loaded->state, transport);
  if (!client) co_return std::unexpected(core_error_message(std::move(client).error()));
  vesk_core::rpc::ListShelvesRequest request;
  request.branch_path = loaded->state.branch_path;
  auto shelves = client->services().shelves;
  auto answered = co_await shelves.list_shelves(request);
  if (!answered) co_return std::unexpected(server_error_message(std::move(answered.error())));
  // The records are passed on as the server sent them, without a row type of their own, so the
  // list can be moved out whole.
  co_return std::move(answered->message.shelves);
}

// Works on the credential key derived from the address, and does nothing when that key is empty.
// Only a login already saved under the key is changed; none is created for an unknown server.
Task<void> cmd_trust_server(std::string server_address, vesk_client::transport::Transport& transport) {
  const std::string key = vesk_client::transport::credential_key(server_address);
  if (key.empty()) co_return;
  const auto saved = vesk_client::transport::load_credentials();
  if (const auto found = saved.servers.find(key); found != saved.servers.end()) {
    // A copy is edited, so the other fields of the saved login are written back unchanged.
    auto credential = found->second;
    credential.pinned_cert_sha256.reset();
    credential.insecure_tls = true;
    // A login that cannot be stored stays as it was; the scan that follows tells.
    (void)vesk_client::transport::save_credential(key, std::move(credential));
  }
  // Comes after the save and runs even when no login was found or stored, so the next connection
  // does not reuse a channel opened under the earlier settings.
  vesk_client::transport::invalidate_cached_channel(key, transport);
  co_return;
}

// The source URL decides the server and the branch to copy from; the target supplies only the new
// branch's name. Both are parsed before the request is made, so a malformed URL ends the command
// with nothing created. The result is the head revision reported for the new branch.
Task<CommandResult<std::uint64_t>> cmd_create_branch_from_urls(std::string source_url, std::string target_url,
                                                               std::optional<std::uint64_t> base_rev,
                                                               std::string message,
                                                               vesk_client::transport::Transport& transport) {
  auto source = vesk_client::transport::parse_repo_url(source_url);
  if (!source) co_return std::unexpected(core_error_message(std::move(source).error()));
  std::optional<std::string> source_branch = trimmed_ref_path(source->repo_path);
  // An empty path or "trunk" in any letter case means no named source branch, which is passed on
  // as an empty optional.
  if (source_branch->empty() || oslayer::text::eq_ignore_ascii_case(*source_branch, "trunk")) source_branch.reset();

  std::string name;
  // "://" separates a full URL from a plain branch name. Of a URL only the repository path is
  // kept, so its "/branches/dev/" and a typed "branches/dev" give the same name.
  if (target_url.find("://") != std::string::npos) {
    auto target = vesk_client::transport::parse_repo_url(target_url);
    if (!target) co_return std::unexpected(core_error_message(std::move(target).error()));
    name = trimmed_ref_path(target->repo_path);
  } else {
    name = trimmed_ref_path(target_url);
  }
  // Rebuilds the server address without the branch path: with the slug "art" it is the origin plus
  // "/repos/art", without a slug the origin alone.
  std::string server = source->repo_slug ? source->origin + "/repos/" + *source->repo_slug : source->origin;
  auto created = co_await vesk_client::ops::create_branch_at_url(std::move(server), std::move(name),
                                                                 std::move(source_branch), base_rev,
                                                                 std::move(message), transport);
  if (!created) co_return std::unexpected(core_error_message(std::move(created).error()));
  co_return created->head_rev;
}

}  // namespace vesk_client_ui::commands
