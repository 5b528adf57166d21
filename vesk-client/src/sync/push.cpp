/*
 * Turns the given paths into a push: tree mutations, file manifests and chunk offers are planned,
 * and the chunks the server wants are uploaded. push_chunks_of keeps a fixed order: plan,
 * negotiate, save the session id, upload, record the manifests. The server's want bitmap refers to
 * offers by position, so their order must not change after the request is built. Entries come from
 * the state's map or a tracked table through one small interface, so planning and pushing are each
 * written once as a template. The mutations are returned to the caller, not applied here, and
 * settle_upload_session decides from the outcome whether the saved session is kept.
 */
#include "vesk-client/sync/push.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "vesk-cdc/manifest.hpp"
#include "vesk-client/runtime/join.hpp"
#include "vesk-client/transport/server_error.hpp"
#include "vesk-client/workspace/files.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-client/workspace/server_paths.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/pb/bytes.hpp"
#include "vesk-core/rpc/transfer.hpp"
#include "vesk-core/rpc/transfer_responses.hpp"

namespace vesk_client::sync {
namespace {

using vesk_core::CoreResult;
using vesk_core::fail;
using vesk_core::error::CoreError;
using vesk_core::hash::Blake3Hash;
using vesk_core::oplog_records::WorkspaceEntrySnapshot;
using vesk_core::pb::Bytes;
using vesk_core::records::NodeKind;
using vesk_core::rpc::TreeMutation;

constexpr std::string_view kDeleted = "deleted";
constexpr std::string_view kAdded = "added";

TreeMutation mutation(std::int32_t op, const std::string& path) {
  TreeMutation m;
  m.op = op;
  m.path = path;
  return m;
}

// Id 0 counts as no id: the field is left out of the mutation instead of being sent as zero bytes.
std::optional<Bytes> node_id_unless_zero(unsigned __int128 id) {
  if (id == 0) return std::nullopt;
  return vesk_core::rpc::node_id_bytes(id);
}

// Carries a stream's failure through the parallel wait, which cancels the
// other streams only for an exception; caught again in push_chunks.
struct UploadPartFailed {
  CoreError error;
};

runtime::Task<void> run_upload_part(runtime::Runtime& runtime, transport::ServerClient client, std::string session,
                                    UploadFileList files, std::vector<UploadChunkRef> chunks,
                                    std::shared_ptr<std::atomic<bool>> abandoned) {
  CoreResult<void> r;
  try {
    r = co_await upload_chunks(runtime, client.services().transfer, std::move(session), std::move(files),
                               std::move(chunks));
  } catch (const asio::system_error& e) {
    // Cancelled because another stream failed: that failure is the push's.
    if (e.code() == asio::error::operation_aborted && abandoned->load()) co_return;
    throw;
  }
  // Only the first stream to fail reports; a stream that ends with an error
  // because it was abandoned does not.
  if (!r && !abandoned->exchange(true)) throw UploadPartFailed{std::move(r.error())};
}

// Gives the path only if its content is to be read. An unknown path, a scheduled delete, a
// directory, a link, a file absent from disk and an unfilled placeholder all give nullopt, not an
// error; plan_push_of later decides which of these is a failure.
std::optional<UploadPath> upload_path_of(const WorkspaceEntrySnapshot* entry, const std::filesystem::path& root,
                                         std::string_view path) {
  if (entry == nullptr || entry->scheduled_state == kDeleted) return std::nullopt;
  if (!std::holds_alternative<NodeKind::File>(entry->kind.value)) return std::nullopt;
  std::filesystem::path local = workspace::workspace_abs_path(root, path);
  const auto meta = workspace::FileMeta::of_entry(local);
  if (!meta) return std::nullopt;
  // A placeholder the agent has not filled is never read.
  if (entry->is_dehydrated && meta->is_placeholder_or_readonly()) return std::nullopt;
  return UploadPath{.path = std::string(path), .local = std::move(local)};
}

// Where a push reads the pushed paths' entries and puts the prepared
// manifests: the state's maps, or a compact table, whose entries are read
// one at a time and never held together.
struct MapEntriesRead {
  const std::map<std::string, WorkspaceEntrySnapshot>& entries;

