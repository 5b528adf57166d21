// The depot as the trees load it: the workspace's own listing first, then
// the listing of each folder as a row shows it or the user opens it (every
// folder for Expand All and while a search or type filter looks through
// the whole depot). Each listing is merged into depot_entries, its index
// and both trees; the trees then move the rows they keep and build only
// the new ones.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "oslayer/text.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/engineering/depot_logic.hpp"
#include "vesk-client-ui/ui/engineering/page_logic.hpp"
#include "vesk-client-ui/ui/repo_tasks.hpp"
#include "vesk-core/path.hpp"

namespace vesk_client_ui::app {

namespace app_depot_listing {

namespace tree = ui::depot_tree;

// Folders per listing task, and tasks at a time: a whole depot of many
// thousand folders arrives in a few hundred answers, a few merged a frame.
constexpr std::size_t kFoldersPerTask = 64;
constexpr std::size_t kFolderTasks = 4;

// Whether the tree path `path` lies strictly below `folder` ("" is the top).
bool below(std::string_view path, std::string_view folder) {
  if (folder.empty()) return !path.empty();
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// The index is keyed by each path's comparison key: a listing's "art/a.png"
// and a lock's "/art/a.png" find the same entry.
void erase_entry(ClientApp& app, const std::string& path) {
  const auto at = app.depot_index.find(vesk_core::path::repo_path_key(path));
  if (at == app.depot_index.end()) return;
  const std::size_t pos = at->second;
  app.depot_index.erase(at);
  if (pos >= app.depot_entries.size()) return;
  std::vector<commands::DepotRow>& entries = app.depot_entries.edit();
  if (pos + 1 != entries.size()) {
    entries[pos] = std::move(entries.back());
    app.depot_index.insert_or_assign(vesk_core::path::repo_path_key(entries[pos].path), pos);
  }
  entries.pop_back();
}

void put_entry(ClientApp& app, commands::DepotRow row) {
  std::string key = vesk_core::path::repo_path_key(row.path);
  if (const auto at = app.depot_index.find(key); at != app.depot_index.end() && at->second < app.depot_entries.size()) {
    app.depot_entries.edit()[at->second] = std::move(row);
    return;
  }
  app.depot_index.insert_or_assign(std::move(key), app.depot_entries.size());
  app.depot_entries.push_back(std::move(row));
}

// Trees that hold another listing than depot_entries take it whole.
void take_entries(ClientApp& app) {
  const ClientApp::DepotTreeSource all{app.depot_entries.revision(), false};
  if (app.depot_tree_source != all) {
    app.depot_tree.assign(tree::depot_entry_views(app.depot_entries));
    app.depot_tree_source = all;
  }
  if (!app.assets_changed_only && app.assets_tree_source != all) {
    app.assets_tree.assign(tree::depot_entry_views(app.depot_entries));
    // The folders still waiting for their listings wait in both.
    for (const std::string& folder : app.depot_tree.unlisted_folders(false)) app.assets_tree.mark_listed(folder, false);
    app.assets_tree_source = all;
  }
}

// The folder of the row opened or closed, the tree told; false for a row
// beyond the rows.
bool toggle(const std::vector<ListRow>& rows, std::size_t row, std::unordered_set<std::uint64_t>& expanded,
            tree::DepotTree& kept) {
  if (row >= rows.size()) return false;
  const std::uint64_t folder = rows[row].key;
  if (!expanded.erase(folder)) expanded.insert(folder);
  kept.note_toggled(folder);
  return true;
}

bool filters_on(const ClientApp& app) {
  return !oslayer::text::trim_unicode_space(app.depot_filter_input.buffer.text()).empty() ||
         tree::kind_word(app.depot_kind_filter).has_value() ||
         !oslayer::text::trim_unicode_space(app.assets_filter_input.buffer.text()).empty() ||
         tree::kind_word(app.assets_kind_filter).has_value();
}

}  // namespace app_depot_listing

using namespace app_depot_listing;

bool ClientApp::merge_depot_listing(std::string_view folder, std::vector<commands::DepotRow> rows) {
  const std::string_view at = tree::tree_path_of(folder);
  take_entries(*this);
  const std::vector<tree::DepotEntryView> views = tree::depot_entry_views(rows);
  const tree::DepotMerge merged = depot_tree.merge(at, views);
  if (!merged.applied) return false;
  const bool assets_share = !assets_changed_only && assets_tree_source && !assets_tree_source->changed_only;
  if (assets_share) assets_tree.merge(at, views);
  for (const std::string& path : merged.removed) erase_entry(*this, path);
  for (commands::DepotRow& row : rows)
    if (below(tree::tree_path_of(row.path), at)) put_entry(*this, std::move(row));
  depot_tree_source = DepotTreeSource{depot_entries.revision(), false};
  if (assets_share) assets_tree_source = DepotTreeSource{depot_entries.revision(), false};
  depot_folders_check = true;
  return true;
}

void ClientApp::depot_folder_failed(std::string_view folder) {
  // Not asked again until the next listing of the workspace: the banner says why.
  depot_tree.mark_listed(folder);
  assets_tree.mark_listed(folder);
}

void ClientApp::drop_depot() {
  depot_entries.clear();
  depot_index.clear();
  depot_rows.clear();
  depot_list.row_details.clear();
  depot_expanded.clear();
  assets_rows.clear();
  assets_list.row_details.clear();
  assets_expanded.clear();
  depot_tree.clear();
  assets_tree.clear();
  depot_tree_source.reset();
  assets_tree_source.reset();
  depot_folders_asked.clear();
  depot_folder_tasks = 0;
  depot_folders_check = false;
  depot_expand_all_running = false;
  depot_lookup.reset();
  ++depot_generation;
}

void ClientApp::apply_depot_filter() {
  take_entries(*this);
  depot_tree.set_filter(oslayer::text::trim_unicode_space(depot_filter_input.buffer.text()),
                        tree::kind_word(depot_kind_filter));
  if (!depot_tree.sync(depot_expanded, {depot_rows, depot_list.row_details})) return;
  ++depot_filter_builds;
  depot_folders_check = true;
}

void ClientApp::apply_assets_filter() {
  if (assets_changed_only) {
    // Only the listing's entries that the status lists as changed; none
    // without a status.
    std::vector<commands::DepotRow> changed;
    if (status) {
      std::unordered_set<std::string_view> changed_paths;
      for (const auto& change : status->changes) changed_paths.insert(change.path);
      for (const commands::DepotRow& entry : depot_entries)
        if (changed_paths.contains(entry.path)) changed.push_back(entry);
    }
    assets_tree.assign(tree::depot_entry_views(changed));
    assets_tree_source = DepotTreeSource{depot_entries.revision(), true};
  } else {
    take_entries(*this);
  }
  assets_tree.set_filter(oslayer::text::trim_unicode_space(assets_filter_input.buffer.text()),
                         tree::kind_word(assets_kind_filter));
  if (assets_tree.sync(assets_expanded, {assets_rows, assets_list.row_details}))
    depot_folders_check = true;
}

void ClientApp::load_depot_folders() {
  if (!workspace_root || !std::exchange(depot_folders_check, false)) return;
  const bool every = depot_expand_all_running || filters_on(*this);
  std::vector<std::string> wanted = depot_tree.unlisted_folders(!every);
  if (!every && !assets_changed_only) {
    std::vector<std::string> more = assets_tree.unlisted_folders(true);
    wanted.insert(wanted.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  }
  std::erase_if(wanted, [&](const std::string& folder) { return depot_folders_asked.contains(folder); });
  if (wanted.empty()) {
    // Expand All has listed every folder once nothing is unlisted or asked.
    if (depot_folders_asked.empty() && depot_tree.unlisted_folders(false).empty()) depot_expand_all_running = false;
    return;
  }
  std::size_t next = 0;
  while (next < wanted.size() && depot_folder_tasks < kFolderTasks) {
    const std::size_t end = std::min(wanted.size(), next + kFoldersPerTask);
    std::vector<std::string> batch(std::make_move_iterator(wanted.begin() + static_cast<std::ptrdiff_t>(next)),
                                   std::make_move_iterator(wanted.begin() + static_cast<std::ptrdiff_t>(end)));
    next = end;
    for (const std::string& folder : batch) depot_folders_asked.insert(folder);
    ++depot_folder_tasks;
    std::string root = *workspace_root;
    std::string count = std::to_string(batch.size());
    submit({"task_load_depot_folders", {{"root", root}, {"folders", std::move(count)}}, TaskCount::Reads}, [&] {
      ui::submit_depot_folders(bridge, reads_in_flight, std::move(root), depot_generation, std::move(batch));
    });
  }
  // The rest when a task comes back.
  if (next < wanted.size()) depot_folders_check = true;
}

void ClientApp::expand_all_depot() {
  ui::engineering::depot_expand_all(depot_entries, depot_expanded);
  depot_tree.note_expanded_reset();
  depot_expand_all_running = true;
  depot_folders_check = true;
  apply_depot_filter();
}

void ClientApp::collapse_depot() {
  depot_expanded.clear();
  depot_tree.note_expanded_reset();
  depot_expand_all_running = false;
  apply_depot_filter();
}

void ClientApp::toggle_depot_folder(std::size_t row) {
  if (toggle(depot_rows, row, depot_expanded, depot_tree)) apply_depot_filter();
}

void ClientApp::toggle_assets_folder(std::size_t row) {
  if (toggle(assets_rows, row, assets_expanded, assets_tree)) apply_assets_filter();
}

std::optional<std::size_t> ClientApp::inspected_depot_entry(const std::string& path) {
  if (!depot_lookup || depot_lookup->path != path || depot_lookup->version != depot_entries.revision())
    depot_lookup = DepotLookup{path, depot_entries.revision(),
                               ui::engineering::find_depot_entry(path, depot_index, depot_entries)};
  return depot_lookup->found;
}

ui::engineering::DepotCounts ClientApp::depot_entry_counts() {
  if (!depot_counts_memo || depot_counts_memo->first != depot_entries.revision())
    depot_counts_memo.emplace(depot_entries.revision(), ui::engineering::depot_counts(depot_entries));
  return depot_counts_memo->second;
}

}  // namespace vesk_client_ui::app
