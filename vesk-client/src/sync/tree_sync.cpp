/*
 * Brings a workspace to a server revision, either from a full snapshot of the tree or from the
 * delta between two revisions. Both read the whole stream and check its paths before they change
 * anything, then update entries, and last fetch the missing manifests and chunks, write the file
 * contents and save the stat cache. Tracked entries and manifests live either in the maps of
 * WorkspaceState or in a TrackedTable; the state holds the base revision and lock policies in both
 * forms. The steps share one ManifestLookup, seeded from what is already tracked so that known
 * manifests are not requested again. An error can leave the state and the disk partly updated,
 * since nothing here rolls back.
 */
#include "vesk-client/sync/tree_sync.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "oslayer/dirs.hpp"
#include "oslayer/file.hpp"
#include "oslayer/text.hpp"
#include "vesk-cdc/wire_manifest.hpp"
#include "vesk-client/p2p/peer_config.hpp"
#include "vesk-client/sync/fetch.hpp"
#include "vesk-client/sync/server_manifest.hpp"
#include "vesk-client/sync/tree_entries.hpp"
#include "vesk-client/transport/server_error.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/files.hpp"
#include "vesk-client/workspace/server_paths.hpp"
#include "vesk-core/codec/compact.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-core/rpc/repo_responses.hpp"