  // The pointer refers into the map and is valid only while that entry stays there; nullptr means
  // the path is not tracked.
  const WorkspaceEntrySnapshot* entry(const std::string& path) const {
    const auto found = entries.find(path);
    return found == entries.end() ? nullptr : &found->second;
  }
};

struct MapPushed {
  // Held by reference, so copying a MapPushed into a coroutine still writes the manifests to the
  // caller's state, which must outlive it.
  workspace::WorkspaceState& state;

  const WorkspaceEntrySnapshot* entry(const std::string& path) const {
    return MapEntriesRead{state.entries}.entry(path);
  }
  void put_manifest(const std::string& path, vesk_core::records::FileManifest manifest) {
    state.manifests.insert_or_assign(path, std::move(manifest));
  }
};

struct TablePushed {
  workspace::TrackedTable& tracked;

  // Returned by value, unlike the map's pointer, so each entry is released as soon as the caller's
  // local goes.
  std::optional<WorkspaceEntrySnapshot> entry(const std::string& path) const { return tracked.entry(path); }
  void put_manifest(const std::string& path, vesk_core::records::FileManifest manifest) {
    tracked.put_manifest(path, std::move(manifest));
  }
};

const WorkspaceEntrySnapshot* pushed_entry_pointer(const WorkspaceEntrySnapshot* entry) { return entry; }
// Points into the optional it is given, so the caller must keep that optional in a named variable
// while using the pointer; plan_push_of does this with held.
const WorkspaceEntrySnapshot* pushed_entry_pointer(const std::optional<WorkspaceEntrySnapshot>& entry) {
  return entry ? &*entry : nullptr;
}

// Goes over the paths twice: first to pick the files to read and chunk them in one call, then to
// emit the mutations path by path. It changes neither the state nor the disk, and the first error
// drops the whole plan.
template <class Pushed>
CoreResult<PushPlan> plan_push_of(const std::filesystem::path& root, const Pushed& pushed,
                                  std::span<const std::string> paths, const workspace::DeletedPropsRows& deleted_props) {
  // The files with content, chunked together; results in input order, so
  // the first failure in `paths` order is the one reported.
  std::vector<UploadPath> chosen;
  for (const std::string& p : paths) {
    const auto held = pushed.entry(p);
    if (auto u = upload_path_of(pushed_entry_pointer(held), root, p)) chosen.push_back(std::move(*u));
  }
  std::vector<std::filesystem::path> locals;
  locals.reserve(chosen.size());
  for (const UploadPath& u : chosen) locals.push_back(u.local);
  auto results = vesk_cdc::manifest::build_chunk_leaves(locals);
  std::unordered_map<std::string, vesk_cdc::manifest::ChunkedFile> chunked;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!results[i]) return fail(std::move(results[i]).error());
    // results[i] belongs to chosen[i], as locals was filled in that order. If a path is listed
    // twice, emplace keeps the first result.
    chunked.emplace(chosen[i].path, std::move(*results[i]));
  }

