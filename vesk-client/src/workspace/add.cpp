#include "vesk-client/workspace/add.hpp"

#include <map>
#include <optional>
#include <utility>

#include "oslayer/attributes.hpp"
#include "oslayer/dirs.hpp"
#include "oslayer/utf8.hpp"
#include "vesk-client/workspace/files.hpp"
#include "vesk-client/workspace/ignore.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-core/props.hpp"
#include "walk.hpp"

namespace vesk_client::workspace {

namespace fs = std::filesystem;
namespace attrs = oslayer::attributes;
using vesk_core::error::CoreError;
using vesk_core::fail;

namespace {

bool exists_any(const fs::path& p) {
  return attrs::get_attributes(p, false).has_value() || attrs::get_attributes(p, true).has_value();
}

bool has_component(const fs::path& p, std::string_view name) {
  for (const auto& c : p)
    if (c.native() == name) return true;
  return false;
}

fs::path resolve_given(const fs::path& root, const fs::path& given) {
  if (given.is_absolute()) return given;
  if (auto cwd = oslayer::dirs::current_dir()) {
    const fs::path joined = *cwd / given;
    if (local_to_repo_path(root, joined.native()) && exists_any(joined)) return joined;
  }
  return root / given;
}

// The workspace-relative path of the walk's start. A link is placed by its
// parent folder, so resolving the link never moves it elsewhere.
CoreResult<std::string> start_rel_path(const fs::path& root, const fs::path& start) {
  const fs::path p = start.lexically_normal();
  auto meta = attrs::get_attributes(p, false);
  if (meta && meta->symlink && p.has_parent_path() && p.has_filename()) {
    const std::string parent = VESK_TRY(local_to_repo_path(root, p.parent_path().native()));
    return detail::join_rel(parent, p.filename().native());
  }
  return local_to_repo_path(root, p.native());
}

WorkspaceEntrySnapshot new_entry(std::string rel, std::string repo_path, vesk_core::records::NodeKind kind) {
  WorkspaceEntrySnapshot e;
  e.rel_path = std::move(rel);
  e.repo_path = std::move(repo_path);
  e.node_id = 0;
  e.kind = std::move(kind);
  e.changelist_id = kDefaultChangelistId;
  e.scheduled_state = "added";
  return e;
}

vesk_core::records::NodeKind kind_of(const fs::path& path, const attrs::FileAttributes& meta) {
  if (meta.symlink) return vesk_core::records::NodeKind::Symlink{.target_utf8 = read_symlink_target(path).value_or("")};
  if (meta.directory) return vesk_core::records::NodeKind::Directory{};
  return vesk_core::records::NodeKind::File{.manifest_hash = {}, .logical_size = meta.size, .executable = false, .evicted_by_retention = std::nullopt};
}

bool is_folder_kind(const vesk_core::records::NodeKind& kind) {
  return std::holds_alternative<vesk_core::records::NodeKind::Directory>(kind.value);
}

// An ancestor of an added item needs an entry when it has none, or when a
// real folder now stands where a file or link was tracked. `tracked_kind`
// tells whether a path has an entry and whether that is a folder.
template <class KindOf>
std::vector<std::string> folders_needing_in(const fs::path& root, std::string_view rel, KindOf&& tracked_kind) {
  std::vector<std::string> out;
  const std::size_t slash = rel.rfind('/');
  if (slash == std::string_view::npos) return out;
  std::string prefix;
  std::size_t pos = 0;
  while (pos < slash) {
    std::size_t next = rel.find('/', pos);
    if (next > slash) next = slash;
    if (next > pos) {
      if (!prefix.empty()) prefix += '/';
      prefix.append(rel, pos, next - pos);
      const std::optional<bool> folder = tracked_kind(prefix);
      bool needed = !folder;
      if (folder && !*folder) {
        const auto meta = attrs::get_attributes(workspace_abs_path(root, prefix), false);
        needed = meta && meta->directory && !meta->symlink;
      }
      if (needed) out.push_back(prefix);
    }
    pos = next + 1;
  }
  return out;
}

std::optional<bool> map_entry_kind(const WorkspaceState& state, const std::string& path) {
  const auto it = state.entries.find(path);
  if (it == state.entries.end()) return std::nullopt;
  return is_folder_kind(it->second.kind);
}

std::optional<bool> table_entry_kind(const TrackedTable& tracked, const std::string& path) {
  const auto v = tracked.find(path);
  if (!v || !v->has_entry()) return std::nullopt;
  return v->is_folder();
}

// The entries an add works on, in either form of the state.
struct MapWork {
  WorkspaceState& state;
  std::optional<bool> kind_of(const std::string& path) const { return map_entry_kind(state, path); }
  void put(const std::string& path, WorkspaceEntrySnapshot entry) {
    state.entries.insert_or_assign(path, std::move(entry));
  }
  vesk_core::props::PropertyMap inherited(std::string_view rel) const { return inherited_properties(state, rel); }
};

// Changes the table in place, keeping what each path held first so that a
// failed add can put it back.
struct TableWork {
  TrackedTable& tracked;
  std::map<std::string, TrackedOverlaySlot> earlier;
  std::optional<bool> kind_of(const std::string& path) const { return table_entry_kind(tracked, path); }
  void put(const std::string& path, WorkspaceEntrySnapshot entry) {
    if (!earlier.contains(path)) earlier.emplace(path, TrackedOverlaySlot{tracked.entry(path), tracked.manifest(path)});
    tracked.put_entry(path, std::move(entry));
  }
  vesk_core::props::PropertyMap inherited(std::string_view rel) const { return inherited_properties(tracked, rel); }
  void roll_back() {
    for (auto& [path, was] : earlier) {
      tracked.erase(path);
      if (was.entry) tracked.put_entry(path, std::move(*was.entry));
      if (was.manifest) tracked.put_manifest(path, std::move(*was.manifest));
    }
    earlier.clear();
  }
};

// The walk and the new entries of every given path, into `work`.
template <class Work>
CoreResult<std::vector<std::string>> add_into(const fs::path& root, Work& work, std::span<const fs::path> paths,
                                              bool force) {
  const std::optional<IgnoreMatcher> matcher = force ? std::nullopt : build_ignore_matcher(root);
  std::vector<std::string> added;

  for (const fs::path& given : paths) {
    const fs::path resolved = resolve_given(root, given).lexically_normal();
    if (!exists_any(resolved)) return fail(CoreError::not_found(resolved.native()));

    // The kept items of this path, walked before any is added.
    std::vector<detail::WalkItem> kept;
    std::optional<CoreError> walk_error;
    detail::WalkItem start;
    start.full = resolved.native();
    start.name = resolved.filename().native();
    start.name_is_utf8 = oslayer::utf8::is_valid(start.name);
    const auto start_meta = attrs::get_attributes(resolved, false);
    start.is_symlink = start_meta && start_meta->symlink;
    start.is_dir = start_meta && start_meta->directory && !start_meta->symlink;
    auto start_rel = start_rel_path(root, resolved);
    // Outside the workspace: kept, so that the failure below names it.
    const bool rel_known = start_rel.has_value();
    start.rel = rel_known ? *start_rel : std::string();

    detail::walk_tree(
        std::move(start),
        [&](const detail::WalkItem& item) {
          const fs::path path(item.full);
          if (has_component(path, kMetadataDirName)) return detail::WalkAction::Skip;
          if (!force && has_component(path, ".git")) return detail::WalkAction::Skip;
          if (matcher && rel_known && !item.rel.empty() && matcher->matches(item.rel, item.name))
            return detail::WalkAction::Skip;
          kept.push_back(item);
          return detail::WalkAction::Enter;
        },
        [&](const fs::path& dir, const oslayer::IoError& error) {
          walk_error = vesk_core::error::io_error_with_context("read folder", dir.native(), error);
          return false;
        });
    if (walk_error) return fail(std::move(*walk_error));
    if (!rel_known) return fail(std::move(start_rel.error()));

    for (const detail::WalkItem& item : kept) {
      const std::string& rel = item.rel;
      if (rel.empty()) continue;
      // A tracked item of the same sort is not added again. A folder where a
      // file or link was tracked, or a file or link where a folder was, is
      // new content and replaces the entry.
      if (const auto folder = work.kind_of(rel); folder && *folder == item.is_dir) continue;

      for (std::string& prefix :
           folders_needing_in(root, rel, [&](const std::string& p) { return work.kind_of(p); })) {
        std::string repo = VESK_TRY(normalize_rel_path(prefix));
        work.put(prefix, new_entry(prefix, std::move(repo), vesk_core::records::NodeKind::Directory{}));
        added.push_back(std::move(prefix));
      }

      const vesk_core::props::PropertyMap inherited = work.inherited(rel);
      const std::string_view name = item.name_is_utf8 ? std::string_view(item.name) : std::string_view();
      if (!force && vesk_core::props::is_ignored_by_property(inherited, name, rel)) continue;

      const fs::path item_path(item.full);
      auto meta = attrs::get_attributes(item_path, false);
      if (!meta) return fail(CoreError::from_io(std::move(meta.error())));
      WorkspaceEntrySnapshot entry = new_entry(rel, VESK_TRY(normalize_rel_path(rel)), kind_of(item_path, *meta));
      for (auto& [prop, value] : vesk_core::props::apply_auto_props(inherited, name, rel))
        entry.properties.emplace(prop, std::vector<std::uint8_t>(value.begin(), value.end()));
      work.put(rel, std::move(entry));
      added.push_back(rel);
    }
  }
  return added;
}

}  // namespace

std::vector<std::string> folders_needing_entries(const fs::path& root, const WorkspaceState& state,
                                                 std::string_view rel) {
  return folders_needing_in(root, rel, [&](const std::string& p) { return map_entry_kind(state, p); });
}

std::vector<std::string> folders_needing_entries(const fs::path& root, const TrackedTable& tracked,
                                                 std::string_view rel) {
  return folders_needing_in(root, rel, [&](const std::string& p) { return table_entry_kind(tracked, p); });
}

CoreResult<std::vector<std::string>> add_files(const fs::path& root, WorkspaceState& state,
                                               std::span<const fs::path> paths, bool force,
                                               const AddFilesHooks& hooks) {
  WorkspaceState work = state;
  const WorkspaceSnapshot before = work.take_snapshot();
  MapWork into{work};
  std::vector<std::string> added = VESK_TRY(add_into(root, into, paths, force));
  if (hooks.save_state) VESK_TRY(hooks.save_state(work));
  state = std::move(work);
  const WorkspaceSnapshot after = state.take_snapshot();
  if (hooks.record_operation) VESK_TRY(hooks.record_operation(kAddCommandText, before, after));
  return added;
}

CoreResult<std::vector<std::string>> add_files(const fs::path& root, WorkspaceState& state, TrackedTable& tracked,
                                               std::span<const fs::path> paths, bool force,
                                               const TrackedAddHooks& hooks) {
  // Encoded now, failing (text that is not UTF-8) only where it is recorded.
  std::optional<CoreResult<EncodedSnapshot>> before;
  if (hooks.record_operation) before.emplace(encode_tracked_snapshot_record(state, tracked));
  TableWork into{tracked, {}};
  auto added = add_into(root, into, paths, force);
  if (!added) {
    into.roll_back();
    return added;
  }
  if (hooks.save_state) {
    if (auto saved = hooks.save_state(state, tracked); !saved) {
      into.roll_back();
      return std::unexpected(std::move(saved).error());
    }
  }
  if (hooks.record_operation) {
    if (!*before) return std::unexpected(before->error());
    const EncodedSnapshot after = VESK_TRY(encode_tracked_snapshot_record(state, tracked));
    VESK_TRY(hooks.record_operation(kAddCommandText, **before, after));
  }
  return added;
}

}  // namespace vesk_client::workspace