namespace vesk_client::sync::tree_sync {

namespace {

namespace wire = vesk_core::rpc;
using vesk_core::hash::Blake3Hash;
using vesk_core::error::CoreError;
using vesk_core::CoreResult;
using vesk_core::fail;
using vesk_core::records::LockPolicy;
using vesk_core::records::NodeKind;
using StatRows = std::vector<std::pair<std::string, workspace::StatCacheEntry>>;

// Counts chunk references rather than distinct chunks: a chunk used twice counts twice, in line
// with the repeats that chunk_requests keeps.
struct ChunkCounts {
  std::uint64_t missing = 0;
  std::uint64_t present = 0;
};

// Every path of the stream is checked before anything changes, so a server
// that sends one path leaving the workspace gets no change at all.
template <class Range, class PathOf>
CoreResult<void> check_server_paths(const Range& items, PathOf path_of) {
  // The converted path is thrown away; only the success of the conversion matters here, and the
  // first bad path ends the check.
  for (const auto& item : items) VESK_TRY(workspace::server_rel_path(path_of(item)));
  return {};
}

// Adds one batch answer to the lookup: every manifest keyed by its 32-byte
// hash (a later duplicate wins) with its full chunk list; one that does not
// hash to its key is refused.
CoreResult<void> add_batch_answer(std::vector<wire::FileManifest> manifests, materialize::ManifestLookup& lookup) {
  auto keyed = VESK_TRY(wire::manifests_by_hash(std::move(manifests)));
  for (auto& [hash, manifest] : keyed) {
    // The key goes in along with the manifest, so that the content can be checked against the hash
    // it was sent under.
    auto read = VESK_TRY(vesk_cdc::wire_manifest::from_wire(manifest, hash));
    // Manifests stored before a failing one stay in the lookup, which does no harm as the sync
    // ends with that error.
    lookup.insert_or_assign(hash, std::move(read));
  }
  return {};
}

// The chunks each pending file with a known manifest lacks, in file order
// (repeats kept), one request per file that lacks any.
std::vector<ChunkFetchFile> chunk_requests(const std::vector<materialize::PendingFile>& pending,
                                           const materialize::ManifestLookup& lookup,
                                           const vesk_cas::store::CasStore& store, std::uint64_t revision,
                                           ChunkCounts& counts) {
  std::vector<ChunkFetchFile> requests;
  for (const materialize::PendingFile& file : pending) {
    const auto found = lookup.find(file.manifest_hash);
    // Without a manifest the chunk list is unknown, so there is nothing to ask for.
    if (found == lookup.end()) continue;
    std::vector<Blake3Hash> lacking;
    for (const auto& chunk : found->second.chunks) {
      // For a file with chunks A, B, A of which the store holds only B, present grows by 1,
      // missing by 2, and the request lists A twice.
      if (store.contains(chunk.chunk_hash)) {
        ++counts.present;
      } else {
        ++counts.missing;
        lacking.push_back(chunk.chunk_hash);
      }
    }
    if (!lacking.empty()) requests.push_back({revision, file.repo_path, file.manifest_hash, std::move(lacking)});
  }
  return requests;
}

// The manifests, then the chunks the files lack, then the files themselves;
// recording the manifests is the caller's.
// The snapshot calls the chunk fetch even with no request (it may still
// have peers' work to finish); the delta only when something is missing.
runtime::Task<CoreResult<StatRows>> write_pending_content(runtime::Runtime& runtime, transport::ServerClient client,
                                                          vesk_cas::store::CasStore& store,
                                                          const std::filesystem::path& root,
                                                          const std::string& workspace_id,
                                                          const std::vector<materialize::PendingFile>& pending,
                                                          materialize::ManifestLookup& lookup, std::uint64_t revision,
                                                          bool fetch_without_requests, ChunkCounts& counts,
                                                          tree_entries::LocalFileGuard* guard = nullptr) {
  rpc::RepoServiceClient repo = client.services().repo;
  // The batches are worked out once, from the lookup as it was seeded; what the loop adds to the
  // lookup does not change them.
  for (const std::vector<Blake3Hash>& batch : tree_entries::missing_manifest_batches(pending, lookup)) {
    wire::GetFileManifestsBatchRequest request;
    request.manifest_hashes.reserve(batch.size());
    for (const Blake3Hash& hash : batch) request.manifest_hashes.push_back(vesk_core::pb::Bytes::of(hash));
    request.option_flag = true;
    auto answer = co_await repo.get_file_manifests_batch(request);
    if (!answer) co_return fail(transport::classify_server_error(std::move(answer.error())));
    for (wire::FileManifest& manifest : answer->message.manifests) {
      // A manifest that already lists its chunks, or names no leaves, goes on as it came.
      if (!names_leaves_only(manifest)) continue;
      // A name for error messages: the first pending path that uses this manifest, else the hash
      // in hex. It stays empty when the hash cannot be read.
      std::string file;
      if (const auto hash = manifest.manifest_hash.to_hash(); hash) {
        const auto user = std::find_if(pending.begin(), pending.end(),
                                       [&](const materialize::PendingFile& p) { return p.manifest_hash == *hash; });
        file = user != pending.end() ? user->rel_path : hash->to_hex();
      }
      auto whole = co_await complete_server_manifest(client, std::move(manifest), std::move(file));
      if (!whole) co_return fail(std::move(whole).error());
      // Puts the completed manifest back into its place in the answer, whose old value was moved
      // into the call above.
      manifest = std::move(*whole);
    }
    // Runs only after each two-level manifest of the batch is complete, because chunk_requests
    // takes the chunk lists from the lookup.
    if (auto added = add_batch_answer(std::move(answer->message.manifests), lookup); !added)
      co_return fail(std::move(added).error());
  }

  // Needs all batches to be in the lookup: a manifest added later would not have its chunks
  // requested.
  std::vector<ChunkFetchFile> requests = chunk_requests(pending, lookup, store, revision, counts);
  if (fetch_without_requests || !requests.empty()) {
    auto fetched = co_await fetch_chunks(runtime, client, store, std::move(requests), p2p::load_p2p_config(),
                                         workspace_id);
    if (!fetched) co_return fail(std::move(fetched).error());
  }
  // The chunks must be in the store by now, since the files are put together from it. Without a
  // guard, which is how the delta calls this, existing files are replaced without being moved
  // aside.
  co_return tree_entries::write_pending_rows(root, store, pending, lookup, guard);
}

}  // namespace

// Collects the manifests the state already holds, keyed by their own hash instead of by path. Two
// paths with the same content share one element.
materialize::ManifestLookup seed_manifest_lookup(const workspace::WorkspaceState& state) {
  materialize::ManifestLookup lookup;
  for (const auto& [rel, manifest] : state.manifests) {
    const auto* flat = manifest.flat();
    // A manifest without a flat form has no chunk list to copy here. It is left out, and
    // missing_manifest_batches asks the server for it if a pending file needs it.
    if (flat == nullptr) continue;
    lookup.insert_or_assign(manifest.hash(), vesk_cdc::wire_manifest::WireManifest{manifest, flat->chunks});
  }
  return lookup;
}


namespace {

// The snapshot's whole stream, every path checked; then the state's base
// revision and, when the branch head is that revision, its root id.
runtime::Task<CoreResult<std::vector<wire::NodeEntry>>> stream_snapshot_entries(
    rpc::RepoServiceClient repo, workspace::WorkspaceState& state, std::optional<std::uint64_t> revision) {
  wire::StreamTreeSnapshotRequest request;
  // May be empty; the revision actually served is then taken from the messages of the stream.
  request.rev = revision;
  request.path = "/";
  request.sparse_prefixes = state.sparse_prefixes;
  auto stream = co_await repo.stream_tree_snapshot(request);
  if (!stream) co_return fail(transport::classify_server_error(std::move(stream.error())));
  // Stands only if the stream sends no message at all; otherwise the last message decides.
  std::uint64_t snapshot_rev = revision.value_or(0);
  std::vector<wire::NodeEntry> entries;
  for (;;) {
    auto message = co_await stream->message();
    if (!message) co_return fail(transport::classify_server_error(std::move(message.error())));
    // A message that is present but empty marks the end of the stream, in contrast to the error
    // handled above.
    if (!*message) break;
    snapshot_rev = (*message)->rev;
    // Collected in full before use: the path check below has to see the last entry before the
    // first one is applied.
    std::move((*message)->entries.begin(), (*message)->entries.end(), std::back_inserter(entries));
  }
  if (auto checked = check_server_paths(entries, [](const wire::NodeEntry& e) -> const std::string& { return e.path; });
      !checked)
    co_return fail(std::move(checked).error());
  // Set before any content is written, because write_snapshot_content names this revision in its
  // chunk requests.
  state.base_rev = snapshot_rev;

  wire::GetHeadRequest head_request;
  head_request.path = "/";
  head_request.branch = std::string(state.branch_name());
  // Only an extra lookup, so a failed call does not fail the sync.
  if (auto head = co_await repo.get_head(head_request); head) {
    // The head's root id describes the head revision alone. With a snapshot of revision 40 and the
    // head at 42, the id would belong to another tree, so the stored one is cleared.
    if (head->message.head_rev != snapshot_rev) {
      state.base_root_node_rev_id.reset();
    } else if (auto root_id = wire::hash_if_valid(head->message.root_node_rev_id)) {
      state.base_root_node_rev_id = *root_id;
    }
  }
  co_return entries;
}

// After the last entry: the placeholders, then (when any file has content)
// its manifests, chunks and bytes and the one stat-cache save. The map form
// records the manifests into `record_into` once the files are written.
runtime::Task<CoreResult<void>> write_snapshot_content(runtime::Runtime& runtime, transport::ServerClient client,
                                                       vesk_cas::store::CasStore& store,
                                                       const workspace::WorkspaceStore& workspace,
                                                       const workspace::WorkspaceState& state,
                                                       const tree_entries::ConvertedEntries& converted,
                                                       materialize::ManifestLookup& lookup,
                                                       workspace::WorkspaceState* record_into,
                                                       tree_entries::LocalFileGuard* guard) {
  const std::filesystem::path& root = workspace.root;
  // Placeholders need nothing from the server, so they are made before the network work starts.
  if (auto made = tree_entries::write_placeholders(root, converted.placeholders, guard); !made)
    co_return fail(std::move(made).error());
  // Folders, links and empty files are already on disk at this point, so a snapshot without
  // content files is done here.
  if (converted.pending.empty()) co_return CoreResult<void>{};
  ChunkCounts counts;
  auto rows = co_await write_pending_content(runtime, client, store, root, state.workspace_id, converted.pending,
                                             lookup, state.base_rev, /*fetch_without_requests=*/true, counts, guard);
  if (!rows) co_return fail(std::move(rows).error());
  // The table form passes null here and takes the manifests from the lookup in fill_snapshot_table
  // instead.
  if (record_into != nullptr) tree_entries::record_pending_manifests(*record_into, converted.pending, lookup);
  // The empty list says that no path was deleted: a snapshot adds or replaces rows, while the
  // delta passes its deleted paths here.
  if (auto saved = workspace::save_stat_cache(workspace, *rows, {}); !saved) co_return fail(std::move(saved).error());
  co_return CoreResult<void>{};
}

// One applied entry of the stream, for the table's build once the files are
// written. The entry waits in its compact form, in one buffer for all, so
// the stream's own records can go before the files are written.
struct SnapshotTableItem {
  std::string rel;
  std::size_t at = 0;    // its compact bytes in the buffer
  std::size_t size = 0;
  std::optional<std::size_t> pending;  // index into the pending files
  bool empty_file = false;
};

// Appends one entry's compact record to the shared buffer and notes where it lies. Offsets are
// stored rather than pointers because the buffer moves when it grows.
CoreResult<void> keep_snapshot_entry(std::vector<SnapshotTableItem>& items, std::vector<std::uint8_t>& buffer,
                                     tree_entries::WrittenNode written, const wire::NodeEntry& entry) {
  // Read before encoding, which appends: with 120 bytes in the buffer and a record of 35, the item
  // gets at 120 and size 35.
  const std::size_t at = buffer.size();
  const std::size_t size = VESK_TRY(workspace::encode_record_bin(tree_entries::node_entry(written.rel, entry), buffer));
  items.push_back({std::move(written.rel), at, size, written.pending, written.empty_file});
  return {};
}

// Puts the applied entries into `tracked` as the map form leaves them in
// the state's maps: a later entry of a path replaces an earlier one, and the
// path's manifest is that of its last file written with content, else the
// empty one when an empty file was written there.
CoreResult<void> fill_snapshot_table(workspace::TrackedTable& tracked, std::span<const std::uint8_t> buffer,
                                     std::vector<SnapshotTableItem> items,
                                     const std::vector<materialize::PendingFile>& pending,
                                     const materialize::ManifestLookup& lookup) {
  // Brings items of the same path together. The sort has to be stable, so that within a path the
  // stream's order survives and the last item is the newest entry.
  std::ranges::stable_sort(items, {}, &SnapshotTableItem::rel);
  // Decided once, before the loop. An empty table is built in one go from the sorted paths; a
  // filled one is updated row by row.
  const bool building = tracked.empty();
  workspace::TrackedTable::Builder builder;
  std::vector<std::uint8_t> bytes;
  for (std::size_t at = 0; at < items.size();) {
    // Items from `at` up to, but not including, `end` share one path.
    std::size_t end = at + 1;
    while (end < items.size() && items[end].rel == items[at].rel) ++end;
    const SnapshotTableItem& last = items[end - 1];
    const vesk_core::records::FileManifest* manifest = nullptr;
    bool empty_file = false;
    // The whole group is scanned, not just its last item, since the manifest may come from an
    // earlier one. If a path is sent first as a file with content and then as a folder, the entry
    // is the folder's and the manifest still the file's.
    for (std::size_t i = at; i < end; ++i) {
      empty_file = empty_file || items[i].empty_file;
      if (!items[i].pending) continue;
      if (const auto found = lookup.find(pending[*items[i].pending].manifest_hash); found != lookup.end())
        manifest = &found->second.manifest;
    }
    // Declared at the level of the loop body because `manifest` may point to it until the end of
    // the round.
    const vesk_core::records::FileManifest empty = empty_file && manifest == nullptr
                                                       ? tree_entries::empty_file_manifest()
                                                       : vesk_core::records::FileManifest{};
    // Content beats emptiness whatever their order, as in the map form, where the empty manifest
    // is stored while entries are applied and the others only after the files are written.
    if (manifest == nullptr && empty_file) manifest = &empty;
    auto decoded = vesk_core::codec::decode_compact<workspace::WorkspaceEntrySnapshot>(buffer.subspan(last.at, last.size));
    if (!decoded) return fail(CoreError::serialization(fmt::format("Entry {} could not be read back", last.rel)));
    if (building) {
      // The buffer is reused from path to path, so it must be cleared even when this path has no
      // manifest; otherwise the row would get its predecessor's.
      bytes.clear();
      if (manifest != nullptr) (void)workspace::encode_record_bin(*manifest, bytes);
      builder.add(last.rel, &decoded->value, bytes);
    } else {
      // Only paths named by the stream are touched; other rows of an existing table stay as they
      // are.
      tracked.put_entry(last.rel, std::move(decoded->value));
      if (manifest != nullptr) tracked.put_manifest(last.rel, *manifest);
    }
    at = end;
  }
  // The finished table replaces the empty one only now, so an entry that fails to decode leaves
  // `tracked` empty rather than half filled.
  if (building) tracked = std::move(builder).finish();
  return {};
}

}  // namespace

// The table's counterpart of the seeding above, with the same rule for manifests that are not
// flat. Rows that hold only an entry are passed over.
materialize::ManifestLookup seed_manifest_lookup(const workspace::TrackedTable& tracked) {
  materialize::ManifestLookup lookup;
  tracked.for_each([&](const workspace::TrackedTable::View& v) {
    if (!v.has_manifest()) return;
    // Held in a local because `flat` points into it and must stay valid until the insert below has
    // copied the chunks.
    const vesk_core::records::FileManifest manifest = v.manifest();
    const auto* flat = manifest.flat();
    if (flat == nullptr) return;
    lookup.insert_or_assign(manifest.hash(), vesk_cdc::wire_manifest::WireManifest{manifest, flat->chunks});
  });
  return lookup;
}

// Snapshot into the state's maps. The result is the number of entries applied, counting folders,
// links and placeholders as well as files, but not the root or entries of unknown kind. The guard
// may be null, in which case existing files are replaced without being moved aside.
runtime::Task<CoreResult<std::uint64_t>> sync_snapshot(runtime::Runtime& runtime, transport::ServerClient client,
                                                       vesk_cas::store::CasStore& store,
                                                       const workspace::WorkspaceStore& workspace,
                                                       workspace::WorkspaceState& state,
                                                       std::optional<std::uint64_t> revision,
                                                       tree_entries::LocalFileGuard* guard) {
  auto entries = co_await stream_snapshot_entries(client.services().repo, state, revision);
  if (!entries) co_return fail(std::move(entries).error());

  // Seeded before the entries are applied, because an entry for an empty file replaces the
  // manifest its path had, and that one may still serve another file.
  materialize::ManifestLookup lookup = seed_manifest_lookup(state);
  const std::filesystem::path& root = workspace.root;
  tree_entries::ConvertedEntries converted;
  for (const wire::NodeEntry& entry : *entries) {
    // An error stops at this entry. The base revision and the earlier entries are already in the
    // state, so it no longer describes the old revision.
    if (auto applied = tree_entries::apply_node_entry(root, store, state, entry, converted, guard); !applied)
      co_return fail(std::move(applied).error());
  }
  // Passing the state a second time, as the place to record into, is what puts the manifests of
  // the written files into its maps.
  auto written = co_await write_snapshot_content(runtime, std::move(client), store, workspace, state, converted, lookup,
                                                 &state, guard);
  if (!written) co_return fail(std::move(written).error());
  co_return converted.applied;
}

// Snapshot into a compact table. It takes the same steps as the map form, but the tracked entries
// wait encoded in `buffer` and the table changes only after the files are written. A failure up to
// that point leaves the table as it was, though not the state or the disk.
runtime::Task<CoreResult<std::uint64_t>> sync_snapshot(runtime::Runtime& runtime, transport::ServerClient client,
                                                       vesk_cas::store::CasStore& store,
                                                       const workspace::WorkspaceStore& workspace,
                                                       workspace::WorkspaceState& state,
                                                       workspace::TrackedTable& tracked,
                                                       std::optional<std::uint64_t> revision,
                                                       tree_entries::LocalFileGuard* guard) {
  auto entries = co_await stream_snapshot_entries(client.services().repo, state, revision);
  if (!entries) co_return fail(std::move(entries).error());

  materialize::ManifestLookup lookup = seed_manifest_lookup(tracked);
  const std::filesystem::path& root = workspace.root;
  tree_entries::ConvertedEntries converted;
  std::vector<SnapshotTableItem> items;
  std::vector<std::uint8_t> buffer;
  for (const wire::NodeEntry& entry : *entries) {
    auto written = tree_entries::write_node_entry(root, store, entry, converted, guard);
    if (!written) co_return fail(std::move(written).error());
    // Skipped entries leave no item behind, so the table gets no row without a path.
    if (written->rel.empty()) continue;
    // Has to come before the next step, which moves `written` and its path away.
    tree_entries::record_lock_policy(state, written->rel, written->policy);
    if (auto kept = keep_snapshot_entry(items, buffer, std::move(*written), entry); !kept)
      co_return fail(std::move(kept).error());
  }
  *entries = {};
  auto written = co_await write_snapshot_content(runtime, std::move(client), store, workspace, state, converted, lookup,
                                                 nullptr, guard);
  if (!written) co_return fail(std::move(written).error());
  // The lookup was filled by the content step, so only now can each pending file's manifest be
  // found in it. `converted.pending` must still be the same list, as the items hold indexes into
  // it.
  if (auto filled = fill_snapshot_table(tracked, buffer, std::move(items), converted.pending, lookup); !filled)
    co_return fail(std::move(filled).error());
  co_return converted.applied;
}

namespace {

// An added or modified item waiting for the deletions to finish. `item` points into the list of
// stream items held by apply_delta, which must not change while the work list is in use.
struct DeltaWork {
  std::string rel;
  wire::DeltaAction action = wire::DeltaAction::Ignore;
  const wire::TreeDeltaItem* item = nullptr;
};

// Where the delta finds and keeps the tracked entries and manifests: the
// state's maps, or a compact table. Both run the same delta below.
struct MapTracked {
  // A reference, so copies of this small adapter made when it is passed by value all change the
  // same state.
  workspace::WorkspaceState& state;