  PushPlan plan;
  auto file_list = std::make_shared<std::vector<std::filesystem::path>>();
  for (const std::string& p : paths) {
    const auto held = pushed.entry(p);
    // A path without an entry is passed over silently; it is not an error.
    if (pushed_entry_pointer(held) == nullptr) continue;
    const WorkspaceEntrySnapshot& entry = *pushed_entry_pointer(held);
    // Entries of older clients may hold the server's form: requests carry one.
    const std::string repo_path = workspace::repo_path_form(entry.repo_path);
    if (entry.scheduled_state == kDeleted) {
      plan.mutations.push_back(mutation(kOpDelete, repo_path));
      // A deleted entry yields this single mutation; its move, content and properties are not
      // looked at.
      continue;
    }
    if (entry.moved_from) {
      // The move comes before the content and property mutations of the same entry, because those
      // already name the new path. There is no early exit here, so a file both moved and edited
      // yields a move and then a put.
      TreeMutation m = mutation(kOpMove, repo_path);
      m.source_path = VESK_TRY(workspace::normalize_rel_path(*entry.moved_from));
      m.node_id = vesk_core::rpc::node_id_bytes(entry.node_id);
      plan.mutations.push_back(std::move(m));
    }
    const std::filesystem::path local = workspace::workspace_abs_path(root, p);
    if (const auto* file = std::get_if<NodeKind::File>(&entry.kind.value)) {
      const auto found = chunked.find(p);
      if (found != chunked.end()) {
        vesk_cdc::manifest::ChunkedFile& c = found->second;
        TreeMutation m = mutation(kOpPutFile, repo_path);
        m.logical_size = c.manifest.total_size();
        m.manifest_hash = Bytes::of(c.manifest_hash);
        m.node_id = node_id_unless_zero(entry.node_id);
        m.executable = file->executable;
        plan.mutations.push_back(std::move(m));
        // The wire form is built while c still holds the manifest and chunks; both are moved into
        // plan.files just below, so this line and the fields above must stay ahead of that.
        plan.manifests.push_back(vesk_core::rpc::wire_manifest(c.manifest, c.chunks));
        // Added before file_index is computed as size minus one: for the third file read, the list
        // grows to 3 and the index is 2. Upload references find their local path through this
        // index.
        file_list->push_back(local);
        plan.files.push_back({.manifest = std::move(c.manifest),
                              .rel_path = p,
                              .chunks = std::move(c.chunks),
                              .file_index = file_list->size() - 1,
                              .skip_compression = skip_compression_for(local.string())});
        // The entry has been moved from and must not be found again: if the path is listed twice,
        // the second round would otherwise put an emptied manifest.
        chunked.erase(found);
      } else if (!workspace::FileMeta::of_entry(local)) {
        // The file was not chunked and is not on disk, yet no delete is scheduled, so the plan
        // fails instead of guessing that it was removed.
        return fail(CoreError::not_found(fmt::format(fmt::runtime(kTrackedFileMissing), p)));
      }
      // Otherwise a placeholder left unread: its content is unchanged.
    } else if (std::holds_alternative<NodeKind::Directory>(entry.kind.value)) {
      // Only a newly added directory needs a mutation of its own; for one already known, the loops
      // below can still send property changes.
      if (entry.scheduled_state == kAdded) plan.mutations.push_back(mutation(kOpAddDirectory, repo_path));
    } else {
      const auto& link = std::get<NodeKind::Symlink>(entry.kind.value);
      TreeMutation m = mutation(kOpPutSymlink, repo_path);
      // The link's target on disk wins; the recorded one is used when the link cannot be read.
      m.symlink_target = workspace::read_symlink_target(local).value_or(link.target_utf8);
      m.node_id = node_id_unless_zero(entry.node_id);
      plan.mutations.push_back(std::move(m));
    }
    // All current properties are sent, not just changed ones, since the entry does not say here
    // which of them differ.
    for (const auto& [key, value] : entry.properties) {
      TreeMutation m = mutation(kOpSetProperty, repo_path);
      m.prop_key = key;
      m.prop_value = Bytes::copy_of(std::span<const std::uint8_t>(value));
      plan.mutations.push_back(std::move(m));
    }
    if (const auto gone = deleted_props.find(p); gone != deleted_props.end()) {
      for (const std::string& key : gone->second) {
        // A property deleted and then set again is in both lists. Without this test the delete,
        // which follows the set, would remove the new value.
        if (entry.properties.contains(key)) continue;
        TreeMutation m = mutation(kOpDeleteProperty, repo_path);
        m.prop_key = key;
        plan.mutations.push_back(std::move(m));
      }
    }
  }

  std::unordered_set<Blake3Hash> offered;
  for (const PreparedFile& f : plan.files) {
    for (const auto& c : f.chunks) {
      // Each distinct chunk is offered once, taken from the first file that has it. If file 0
      // holds chunks A and B and file 1 holds B and C, the offers are A and B from file 0 and C
      // from file 1, with the compression choice of that file.
      if (!offered.insert(c.chunk_hash).second) continue;
      plan.offers.push_back({.chunk_hash = c.chunk_hash,
                             .file_index = f.file_index,
                             .offset = c.logical_offset,
                             .length = c.uncompressed_len,
                             .skip_compression = f.skip_compression});
    }
  }
  plan.file_list = std::move(file_list);
  return plan;
}

}  // namespace

