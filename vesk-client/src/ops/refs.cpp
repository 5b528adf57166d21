#include "vesk-client/ops/refs.hpp"

#include <utility>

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
  workspace::WorkspaceState state;
  rpc::RefServiceClient refs;
};

runtime::Task<CoreResult<RefsContext>> open_refs(const fs::path& root, transport::Transport& transport) {
  auto loaded = load_workspace(root);
  if (!loaded) co_return fail(std::move(loaded).error());
  auto client = co_await transport::connect_for_workspace(loaded->state, transport);
  if (!client) co_return fail(std::move(client).error());
  co_return RefsContext{std::move(loaded->state), client->services().refs};
}

}  // namespace

TagView TagView::from_wire(vesk_core::rpc::TagInfo wire) {
  return TagView{std::move(wire.name),   wire.target_rev,     std::move(wire.message),
                 std::move(wire.tagger), wire.created_at_utc, wire.immutable};
}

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

TrashRefView TrashRefView::from_wire(vesk_core::rpc::TrashRefInfo wire) {
  return TrashRefView{std::move(wire.trash_id),   std::move(wire.kind),  std::move(wire.name),
                      wire.target_rev,            std::move(wire.deleted_by), wire.deleted_at_utc,
                      wire.expires_at_utc};
}

runtime::Task<CoreResult<BranchRecord>> create_branch(fs::path root, std::string name, std::optional<std::string> base,
                                                      std::string description, transport::Transport& transport) {
  auto context = co_await open_refs(root, transport);
  if (!context) co_return fail(std::move(context).error());
  const std::string current(context->state.branch_name());
  vesk_core::rpc::CreateBranchRequest request;
  request.name = std::move(name);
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
  request.option_text = branch_filter.value_or(std::string());
  request.limit = limit;
  auto answered = co_await context->refs.get_commit_graph(request);
  if (!answered) co_return fail(transport::classify_server_error(std::move(answered.error())));
  auto& wire = answered->message;

  CommitGraphView graph;
  graph.default_branch = std::move(wire.default_branch);
  graph.current_branch = std::string(context->state.branch_name());
  graph.branches.reserve(wire.branches.size());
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
  auto answered = co_await context->refs.list_trash_refs(vesk_core::rpc::ListTrashRefsRequest{});
  if (!answered) co_return fail(transport::classify_server_error(std::move(answered.error())));
  std::vector<TrashRefView> out;
  out.reserve(answered->message.items.size());
  for (auto& item : answered->message.items) out.push_back(TrashRefView::from_wire(std::move(item)));
  co_return out;
}

}  // namespace vesk_client::ops