  // The path's entry, which leaves with its manifest.
  std::optional<workspace::WorkspaceEntrySnapshot> take(const std::string& rel) {
    std::optional<workspace::WorkspaceEntrySnapshot> old;
    // extract lifts the entry out without copying it, and yields an empty handle when the path is
    // not tracked.
    if (auto node = state.entries.extract(rel)) old = std::move(node.mapped());
    state.manifests.erase(rel);
    return old;
  }
  // Returns a copy, so the caller's old entry stays intact when put_entry replaces the one in the
  // map.
  std::optional<workspace::WorkspaceEntrySnapshot> entry(const std::string& rel) const {
    if (const auto found = state.entries.find(rel); found != state.entries.end()) return found->second;
    return std::nullopt;
  }
  void put_entry(const std::string& rel, workspace::WorkspaceEntrySnapshot entry) {
    state.entries.insert_or_assign(rel, std::move(entry));
  }
  void put_manifest(const std::string& rel, const vesk_core::records::FileManifest& manifest) {
    state.manifests.insert_or_assign(rel, manifest);
  }
  // The map finds exact spellings only, so this walks the entries one by one; it is called once
  // per deleted folder.
  bool tracks_in_any_case(const std::string& rel) const {
    return std::ranges::any_of(state.entries,
                               [&](const auto& e) { return oslayer::text::eq_ignore_ascii_case(e.first, rel); });
  }
  materialize::ManifestLookup manifest_lookup() const { return seed_manifest_lookup(state); }
};

struct TableTracked {
  workspace::TrackedTable& tracked;