std::optional<UploadPath> select_upload_path(const std::map<std::string, WorkspaceEntrySnapshot>& entries,
                                             const std::filesystem::path& root, std::string_view path) {
  return upload_path_of(MapEntriesRead{entries}.entry(std::string(path)), root, path);
}

// Planning from the map needs read access only, hence MapEntriesRead, which has no put_manifest.
CoreResult<PushPlan> plan_push(const std::filesystem::path& root, const workspace::WorkspaceState& state,
                               std::span<const std::string> paths, const workspace::DeletedPropsRows& deleted_props) {
  return plan_push_of(root, MapEntriesRead{state.entries}, paths, deleted_props);
}

std::vector<std::vector<UploadChunkRef>> upload_parts(std::vector<UploadChunkRef> chunks) {
  std::vector<std::vector<UploadChunkRef>> parts;
  // Below the threshold there is one part, and it is an empty one for empty input, whereas
  // download_parts returns no parts then.
  if (chunks.size() < kParallelUploadThreshold) {
    parts.push_back(std::move(chunks));
    return parts;
  }
  // Rounded up to stay within kUploadParts. With 4 parts, 11 chunks are cut into runs of 3, 3, 3
  // and 2, in their original order.
  const std::size_t per_part = (chunks.size() + kUploadParts - 1) / kUploadParts;
  for (std::size_t start = 0; start < chunks.size(); start += per_part) {
    const std::size_t end = std::min(chunks.size(), start + per_part);
    parts.emplace_back(std::make_move_iterator(chunks.begin() + static_cast<std::ptrdiff_t>(start)),
                       std::make_move_iterator(chunks.begin() + static_cast<std::ptrdiff_t>(end)));
  }
  return parts;
}

namespace {

// The runtime and the state are references that must outlive the task. A failure at any step
// returns before the manifests are recorded, while a session id saved by then stays in place for a
// later attempt.
template <class Pushed>
runtime::Task<CoreResult<PushResult>> push_chunks_of(runtime::Runtime& runtime, std::optional<std::uint64_t> interrupt_after,
                                                transport::ServerClient client, workspace::WorkspaceStore store,
                                                workspace::WorkspaceState& state, Pushed pushed,
                                                std::vector<std::string> paths) {
  auto deleted_props = workspace::load_deleted_props(store);
  if (!deleted_props) co_return fail(std::move(deleted_props).error());
  auto planned = plan_push_of(store.root, pushed, paths, *deleted_props);
  if (!planned) co_return fail(std::move(planned).error());
  PushPlan plan = std::move(*planned);

  vesk_core::rpc::NegotiateHaveWantRequest request;
  request.upload_session_id = state.pending_upload_session.value_or("");
  request.chunk_hashes.reserve(plan.offers.size());
  for (const UploadChunkRef& o : plan.offers) request.chunk_hashes.push_back(Bytes::of(o.chunk_hash));
  rpc::TransferServiceClient transfer = client.services().transfer;
  // Runs even with no offers, as in a push of deletions alone, because the result needs the
  // session id from the answer.
  auto negotiated = co_await transfer.negotiate_have_want(request);
  if (!negotiated) co_return fail(transport::classify_server_error(std::move(negotiated.error())));
  const std::string session = negotiated->message.upload_session_id;

  // Saved before anything is uploaded, so the next push resumes it.
  state.pending_upload_session = session;
  if (auto saved = workspace::update_meta(store, state.pending_upload_session); !saved) {
    co_return fail(std::move(saved).error());
  }

  auto wanted_at = vesk_core::rpc::wanted_chunks(negotiated->message.want_bitmap, plan.offers.size());
  if (!wanted_at) co_return fail(std::move(wanted_at).error());
  std::vector<UploadChunkRef> wanted;
  wanted.reserve(wanted_at->size());
  // Turns positions back into references: if the server wants 0 and 3 out of five offers,
  // plan.offers[0] and plan.offers[3] are uploaded.
  for (std::size_t i : *wanted_at) wanted.push_back(plan.offers[i]);

  if (!wanted.empty()) {
    // Taken before the list is trimmed and moved away; the interruption test after the upload
    // compares against the full count.
    const std::size_t wanted_count = wanted.size();
    if (interrupt_after && *interrupt_after < wanted.size()) wanted.resize(static_cast<std::size_t>(*interrupt_after));
    // An interruption limit forces a single stream, so exactly the first chunks of the list are
    // sent. With 10 wanted and a limit of 4, four are uploaded and the push then fails; with a
    // limit of 10 or more it runs to its normal end.
    if (interrupt_after || wanted.size() < kParallelUploadThreshold) {
      auto uploaded = co_await upload_chunks(runtime, client.services().transfer, session, plan.file_list,
                                             std::move(wanted));
      if (!uploaded) co_return fail(std::move(uploaded).error());
    } else {
      using namespace asio::experimental::awaitable_operators;
      auto parts = upload_parts(std::move(wanted));
      auto abandoned = std::make_shared<std::atomic<bool>>(false);
      // Each stream has a connection of its own: one connection would
      // encrypt and frame the four streams' bytes one after another.
      auto p0 = run_upload_part(runtime, client, session, plan.file_list, std::move(parts[0]), abandoned);
      auto p1 = run_upload_part(runtime, client.with_own_connection(), session, plan.file_list, std::move(parts[1]),
                                abandoned);
      auto p2 = run_upload_part(runtime, client.with_own_connection(), session, plan.file_list, std::move(parts[2]),
                                abandoned);
      auto p3 = run_upload_part(runtime, client.with_own_connection(), session, plan.file_list, std::move(parts[3]),
                                abandoned);
      std::optional<CoreError> failed;
      try {
        co_await runtime::on_strand(std::move(p0) && std::move(p1) && std::move(p2) && std::move(p3));
      } catch (const UploadPartFailed& e) {
        failed = e.error;
      } catch (const asio::multiple_exceptions& e) {
        try {
          // Unwraps a stream's failure from the group; if the first exception is of another type,
          // it leaves the coroutine unchanged.
          std::rethrow_exception(e.first_exception());
        } catch (const UploadPartFailed& first) {
          failed = first.error;
        }
      }
      if (failed) co_return fail(std::move(*failed));
    }
    if (interrupt_after && *interrupt_after < wanted_count) {
      co_return fail(CoreError::network(
          fmt::format(fmt::runtime(kSimulatedInterruption), *interrupt_after, wanted_count, session)));
    }
  }

  // Done only once every wanted chunk is uploaded, so a failed push leaves the recorded manifests
  // as they were. The wire manifests in the result are separate objects and survive this move.
  for (PreparedFile& f : plan.files) pushed.put_manifest(f.rel_path, std::move(f.manifest));
  co_return PushResult{.upload_session_id = session,
                       .mutations = std::move(plan.mutations),
                       .manifests = std::move(plan.manifests)};
}

}  // namespace

