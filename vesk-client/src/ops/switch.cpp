#include "vesk-client/ops/switch.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "oslayer/dirs.hpp"
#include "oslayer/file.hpp"
#include "oslayer/random.hpp"
#include "oslayer/text.hpp"
#include "vesk-cas/chunk_cache.hpp"
#include "vesk-client/ops/branch_util.hpp"
#include "vesk-client/ops/commit.hpp"
#include "vesk-client/ops/file_content.hpp"
#include "vesk-client/sync/tree_sync.hpp"
#include "vesk-client/transport/server_error.hpp"
#include "vesk-client/workspace/conflicts.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/file_hash.hpp"
#include "vesk-client/workspace/files.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-client/workspace/server_paths.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-client/workspace/tracked_record.hpp"
#include "vesk-core/fs_atomic.hpp"
#include "vesk-core/path.hpp"
#include "vesk-core/rpc/ref.hpp"
#include "vesk-core/rpc/ref_responses.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-core/rpc/repo_responses.hpp"
#include "vesk-oplog/backup.hpp"
#include "vesk-oplog/oplog.hpp"

namespace vesk_client::ops {

namespace {

namespace fs = std::filesystem;
using vesk_core::CoreResult;
using vesk_core::error::CoreError;
using vesk_core::hash::Blake3Hash;
using vesk_core::records::FileManifest;
using vesk_core::oplog_records::WorkspaceEntrySnapshot;
using Bytes = std::vector<std::uint8_t>;

// What one local edit carries across the switch.
struct AbsentContent {};
struct BinaryContent {
  std::optional<FileManifest> base_manifest;
  Blake3Hash local_hash;
  fs::path backup_path;
};
struct TextContent {
  Bytes local;
  std::optional<Bytes> base;
};
struct ParkedEdit {
  WorkspaceEntrySnapshot entry;  // the path's entry before the switch
  std::string path;
  std::variant<AbsentContent, BinaryContent, TextContent> content;
};

bool is_regular(const fs::path& p) {
  const auto st = oslayer::file::status(p, /*follow_links=*/false);
  return st && st->is_regular();
}

// A link at the last name is not read through: what the restore compares or
// merges comes from the workspace's own files only.
CoreResult<Bytes> read_whole(const fs::path& p) {
  auto file = oslayer::file::File::open(p, oslayer::file::OpenMode::ReadOnlyNoFollow);
  if (!file) return std::unexpected(vesk_core::error::io_error_with_context("open", p.string(), std::move(file).error()));
  auto bytes = file->read_to_end();
  if (!bytes) return std::unexpected(vesk_core::error::io_error_with_context("read", p.string(), std::move(bytes).error()));
  return std::move(*bytes);
}

void remove_working(const fs::path& p) {
  (void)workspace::set_file_readonly(p, false);
  (void)oslayer::file::remove_file(p);
}

CoreResult<void> write_local(const fs::path& working, const Bytes& local) {
  (void)workspace::set_file_readonly(working, false);
  return vesk_core::fs_atomic::write_file_atomic(working, std::span<const std::uint8_t>(local), false);
}

// Writes a held text edit back unless the working file already holds it.
void put_text_back(const fs::path& working, const Bytes& local) {
  if (auto now = read_whole(working); now && *now == local) return;
  (void)write_local(working, local);
}

bool is_zero(const Blake3Hash& h) {
  return std::ranges::all_of(h.bytes, [](std::uint8_t b) { return b == 0; });
}

// The working path of an edit, unless a link now stands on the way (the
// fetched tree may have put one there): nothing is then written, moved or
// removed through it.
std::optional<fs::path> checked_working(const fs::path& root, const std::string& rel) {
  auto target = workspace::server_path_target(root, rel, workspace::LastName::Replaced);
  if (!target) return std::nullopt;
  return std::move(*target);
}

// A text edit that cannot go back to its path is kept in the parking folder
// (which then stays); true when it was written there.
bool park_text(const fs::path& park_dir, const ParkedEdit& edit) {
  const auto* text = std::get_if<TextContent>(&edit.content);
  if (text == nullptr) return false;
  const fs::path kept = park_dir / (vesk_core::hash::blake3_digest(edit.path).to_hex() + ".text");
  return vesk_core::fs_atomic::write_file_atomic(kept, std::span<const std::uint8_t>(text->local), false).has_value();
}

// Puts every edit back where the user left it: parked binaries moved back,
// text edits written back where the fetched tree replaced them. An edit
// whose path now leads through a link stays parked; true when a text edit
// was kept that way.
bool unpark(const fs::path& root, const fs::path& park_dir, const std::vector<ParkedEdit>& edits) {
  bool kept_text = false;
  for (const auto& edit : edits) {
    const auto checked = checked_working(root, edit.path);
    if (!checked) {
      kept_text = park_text(park_dir, edit) || kept_text;
      continue;
    }
    const fs::path& working = *checked;
    if (const auto* binary = std::get_if<BinaryContent>(&edit.content)) {
      if (exists_entry(binary->backup_path)) (void)move_file(binary->backup_path, working);
    } else if (const auto* text = std::get_if<TextContent>(&edit.content)) {
      put_text_back(working, text->local);
    }
  }
  return kept_text;
}

// This run's parking folder goes only when no parked file is left in it:
// a file whose move back failed (or a text edit kept there) must not be
// lost with the folder.
void remove_parking(const fs::path& dir, const std::vector<ParkedEdit>& edits, bool kept_text = false) {
  const bool holds_parked = std::ranges::any_of(edits, [](const ParkedEdit& e) {
    const auto* binary = std::get_if<BinaryContent>(&e.content);
    return binary != nullptr && exists_entry(binary->backup_path);
  });
  if (!holds_parked && !kept_text) (void)oslayer::dirs::remove_all(dir);
}

// A parked name no other parked file of this run has: the full digest when
// the short name is taken, then a counter.
fs::path parked_path(const fs::path& dir, const std::string& rel, const SwitchHooks& hooks) {
  const Blake3Hash digest = vesk_core::hash::blake3_digest(rel);
  fs::path candidate = dir / (hooks.parked_name ? hooks.parked_name(rel) : digest.short_hex() + ".mine");
  if (!exists_entry(candidate)) return candidate;
  candidate = dir / (digest.to_hex() + ".mine");
  for (int n = 1; exists_entry(candidate); ++n) candidate = dir / fmt::format("{}-{}.mine", digest.to_hex(), n);
  return candidate;
}

// Everything the restore of one parked edit reads or changes.
struct Restore {
  const fs::path& root;
  workspace::TrackedTable& next;  // the new tree's entries and manifests
  vesk_cas::store::CasStore& cache;
  std::optional<std::uint64_t> base_rev;
  const fs::path& park_dir;
  bool kept_text = false;  // a text edit was left in the parking folder
};

void insert_old(Restore& r, const ParkedEdit& edit, std::optional<const char*> scheduled = std::nullopt) {
  WorkspaceEntrySnapshot entry = edit.entry;
  if (scheduled) entry.scheduled_state = *scheduled;
  r.next.put_entry(edit.path, std::move(entry));
}

void set_scheduled(Restore& r, const std::string& path, const char* scheduled) {
  if (auto entry = r.next.entry(path)) {
    entry->scheduled_state = scheduled;
    r.next.put_entry(path, std::move(*entry));
  }
}

Blake3Hash theirs_hash(Restore& r, const std::string& path, const fs::path& working) {
  if (const auto found = r.next.find(path); found && found->has_manifest()) {
    if (const Blake3Hash whole = found->manifest_whole_hash(); !is_zero(whole)) return whole;
  }
  auto hashed = workspace::hash_file_blake3(working);
  return hashed ? *hashed : Blake3Hash{};
}

// The new version beside the working file, the three sides in the conflict
// folder, the local version back in place.
CoreResult<void> binary_conflict_copy(Restore& r, const ParkedEdit& edit, const BinaryContent& binary,
                                      const fs::path& working, const std::optional<FileManifest>& base_manifest) {
  fs::path theirs = working;
  theirs += ".theirs";
  (void)copy_file_contents(working, theirs);
  (void)record_binary_conflict(r.root, edit.path, r.base_rev, r.cache, base_manifest, binary.backup_path, working);
  VESK_TRY(move_file(binary.backup_path, working));
  set_scheduled(r, edit.path, "conflicted");
  return {};
}

CoreResult<void> merge_text(Restore& r, const ParkedEdit& edit, const fs::path& working, const Bytes& base,
                            const Bytes& local) {
  Bytes remote;
  if (auto now = read_whole(working)) remote = std::move(*now);
  VESK_TRY(workspace::record_conflict(r.root, r.base_rev, r.next, edit.path, working, base, local, remote));
  return {};
}

CoreResult<void> restore_edit(Restore& r, const ParkedEdit& edit) {
  // Every disk change below goes to this path or a side file beside it, so a
  // link the new revision put on the way is refused before any of them.
  const fs::path working =
      VESK_TRY(workspace::server_path_target(r.root, edit.path, workspace::LastName::Replaced));
  const bool in_tree = r.next.contains_entry(edit.path);
  const std::string& scheduled = edit.entry.scheduled_state;
  const auto* binary = std::get_if<BinaryContent>(&edit.content);
  const auto* text = std::get_if<TextContent>(&edit.content);

  if (scheduled == "deleted") {
    if (in_tree) set_scheduled(r, edit.path, "deleted");
    else insert_old(r, edit);
    if (exists_entry(working)) remove_working(working);
    return {};
  }
  if (scheduled == "moved") {
    if (text) (void)write_local(working, text->local);
    if (binary) (void)move_file(binary->backup_path, working);
    WorkspaceEntrySnapshot entry = edit.entry;
    entry.repo_path = VESK_TRY(workspace::normalize_rel_path(edit.path));
    r.next.put_entry(edit.path, std::move(entry));
    return {};
  }
  if (!binary && !text) {
    insert_old(r, edit);
    return {};
  }
  if (scheduled == "added") {
    if (text) {
      if (!in_tree) {
        insert_old(r, edit);
        return {};
      }
      return merge_text(r, edit, working, {}, text->local);
    }
    if (in_tree && is_regular(working)) {
      if (theirs_hash(r, edit.path, working) == binary->local_hash) {
        (void)oslayer::file::remove_file(binary->backup_path);
        return {};
      }
      return binary_conflict_copy(r, edit, *binary, working, std::nullopt);
    }
    VESK_TRY(move_file(binary->backup_path, working));
    insert_old(r, edit);
    return {};
  }

  // "modified" and any other scheduled state.
  if (text) {
    if (in_tree && is_regular(working)) {
      if (is_binary_file(working)) {
        fs::path theirs = working;
        theirs += ".theirs";
        (void)copy_file_contents(working, theirs);
        VESK_TRY(write_local(working, text->local));
        set_scheduled(r, edit.path, "conflicted");
        return {};
      }
      return merge_text(r, edit, working, text->base.value_or(Bytes{}), text->local);
    }
    VESK_TRY(write_local(working, text->local));
    insert_old(r, edit, "conflicted");
    return {};
  }
  if (in_tree && is_regular(working)) {
    std::optional<Blake3Hash> base_hash;
    if (binary->base_manifest && !is_zero(binary->base_manifest->whole_file_blake3()))
      base_hash = binary->base_manifest->whole_file_blake3();
    const Blake3Hash theirs = theirs_hash(r, edit.path, working);
    if (theirs == binary->local_hash) {
      (void)oslayer::file::remove_file(binary->backup_path);
      return {};
    }
    if (base_hash && *base_hash == theirs) {
      VESK_TRY(move_file(binary->backup_path, working));
      set_scheduled(r, edit.path, "modified");
      return {};
    }
    return binary_conflict_copy(r, edit, *binary, working, binary->base_manifest);
  }
  VESK_TRY(move_file(binary->backup_path, working));
  if (in_tree) set_scheduled(r, edit.path, "modified");
  else insert_old(r, edit, "conflicted");
  return {};
}

// After a restore failed: the edit's local content goes back in place and
// the entry is marked for the user's attention, so the saved state describes
// the files on disk.
void recover_edit(Restore& r, const ParkedEdit& edit) {
  const auto checked = checked_working(r.root, edit.path);
  if (!checked) {
    // A link on the way: the binary stays parked, a text edit is parked
    // beside it, and the entry is marked.
    if (park_text(r.park_dir, edit)) r.kept_text = true;
    if (r.next.contains_entry(edit.path)) set_scheduled(r, edit.path, "conflicted");
    else insert_old(r, edit, "conflicted");
    return;
  }
  const fs::path& working = *checked;
  if (const auto* binary = std::get_if<BinaryContent>(&edit.content)) {
    if (exists_entry(binary->backup_path)) (void)move_file(binary->backup_path, working);
  } else if (const auto* text = std::get_if<TextContent>(&edit.content)) {
    put_text_back(working, text->local);
  } else {
    (void)restore_edit(r, edit);
    return;
  }
  if (r.next.contains_entry(edit.path)) set_scheduled(r, edit.path, "conflicted");
  else insert_old(r, edit, "conflicted");
}

// The base text of a locally modified file: from the local chunks when all
// are there, else from the server; none when it is too large or unknown.
runtime::Task<std::optional<Bytes>> base_text(transport::ServerClient client, vesk_cas::store::CasStore& cache,
                                              const WorkspaceEntrySnapshot& entry, const FileManifest* manifest,
                                              std::uint64_t base_rev) {
  if (entry.scheduled_state == "added") co_return std::nullopt;
  bool ask_server = false;
  if (const auto* flat = manifest ? manifest->flat() : nullptr) {
    if (flat->total_size > kMaxTextFileBytes) co_return std::nullopt;
    const bool all_local =
        std::ranges::all_of(flat->chunks, [&](const auto& c) { return cache.contains(c.chunk_hash); });
    if (all_local) {
      Bytes joined;
      for (const auto& c : flat->chunks) {
        if (auto chunk = cache.read_chunk(c.chunk_hash)) joined.insert(joined.end(), chunk->begin(), chunk->end());
      }
      co_return joined;
    }
    ask_server = true;
  } else if (const auto* file = std::get_if<vesk_core::records::NodeKind::File>(&entry.kind.value)) {
    ask_server = file->logical_size <= kMaxTextFileBytes;
  }
  if (!ask_server) co_return std::nullopt;
  std::string repo_path = workspace::repo_path_form(entry.repo_path);
  auto fetched = co_await fetch_file_content(std::move(client), std::move(repo_path), base_rev);
  if (!fetched) co_return std::nullopt;
  co_return std::move(*fetched);
}

}  // namespace

runtime::Task<CoreResult<SwitchResult>> switch_branch(runtime::Runtime& runtime, std::filesystem::path root,
                                                      std::optional<std::string> branch,
                                                      std::optional<std::uint64_t> revision,
                                                      transport::Transport& transport, SwitchHooks hooks) {
  using Fail = std::unexpected<CoreError>;
  // Open, scan, and keep the picture of the files the switch may overwrite.
  auto opened = workspace::open_workspace_store_shared(root);
  if (!opened) co_return Fail(std::move(opened).error());
  const workspace::WorkspaceStore& store = **opened;
  // The old entries and the new tree's stay compact.
  auto loaded_state = workspace::load_tracked_state(store, /*with_stat_cache=*/true);
  if (!loaded_state) co_return Fail(std::move(loaded_state).error());
  const workspace::WorkspaceState loaded = std::move(loaded_state->state);
  workspace::TrackedTable old_tracked = std::move(loaded_state->tracked);
  const std::uint64_t base_rev = loaded.base_rev;

  std::vector<std::string> changed;
  {
    auto scanned = workspace::scan_tracked_entries(root, old_tracked, loaded_state->stat_cache, std::nullopt,
                                                   workspace::unix_now_nanos());
    loaded_state->stat_cache = {};
    if (!scanned) co_return Fail(std::move(scanned).error());
    for (const auto& s : scanned->entries) changed.push_back(s.path);
  }
  const std::set<std::string> changed_set(changed.begin(), changed.end());

  auto cache_opened = vesk_cas::chunk_cache::open_chunk_cache();
  if (!cache_opened) co_return Fail(std::move(cache_opened).error());
  vesk_cas::store::CasStore& cache = **cache_opened;
  auto dirty = vesk_oplog::backup::backup_dirty_files(root, changed, cache);
  if (!dirty) co_return Fail(std::move(dirty).error());
  // Encoded now, from the table; a failure is the record's, at the end.
  const auto pre_snapshot = workspace::encode_tracked_snapshot_record(loaded, old_tracked, *dirty);
  *dirty = {};

  // The target name is checked before any file is touched or any server is asked.
  const std::string current(loaded.branch_name());
  std::string target = current;
  if (branch && !oslayer::text::trim_unicode_space(*branch).empty()) {
    auto normalized = vesk_core::path::normalize_ref_name(*branch);
    if (!normalized) co_return Fail(std::move(normalized).error());
    target = std::move(*normalized);
  }
  const std::string description =
      branch ? fmt::format("vesk switch {} -> {}", vesk_oplog::oplog::command_argument(current),
                           vesk_oplog::oplog::command_argument(target))
             : kUpdateCommand;

  auto client = co_await transport::connect_for_workspace(loaded, transport);
  if (!client) co_return Fail(std::move(client).error());

  // Park the local edits. From here on every failure puts them back.
  const fs::path park_dir = root / workspace::kMetadataDirName / kTmpSyncDirName / oslayer::random::uuid_v4_simple();
  std::vector<ParkedEdit> edits;
  const auto abandon = [&](CoreError error) {
    const bool kept_text = unpark(root, park_dir, edits);
    remove_parking(park_dir, edits, kept_text);
    return Fail(std::move(error));
  };
  for (const std::string& path : changed) {
    auto old = old_tracked.entry(path);
    if (!old) continue;
    ParkedEdit edit{std::move(*old), path, AbsentContent{}};
    const fs::path working = workspace::workspace_abs_path(root, path);
    const auto manifest = old_tracked.manifest(path);
    if (edit.entry.scheduled_state == "deleted" || edit.entry.is_dehydrated || !is_regular(working)) {
      // Nothing to carry.
    } else if (is_binary_file(working)) {
      auto hash = workspace::hash_file_blake3(working);
      if (!hash) co_return abandon(std::move(hash).error());
      BinaryContent binary{std::nullopt, *hash, parked_path(park_dir, path, hooks)};
      binary.base_manifest = manifest;
      if (auto moved = move_file(working, binary.backup_path); !moved) co_return abandon(std::move(moved).error());
      edit.content = std::move(binary);
    } else {
      auto local = read_whole(working);
      if (!local) co_return abandon(std::move(local).error());
      auto base = co_await base_text(*client, cache, edit.entry, manifest ? &*manifest : nullptr, base_rev);
      edit.content = TextContent{std::move(*local), std::move(base)};
    }
    edits.push_back(std::move(edit));
  }

  // Resolve the target and read the access-rules fingerprint.
  rpc::RefServiceClient refs = client->services().refs;
  rpc::RepoServiceClient repo = client->services().repo;
  vesk_core::rpc::ResolveRefRequest resolve;
  resolve.ref_name = revision ? fmt::format("r{}", *revision) : target;
  auto resolved = co_await refs.resolve_ref(resolve);
  if (!resolved) co_return abandon(transport::classify_server_error(std::move(resolved.error())));
  const std::uint64_t target_rev = resolved->message.rev;
  const auto target_root = vesk_core::rpc::hash_if_valid(resolved->message.root_node_rev_id);

  vesk_core::rpc::GetHeadRequest head_request;
  head_request.path = "/";
  head_request.branch = target;
  std::optional<Blake3Hash> fingerprint;
  if (auto head = co_await repo.get_head(head_request); head)
    fingerprint = vesk_core::rpc::hash_if_valid(head->message.authz_fingerprint);

  // A delta only from a base revision the workspace provably has.
  bool use_delta = !dehydrated_entries_changed(store, old_tracked) && loaded.authz_fingerprint == fingerprint &&
                   base_rev != 0 && loaded.base_root_node_rev_id.has_value();
  if (use_delta) {
    std::optional<Blake3Hash> base_root;
    if (base_rev == target_rev) {
      base_root = target_root;
    } else {
      vesk_core::rpc::ResolveRefRequest base_request;
      base_request.ref_name = fmt::format("r{}", base_rev);
      if (auto base = co_await refs.resolve_ref(base_request); base)
        base_root = vesk_core::rpc::hash_if_valid(base->message.root_node_rev_id);
    }
    use_delta = base_root && *base_root == *loaded.base_root_node_rev_id;
  }

  workspace::WorkspaceState next = loaded;
  next.branch_path = target;
  workspace::TrackedTable next_tracked;
  std::uint64_t files_updated = 0;
  sync::tree_sync::TreeDeltaReport report;
  if (use_delta) {
    // The delta changes the old tree's table in place.
    next_tracked = std::exchange(old_tracked, {});
    auto applied = co_await sync::tree_sync::apply_tree_delta(runtime, *client, cache, store, next, next_tracked,
                                                               base_rev, target_rev, target, changed_set);
    if (!applied) co_return abandon(std::move(applied).error());
    report = std::move(*applied);
    files_updated = report.added + report.modified + report.deleted;
  } else {
    next.lock_policies.clear();
    if (fingerprint) next.authz_fingerprint = fingerprint;
    auto synced =
        co_await sync::tree_sync::sync_snapshot(runtime, *client, cache, store, next, next_tracked, target_rev);
    if (!synced) co_return abandon(std::move(synced).error());
    files_updated = *synced;

    // Carry the old entries' marks over; what left the tree goes.
    std::vector<std::string> old_folders;
    old_tracked.for_each([&](const workspace::TrackedTable::View& v) {
      if (!v.has_entry()) return;
      const std::string path(v.path());
      if (auto now = next_tracked.entry(path)) {
        const WorkspaceEntrySnapshot old = v.entry();
        const WorkspaceEntrySnapshot fetched = *now;
        if (old.is_pinned) now->is_pinned = true;
        if (old.changelist_id != workspace::kDefaultChangelistId &&
            now->changelist_id == workspace::kDefaultChangelistId)
          now->changelist_id = old.changelist_id;
        if (!now->lock_token && old.lock_token) {
          now->lock_token = old.lock_token;
          now->lock_owner = old.lock_owner;
        }
        if (*now != fetched) next_tracked.put_entry(path, std::move(*now));
        return;
      }
      if (changed_set.contains(path)) return;
      if (v.is_folder()) {
        old_folders.push_back(path);
        return;
      }
      // The new tree may have put a link on the way to an old path.
      const auto working = checked_working(root, path);
      if (working && exists_entry(*working)) remove_working(*working);
    });
    std::ranges::stable_sort(old_folders, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const auto& folder : old_folders) {
      const auto dir = checked_working(root, folder);
      if (!dir) continue;
      if (const auto st = oslayer::file::status(*dir, false); st && st->is_directory())
        (void)oslayer::dirs::remove_empty_dir(*dir);
    }
    old_tracked = {};
  }
  if (fingerprint) next.authz_fingerprint = fingerprint;

  // Put the edits back and compare them with the new versions. A failure
  // here still puts every later edit back and saves and records the switch,
  // so the database describes the files on disk and undo can reverse it.
  Restore restore{root, next_tracked, cache, base_rev, park_dir};
  std::vector<std::string> touched;
  std::optional<CoreError> restore_error;
  for (const auto& edit : edits) {
    touched.push_back(edit.path);
    if (restore_error) {
      recover_edit(restore, edit);
      continue;
    }
    CoreResult<void> done = hooks.before_restore ? hooks.before_restore(edit.path) : CoreResult<void>{};
    if (done) done = restore_edit(restore, edit);
    if (!done) {
      restore_error = std::move(done).error();
      recover_edit(restore, edit);
    }
  }

  remove_parking(park_dir, edits, restore.kept_text);
  if (use_delta) {
    std::vector<std::string> written = report.touched_paths;
    written.insert(written.end(), changed.begin(), changed.end());
    if (auto saved = workspace::save_state_delta(store, next, next_tracked, written, report.deleted_paths); !saved)
      co_return Fail(std::move(saved).error());
  } else if (auto saved = workspace::save_state(store, next, next_tracked); !saved) {
    co_return Fail(std::move(saved).error());
  }
  (void)workspace::save_stat_cache(store, {}, touched);
  std::vector<std::string> all_paths;
  all_paths.reserve(next_tracked.entry_count());
  next_tracked.for_each([&](const workspace::TrackedTable::View& v) {
    if (v.has_entry()) all_paths.emplace_back(v.path());
  });
  const std::uint64_t new_base = next.base_rev;
  if (auto recorded = workspace::record_after(*store.oplog, description, pre_snapshot, next, next_tracked); !recorded)
    co_return Fail(std::move(recorded).error());
  co_await notify_status_paths(root, std::move(all_paths));

  if (restore_error) co_return Fail(std::move(*restore_error));
  co_return SwitchResult{new_base, files_updated};
}

runtime::Task<CoreResult<SwitchResult>> sync_to_head(runtime::Runtime& runtime, std::filesystem::path root,
                                                     std::optional<std::uint64_t> revision,
                                                     transport::Transport& transport) {
  co_return co_await switch_branch(runtime, std::move(root), std::nullopt, revision, transport);
}

}  // namespace vesk_client::ops