  std::optional<workspace::WorkspaceEntrySnapshot> take(const std::string& rel) {
    // The entry is read before the erase, since the caller needs its kind to tell a folder from a
    // file.
    std::optional<workspace::WorkspaceEntrySnapshot> old = tracked.entry(rel);
    tracked.erase(rel);
    return old;
  }
  std::optional<workspace::WorkspaceEntrySnapshot> entry(const std::string& rel) const { return tracked.entry(rel); }
  void put_entry(const std::string& rel, workspace::WorkspaceEntrySnapshot entry) {
    tracked.put_entry(rel, std::move(entry));
  }
  void put_manifest(const std::string& rel, const vesk_core::records::FileManifest& manifest) {
    tracked.put_manifest(rel, manifest);
  }
  bool tracks_in_any_case(const std::string& rel) const {
    bool found = false;
    tracked.for_each([&](const workspace::TrackedTable::View& v) {
      // The walk has to end at the first match: each further row would overwrite `found`. Rows
      // without an entry, holding just a manifest, do not count as tracked.
      found = v.has_entry() && oslayer::text::eq_ignore_ascii_case(v.path(), rel);
      return !found;
    });
    return found;
  }
  materialize::ManifestLookup manifest_lookup() const { return seed_manifest_lookup(tracked); }
};

// Compares the exact spelling of the workspace-relative path, without folding case.
bool is_kept(const std::set<std::string>& keep_paths, const std::string& rel) { return keep_paths.contains(rel); }

// Removes the local file or link of a deleted path. Only a file or link the
// state tracked, or a plain file, goes; a link is removed itself, never what
// it points at. Failures leave the file (it becomes untracked).
CoreResult<void> remove_deleted_file(const std::filesystem::path& root, const std::string& rel, bool tracked) {
  const std::filesystem::path local =
      VESK_TRY(workspace::server_path_target(root, rel, workspace::LastName::Replaced));
  // Links are not followed, so a link is judged as a link whatever it points at.
  auto st = oslayer::file::status(local, /*follow_links=*/false);
  if (!st) return {};
  // The read-only flag is cleared first because Windows refuses to delete a read-only file.
  // Untracked links and folders match neither branch and stay.
  if (st->is_regular()) {
    (void)workspace::set_file_readonly(local, false);
    (void)oslayer::file::remove_file(local);
  } else if (st->is_symlink() && tracked) {
    (void)oslayer::file::remove_file(local);
  }
  return {};
}

// The deletions pass: every Deleted item leaves the state and (unless kept)
// the disk; folders are only listed, for removal after the additions.
template <class Tracked>
CoreResult<std::vector<DeltaWork>> apply_deletions(const std::filesystem::path& root, workspace::WorkspaceState& state,
                                                   Tracked& tracked, const std::vector<wire::TreeDeltaItem>& items,
                                                   const std::set<std::string>& keep_paths, TreeDeltaReport& report,
                                                   std::vector<std::string>& deleted_dirs) {
  // Keeps the additions and modifications in stream order for the second pass.
  std::vector<DeltaWork> work;
  for (const wire::TreeDeltaItem& item : items) {
    const std::string rel = VESK_TRY(workspace::server_rel_path(item.path));
    if (rel.empty()) continue;
    const wire::DeltaAction action = wire::delta_item_action(item);
    if (action == wire::DeltaAction::Ignore) continue;
    // Put off until all deletions are done, so a deletion cannot remove something just written.
    // When a file a goes and a/b arrives, a is out of the way before the folder is made, whichever
    // item came first in the stream.
    if (action != wire::DeltaAction::Delete) {
      work.push_back({rel, action, &item});
      continue;
    }
    // Counted before the keep check: a kept path is reported as deleted and leaves the tracked
    // entries too, and only its local copy survives.
    ++report.deleted;
    report.deleted_paths.push_back(rel);
    const std::optional<workspace::WorkspaceEntrySnapshot> old = tracked.take(rel);
    state.lock_policies.erase(rel);
    if (is_kept(keep_paths, rel)) continue;
    // A folder cannot go yet, since files in it may be deleted by later items. What the entry was
    // before decides this, as a deletion is handled without looking at the new revision's kind.
    if (old && std::holds_alternative<NodeKind::Directory>(old->kind.value)) {
      deleted_dirs.push_back(rel);
    } else {
      VESK_TRY(remove_deleted_file(root, rel, old.has_value()));
    }
  }
  return work;
}

// One added or modified item. Unchanged hydrated files keep their bytes and
// only get the read-only flag of their new policy; the entry keeps the old
// one's changelist, lock and pin.
template <class Tracked>
CoreResult<void> apply_delta_entry(const std::filesystem::path& root, vesk_cas::store::CasStore& store,
                                   workspace::WorkspaceState& state, Tracked& tracked, const DeltaWork& work,
                                   const std::set<std::string>& keep_paths,
                                   std::vector<materialize::PendingFile>& pending) {
  // Requires an item that carries an entry; deletions and ignored items were filtered out by
  // apply_deletions.
  const wire::NodeEntry& entry = *work.item->entry;
  const std::string& rel = work.rel;
  const wire::WireNodeKind wire_kind = wire::node_kind_from_wire(entry.kind);
  if (wire_kind == wire::WireNodeKind::Unknown) return {};
  const LockPolicy policy = wire::lock_policy_from_wire(entry.effective_lock_policy);
  const bool readonly = policy == LockPolicy::Required;
  // Read before put_entry below replaces it: both the unchanged test and the carried-over fields
  // need the previous entry.
  const std::optional<workspace::WorkspaceEntrySnapshot> old = tracked.entry(rel);
  workspace::WorkspaceEntrySnapshot snapshot = tree_entries::entry_snapshot(rel, entry);

  if (wire_kind == wire::WireNodeKind::File) {
    const Blake3Hash hash = VESK_TRY(wire::node_manifest_hash(entry));
    if (hash != Blake3Hash{} && !entry.evicted) {
      const auto* old_file = old ? std::get_if<NodeKind::File>(&old->kind.value) : nullptr;
      // Compares the new manifest hash with the tracked one, not with the bytes on disk. A path in
      // `keep_paths` does not count as unchanged even when its hash matches, and neither does a
      // dehydrated file, which has no full content locally.
      bool unchanged = old_file != nullptr && old_file->manifest_hash == hash && !old->is_dehydrated &&
                       !is_kept(keep_paths, rel);
      if (unchanged) {
        // A tracked file that has since vanished, or been replaced by something else, is queued
        // again. Beyond its type nothing is compared, so a local edit survives when the server's
        // manifest did not change.
        auto st = oslayer::file::status(workspace::workspace_abs_path(root, rel), /*follow_links=*/false);
        unchanged = st && st->is_regular();
      }
      if (unchanged) {
        const std::filesystem::path local = VESK_TRY(workspace::server_path_target(root, rel));
        (void)workspace::set_file_readonly(local, readonly);
      } else {
        // Only queued: the bytes are written after the removed folders are dealt with, together
        // with all other pending files.
        pending.push_back({rel, snapshot.repo_path, hash, readonly});
      }
    } else if (entry.logical_size == 0 && !entry.evicted) {
      VESK_TRY(tree_entries::write_empty_file_content(root, store, rel, readonly));
      tracked.put_manifest(rel, tree_entries::empty_file_manifest());
    }
    // The new hash is tracked at once, ahead of the content, so a failure in the later steps
    // leaves an entry whose file has not been written.
    snapshot.kind = NodeKind::File{hash, entry.logical_size, entry.executable, std::nullopt};
  } else {
    // Called without a guard: a folder in the way of a link is cleared by the function itself,
    // which sets the user's files in it aside.
    snapshot.kind = VESK_TRY(tree_entries::write_folder_or_link(root, rel, entry));
  }

  tree_entries::record_lock_policy(state, rel, policy);
  // These fields belong to the local workspace and are not filled from the server's entry, so a
  // new snapshot would lose them. The pin is the union of both: a file pinned locally stays pinned
  // when the server does not ask for it.
  if (old) {
    snapshot.changelist_id = old->changelist_id;
    snapshot.lock_token = old->lock_token;
    snapshot.lock_owner = old->lock_owner;
    snapshot.is_pinned = snapshot.is_pinned || old->is_pinned;
  }
  tracked.put_entry(rel, std::move(snapshot));
  return {};
}

// Whether one of the folders on the way to `rel` is now tracked as a link.
template <class Tracked>
bool below_tracked_link(const Tracked& tracked, const std::string& rel) {
  // Visits each proper parent from the top down and stops short of the path itself: for a/b/c it
  // looks up a, then a/b.
  for (std::size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
    const auto parent = tracked.entry(rel.substr(0, slash));
    if (parent && std::holds_alternative<NodeKind::Symlink>(parent->kind.value)) return true;
  }
  return false;
}

// Deleted folders, children first; one still tracked under any spelling, or
// still holding files, stays.
template <class Tracked>
CoreResult<void> remove_deleted_dirs(const std::filesystem::path& root, const Tracked& tracked,
                                     std::vector<std::string> dirs) {
  // A folder's path is always longer than its parent's, so sorting by falling length puts children
  // first: a/b/c, then a/b, then a. The other way round, a parent would still hold its children
  // and could not be removed as empty.
  std::ranges::stable_sort(dirs, std::greater<>(), [](const std::string& d) { return d.size(); });
  for (const std::string& rel : dirs) {
    // The case-blind test matters for a rename such as Docs to docs: on a file system that ignores
    // case both names mean one folder, and removing the old spelling would take the new one away.
    if (tracked.tracks_in_any_case(rel)) continue;
    auto local = workspace::server_path_target(root, rel);
    if (!local) {
      // A link the revision put on the way (where a parent folder was) has
      // taken the folder with it: nothing is left to remove. Any other link
      // on the way is refused, as for a deleted file.
      if (below_tracked_link(tracked, rel)) continue;
      return fail(std::move(local).error());
    }
    auto st = oslayer::file::status(*local, /*follow_links=*/false);
    // A folder that still has content is not removed, and that failure is ignored, which is how
    // untracked files in a deleted folder survive.
    if (st && st->is_directory()) (void)oslayer::dirs::remove_empty_dir(*local);
  }
  return {};
}

// The delta itself, written once for both kinds of storage. `tracked` is a thin adapter taken by
// value, while the runtime, store, workspace, state and keep list are references that must outlive
// the task. The order is fixed: read and check the stream, seed the lookup, delete, add, remove
// folders, then write content and save the rows.
template <class Tracked>
runtime::Task<CoreResult<TreeDeltaReport>> apply_delta(runtime::Runtime& runtime, transport::ServerClient client,
                                                       vesk_cas::store::CasStore& store,
                                                       const workspace::WorkspaceStore& workspace,
                                                       workspace::WorkspaceState& state, Tracked tracked,
                                                       std::uint64_t from_rev, std::optional<std::uint64_t> to_rev,
                                                       std::string branch_path,
                                                       const std::set<std::string>& keep_paths) {
  rpc::RepoServiceClient repo = client.services().repo;
  wire::StreamTreeDeltaRequest request;
  request.from_rev = from_rev;
  request.to_rev = to_rev;
  request.branch = std::move(branch_path);
  request.sparse_prefixes = state.sparse_prefixes;
  auto stream = co_await repo.stream_tree_delta(request);
  if (!stream) co_return fail(transport::classify_server_error(std::move(stream.error())));

  TreeDeltaReport report;
  report.from_rev = from_rev;
  // Used when the stream brings no message, for example because nothing changed; without a
  // requested target the revision then stays at `from_rev`.
  report.to_rev = to_rev.value_or(from_rev);
  std::optional<Blake3Hash> root_id;
  std::vector<wire::TreeDeltaItem> items;
  for (;;) {
    auto message = co_await stream->message();
    if (!message) co_return fail(transport::classify_server_error(std::move(message.error())));
    if (!*message) break;
    report.to_rev = (*message)->to_rev;
    // The last valid id wins; a message without one does not clear an id seen earlier.
    if (auto id = wire::hash_if_valid((*message)->to_root_node_rev_id)) root_id = *id;
    std::move((*message)->items.begin(), (*message)->items.end(), std::back_inserter(items));
  }
  if (auto checked = check_server_paths(items, [](const wire::TreeDeltaItem& i) -> const std::string& { return i.path; });
      !checked)
    co_return fail(std::move(checked).error());
  state.base_rev = report.to_rev;
  // Unlike the snapshot, this always overwrites: if no message brought a valid id the stored one
  // is cleared, as it would belong to the old revision.
  state.base_root_node_rev_id = root_id;

  // Must come before the deletions, which drop the manifests of deleted paths. A file moved from a
  // to b arrives as a deletion and an addition with the same hash, and seeded here its manifest
  // needs no new request.
  materialize::ManifestLookup lookup = tracked.manifest_lookup();
  const std::filesystem::path& root = workspace.root;
  std::vector<std::string> deleted_dirs;
  // `items` stays in place from here on, because the returned work points into it.
  auto work = apply_deletions(root, state, tracked, items, keep_paths, report, deleted_dirs);
  if (!work) co_return fail(std::move(work).error());

  std::vector<materialize::PendingFile> pending;
  for (const DeltaWork& w : *work) {
    // The conditional yields the counter itself, so the increment lands in the report. What is not
    // an addition counts as modified, deletions and ignored items having been dropped before.
    ++(w.action == wire::DeltaAction::Add ? report.added : report.modified);
    report.touched_paths.push_back(w.rel);
    if (auto applied = apply_delta_entry(root, store, state, tracked, w, keep_paths, pending); !applied)
      co_return fail(std::move(applied).error());
  }
  // Runs after the additions so that a folder the new revision puts back is tracked again and is
  // left alone.
  if (auto removed = remove_deleted_dirs(root, tracked, std::move(deleted_dirs)); !removed)
    co_return fail(std::move(removed).error());

  // Stays empty when no file has content to write; the save below still has to run then, to drop
  // the rows of deleted paths.
  StatRows rows;
  if (!pending.empty()) {
    ChunkCounts counts;
    // Chunks are requested for the target revision, the one the pending files belong to. With
    // false here, a delta whose chunks are all in the store does not call the fetch.
    auto written = co_await write_pending_content(runtime, client, store, root, state.workspace_id, pending, lookup,
                                                  report.to_rev, /*fetch_without_requests=*/false, counts);
    if (!written) co_return fail(std::move(written).error());
    // A later file of the same path wins, as the lookup answers it.
    for (const materialize::PendingFile& file : pending) {
      if (const auto found = lookup.find(file.manifest_hash); found != lookup.end())
        tracked.put_manifest(file.rel_path, found->second.manifest);
    }
    rows = std::move(*written);
    // The counts stay at the report's defaults when nothing was pending, as no chunk was looked
    // at.
    report.chunks_missing = counts.missing;
    report.chunks_present = counts.present;
  }
  // Every deleted path loses its stat row, kept files included.
  if (auto saved = workspace::save_stat_cache(workspace, rows, report.deleted_paths); !saved)
    co_return fail(std::move(saved).error());
  // The report includes each path touched or deleted, whether or not its bytes on disk had to
  // change.
  co_return report;
}

}  // namespace

runtime::Task<CoreResult<TreeDeltaReport>> apply_tree_delta(runtime::Runtime& runtime, transport::ServerClient client,
                                                            vesk_cas::store::CasStore& store,
                                                            const workspace::WorkspaceStore& workspace,
                                                            workspace::WorkspaceState& state, std::uint64_t from_rev,
                                                            std::optional<std::uint64_t> to_rev,
                                                            std::string branch_path,
                                                            const std::set<std::string>& keep_paths) {
  // The adapter holds a reference to the same state that is passed beside it, so entries,
  // manifests, lock policies and the base revision all end up in one object.
  co_return co_await apply_delta(runtime, std::move(client), store, workspace, state, MapTracked{state}, from_rev,
                                 to_rev, std::move(branch_path), keep_paths);
}

runtime::Task<CoreResult<TreeDeltaReport>> apply_tree_delta(runtime::Runtime& runtime, transport::ServerClient client,
                                                            vesk_cas::store::CasStore& store,
                                                            const workspace::WorkspaceStore& workspace,
                                                            workspace::WorkspaceState& state,
                                                            workspace::TrackedTable& tracked, std::uint64_t from_rev,
                                                            std::optional<std::uint64_t> to_rev,
                                                            std::string branch_path,
                                                            const std::set<std::string>& keep_paths) {
  // Entries and manifests go to the table, while the base revision, root id and lock policies
  // still go to the state. The two belong together, and a caller that stores one has to store the
  // other.
  co_return co_await apply_delta(runtime, std::move(client), store, workspace, state, TableTracked{tracked}, from_rev,
                                 to_rev, std::move(branch_path), keep_paths);
}

}  // namespace vesk_client::sync::tree_sync