runtime::Task<CoreResult<PushResult>> push_chunks(runtime::Runtime& runtime, std::optional<std::uint64_t> interrupt_after,
                                                  transport::ServerClient client, workspace::WorkspaceStore store,
                                                  workspace::WorkspaceState& state, std::vector<std::string> paths) {
  co_return co_await push_chunks_of(runtime, interrupt_after, std::move(client), std::move(store), state, MapPushed{state},
                               std::move(paths));
}

// Entries and manifests go through the table here, but the pending upload session is still read
// from and written to state.
runtime::Task<CoreResult<PushResult>> push_chunks(runtime::Runtime& runtime, std::optional<std::uint64_t> interrupt_after,
                                                  transport::ServerClient client, workspace::WorkspaceStore store,
                                                  workspace::WorkspaceState& state, workspace::TrackedTable& tracked,
                                                  std::vector<std::string> paths) {
  // Only the pushed paths' entries are read, one at a time.
  co_return co_await push_chunks_of(runtime, interrupt_after, std::move(client), std::move(store), state,
                               TablePushed{tracked}, std::move(paths));
}

void settle_upload_session(const workspace::WorkspaceStore& store, workspace::WorkspaceState& state,
                           const vesk_core::error::CoreError* failure) {
  // A null failure means the push succeeded. After a retryable failure the session stays, so the
  // next push can name it in its negotiation; after success or a final failure it is cleared in
  // memory and in the saved metadata.
  if (failure != nullptr && failure->is_retryable()) return;
  state.pending_upload_session.reset();
  (void)workspace::update_meta(store, std::nullopt);
}

}  // namespace vesk_client::sync
