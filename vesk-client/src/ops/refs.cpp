/*
 * Manages branches, tags, deleted refs and the commit graph through the server's ref service. Most
 * operations open the workspace's settings, connect, fill one request, await one reply and turn it
 * into a view type for the caller. Local state supplies the current branch, used as a default and
 * to build branch records; nothing is written back to the workspace. Creating a branch by server
 * address is the exception, as it reads no workspace at all. Errors answered by a request pass
 * through classify_server_error before they are returned.
 */
#include "vesk-client/ops/refs.hpp"

#include <utility>

#include <fmt/format.h>

#include "vesk-client/ops/mod.hpp"
#include "vesk-client/transport/server_error.hpp"
#include "vesk-core/rpc/ref.hpp"

namespace vesk_client::ops {

namespace {

namespace fs = std::filesystem;
using vesk_core::CoreResult;
using vesk_core::fail;

// The workspace's state and a RefService client on its server.
struct RefsContext {
  // Kept beside the client because callers still need the current branch name after connecting.
  workspace::WorkspaceState state;
  rpc::RefServiceClient refs;
};

// root is taken by reference across a suspension. That holds because callers await the task at
// once and keep the path in their own coroutine frame; a task stored for later would need the path
// to live as long.
runtime::Task<CoreResult<RefsContext>> open_refs(const fs::path& root, transport::Transport& transport) {
  auto loaded = load_workspace_settings(root);
  if (!loaded) co_return fail(std::move(loaded).error());
  auto client = co_await transport::connect_for_workspace(loaded->state, transport);
  if (!client) co_return fail(std::move(client).error());
  co_return RefsContext{std::move(loaded->state), client->services().refs};
}

}  // namespace

// Taken by value so the strings can be moved out. The initialisers are matched by position, so
// their order has to follow the field order of TagView.
TagView TagView::from_wire(vesk_core::rpc::TagInfo wire) {
  return TagView{std::move(wire.name),   wire.target_rev,     std::move(wire.message),
                 std::move(wire.tagger), wire.created_at_utc, wire.immutable};
}

// Assigned by name, so reordering the fields of RevisionView does no harm here, but a newly added
// field stays at its default until it gets a line.
RevisionView RevisionView::from_wire(vesk_core::rpc::RevisionInfo wire) {
  RevisionView r;
  r.rev = wire.rev;
  r.author = std::move(wire.author);
  r.timestamp_utc = wire.timestamp_utc;
  r.message = std::move(wire.message);
  r.branch = std::move(wire.branch);
  r.parent_revs = std::move(wire.parent_revs);
  r.branch_heads = std::move(wire.branch_heads);
  r.tags = std::move(wire.tags);
  r.sample_paths = std::move(wire.sample_paths);
  r.changed_paths_count = wire.changed_paths_count;
  r.amend_count = wire.amend_count;
  return r;
}

// Also matched by position: the two times at the end have to stay in the order deleted, then
// expires.
TrashRefView TrashRefView::from_wire(vesk_core::rpc::TrashRefInfo wire) {
  return TrashRefView{std::move(wire.trash_id),   std::move(wire.kind),  std::move(wire.name),
                      wire.target_rev,            std::move(wire.deleted_by), wire.deleted_at_utc,
                      wire.expires_at_utc};
}

runtime::Task<CoreResult<BranchRecord>> create_branch(fs::path root, std::string name, std::optional<std::string> base,
                                                      std::string description, transport::Transport& transport) {
  auto context = co_await open_refs(root, transport);
  if (!context) co_return fail(std::move(context).error());
  // Copied into its own string because it serves twice: as the default source, and after the reply
  // to build the branch record.
  const std::string current(context->state.branch_name());
  vesk_core::rpc::CreateBranchRequest request;
  request.name = std::move(name);
  // An explicit base wins; otherwise the new branch starts from the workspace's current branch. On
  // "dev" with no base, the request names "dev" as its source.
  request.source_branch = base ? std::move(*base) : current;
  request.description = std::move(description);
  auto created = co_await context->refs.create_branch(request);
  if (!created) co_return fail(transport::classify_server_error(std::move(created.error())));
  co_return BranchRecord::from_wire(std::move(created->message), current);
}

runtime::Task<CoreResult<CommitGraphView>> get_commit_graph(fs::path root, std::optional<std::string> branch_filter,
                                                            std::uint32_t limit, transport::Transport& transport) {
  auto context = co_await open_refs(root, transport);
  if (!context) co_return fail(std::move(context).error());
  vesk_core::rpc::GetCommitGraphRequest request;
  // No filter is sent as an empty text, so the server sees the same request for a missing filter
  // and an empty one.
  request.option_text = branch_filter.value_or(std::string());
  request.limit = limit;
  auto answered = co_await context->refs.get_commit_graph(request);
  if (!answered) co_return fail(transport::classify_server_error(std::move(answered.error())));
  auto& wire = answered->message;

  CommitGraphView graph;
  graph.default_branch = std::move(wire.default_branch);
  // The current branch comes from the workspace, not from the reply, as the default branch does.
  // It must be set before the loop below, which passes it to every branch record.
  graph.current_branch = std::string(context->state.branch_name());
  graph.branches.reserve(wire.branches.size());
  // Each element is moved out of the reply, which is not read again afterwards.
  for (auto& b : wire.branches) graph.branches.push_back(BranchRecord::from_wire(std::move(b), graph.current_branch));
  graph.tags.reserve(wire.tags.size());
  for (auto& t : wire.tags) graph.tags.push_back(TagView::from_wire(std::move(t)));
  graph.revisions.reserve(wire.revisions.size());
  for (auto& r : wire.revisions) graph.revisions.push_back(RevisionView::from_wire(std::move(r)));
  co_return graph;
}

runtime::Task<CoreResult<std::vector<TrashRefView>>> list_trash_refs(fs::path root, transport::Transport& transport) {
  auto context = co_await open_refs(root, transport);
  if (!context) co_return fail(std::move(context).error());
  // The request carries no arguments; the workspace only decides which server is asked.
  auto answered = co_await context->refs.list_trash_refs(vesk_core::rpc::ListTrashRefsRequest{});
  if (!answered) co_return fail(transport::classify_server_error(std::move(answered.error())));
  std::vector<TrashRefView> out;
  out.reserve(answered->message.items.size());
  for (auto& item : answered->message.items) out.push_back(TrashRefView::from_wire(std::move(item)));
  co_return out;
}

runtime::Task<CoreResult<std::string>> delete_branch(fs::path root, std::string name, bool flag,
                                                     transport::Transport& transport) {
  auto context = co_await open_refs(root, transport);
  if (!context) co_return fail(std::move(context).error());
  vesk_core::rpc::DeleteBranchRequest request;
  // Copied rather than moved, because the error message below still needs the name.
  request.name = name;
  request.option_flag = flag;
  auto answered = co_await context->refs.delete_branch(request);
  if (!answered) co_return fail(transport::classify_server_error(std::move(answered.error())));
  // A reply that moved nothing is no success, whatever id it carries.
  if (!answered->message.deleted) {
    co_return fail(vesk_core::error::CoreError::not_found(fmt::format("Server did not move branch `{}` to Trash Bin", name)));
  }
  // The id returned is the one restore_trash_ref takes to bring the branch back.
  co_return std::move(answered->message.trash_id);
}

runtime::Task<CoreResult<TagView>> create_tag(fs::path root, std::string name, std::optional<std::uint64_t> target_rev,
                                              std::string message, std::optional<std::string> branch, bool flag,
                                              transport::Transport& transport) {
  auto context = co_await open_refs(root, transport);
  if (!context) co_return fail(std::move(context).error());
  vesk_core::rpc::CreateTagRequest request;
  request.name = std::move(name);
  // The branch is filled in only when no revision was given. With revision 42 and branch "dev" the
  // request carries 42 alone; with neither, it names the workspace's current branch.
  if (!target_rev) request.branch = branch ? std::move(*branch) : std::string(context->state.branch_name());
  request.target_rev = target_rev;
  request.message = std::move(message);
  request.immutable = flag;
  auto answered = co_await context->refs.create_tag(request);
  if (!answered) co_return fail(transport::classify_server_error(std::move(answered.error())));
  co_return TagView::from_wire(std::move(answered->message));
}

runtime::Task<CoreResult<RestoredRef>> restore_trash_ref(fs::path root, std::string trash_id,
                                                         std::optional<std::string> second_text,
                                                         transport::Transport& transport) {
  auto context = co_await open_refs(root, transport);
  if (!context) co_return fail(std::move(context).error());
  vesk_core::rpc::RestoreTrashRefRequest request;
  // Copied, since the id is used again in the message when nothing was restored.
  request.trash_id = trash_id;
  request.option_text = second_text.value_or(std::string());
  auto answered = co_await context->refs.restore_trash_ref(request);
  if (!answered) co_return fail(transport::classify_server_error(std::move(answered.error())));
  auto& reply = answered->message;
  // An answered call is not yet a success: the reply's own flag decides, as with delete_branch.
  if (!reply.restored) {
    co_return fail(vesk_core::error::CoreError::not_found(fmt::format("Server did not restore trash entry `{}`", trash_id)));
  }
  // Kind and name are taken from the reply, so the caller learns what the server restored and
  // under which name.
  co_return RestoredRef{std::move(reply.kind), std::move(reply.name), reply.target_rev};
}

// Works without a workspace, so there is no current branch to fall back on and the source has to
// come from the arguments or a fixed default.
runtime::Task<CoreResult<BranchRecord>> create_branch_at_url(std::string server_address, std::string name,
                                                             std::optional<std::string> source_branch,
                                                             std::optional<std::uint64_t> source_rev,
                                                             std::string message, transport::Transport& transport) {
  auto client = co_await client_for_path(std::move(server_address), /*insecure_tls=*/true, transport);
  if (!client) co_return fail(std::move(client).error());
  vesk_core::rpc::CreateBranchRequest request;
  request.name = std::move(name);
  // A given revision takes precedence and the source branch is then not sent, even if the caller
  // passed one. With neither, the branch starts from "main"; with only "dev", from "dev".
  if (!source_rev) request.source_branch = source_branch ? std::move(*source_branch) : std::string("main");
  request.source_rev = source_rev;
  request.description = std::move(message);
  auto refs = client->services().refs;
  auto created = co_await refs.create_branch(request);
  if (!created) co_return fail(transport::classify_server_error(std::move(created.error())));
  // No workspace state was read, so unlike in create_branch there is no current branch name to
  // pass along.
  co_return BranchRecord::from_wire(std::move(created->message), "");
}

}  // namespace vesk_client::ops
