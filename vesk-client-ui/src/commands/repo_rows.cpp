// The rows the repository queries build from the server's replies, one
// element at a time and in reply order.

#include <span>
#include <utility>

#include "vesk-client-ui/commands/repo.hpp"
#include "vesk-core/codec/utf8.hpp"
#include "vesk-core/path.hpp"

namespace vesk_client_ui::commands {

// Builds the lookup that depot_row uses. When two locks reduce to the same key, the later one in
// the list wins.
std::map<std::string, std::string> lock_owners_by_path(const std::vector<vesk_core::rpc::LockInfo>& locks) {
  std::map<std::string, std::string> owners;
  // By the paths' one form: a listing names "art/a.png", its lock "/art/a.png".
  for (const auto& lock : locks) owners.insert_or_assign(vesk_core::path::repo_path_key(lock.repo_path), lock.owner);
  return owners;
}

// The owners map must be keyed by repo_path_key, as lock_owners_by_path does it; with raw paths
// the lookup would miss locks written in another form.
DepotRow depot_row(const vesk_core::rpc::NodeEntry& entry, const std::map<std::string, std::string>& owners) {
  DepotRow row;
  row.path = entry.path;
  // Any kind other than 2 and 3 is shown as a file, so an unknown value still gives a usable row.
  row.kind = entry.kind == 2 ? "dir" : entry.kind == 3 ? "symlink" : "file";
  if (const auto owner = owners.find(vesk_core::path::repo_path_key(entry.path)); owner != owners.end())
    row.lock_owner = owner->second;
  row.logical_size = entry.logical_size;
  row.created_rev = entry.created_rev;
  row.effective_lock_policy = entry.effective_lock_policy;
  row.effective_hydration = entry.effective_hydration;
  // Keeps only whether the eviction record is present, not its contents.
  row.evicted = entry.evicted.has_value();
  return row;
}

// Copies the revision's fields and leaves the reply untouched.
HistoryRow history_row(const vesk_core::rpc::RevisionInfo& revision) {
  HistoryRow row;
  row.reverts_rev = revision.reverts_rev;
  row.amended_at_utc = revision.amended_at_utc;
  row.author = revision.author;
  row.message = revision.message;
  row.sample_paths = revision.sample_paths;
  row.rev_props.reserve(revision.rev_props.size());
  for (const auto& prop : revision.rev_props) {
    // Property values arrive as bytes and need not be valid text. The lossy conversion gives a
    // displayable string for any of them, so one odd property cannot fail the whole history.
    row.rev_props.emplace_back(prop.key, vesk_core::codec::utf8::to_lossy(std::span<const std::uint8_t>(
                                             prop.value.data(), prop.value.size())));
  }
  row.amended_by = revision.amended_by;
  row.rev = revision.rev;
  row.timestamp_utc = revision.timestamp_utc;
  row.changed_paths_count = revision.changed_paths_count;
  row.amend_count = revision.amend_count;
  return row;
}

RevisionDiffRow revision_diff_row(const vesk_core::rpc::DiffChange& change) {
  // Designated initializers must keep the order in which RevisionDiffRow declares its fields; a
  // field added there has to be placed here accordingly.
  return RevisionDiffRow{.path = change.path,
                         .change_kind = change.change_kind,
                         .unified_text_diff = change.unified_text_diff,
                         .old_path = change.old_path,
                         .old_size = change.old_size,
                         .new_size = change.new_size};
}

}  // namespace vesk_client_ui::commands
