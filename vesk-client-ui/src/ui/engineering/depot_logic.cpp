/*
 * Turns depot rows, paths and policy numbers into the positions, folder hashes and texts that the
 * depot page shows, without touching widgets or app state. Paths may come with or without a
 * leading "/", so display names, folder hashes and the scan for an entry all work on the path
 * without it. Expanded folders are a set of FNV-1a hashes that the caller owns and that is only
 * added to here. Apart from the summary badge, texts are views of literals or of the path passed
 * in.
 */
#include "vesk-client-ui/ui/engineering/depot_logic.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"
#include "vesk-client-ui/ui/depot_tree.hpp"
#include "vesk-core/path.hpp"
#include "welmo/formats.hpp"

namespace vesk_client_ui::ui::engineering {

namespace depot_logic_impl {

// A path of slashes alone gives an empty view. The npos test matters: substr(npos) would throw,
// and in a noexcept function that ends the program.
std::string_view without_leading_slashes(std::string_view path) noexcept {
  const std::size_t first = path.find_first_not_of('/');
  return first == std::string_view::npos ? std::string_view{} : path.substr(first);
}

std::string_view without_edge_slashes(std::string_view path) noexcept {
  path = without_leading_slashes(path);
  const std::size_t last = path.find_last_not_of('/');
  return last == std::string_view::npos ? std::string_view{} : path.substr(0, last + 1);
}

}  // namespace depot_logic_impl

// Adds the hash of every folder on the way to each entry. The file "/art/rocks/big.png" is cut to
// "art/rocks", the loop adds "art", and the last insert adds "art/rocks", which has no slash after
// it. A file at the top level has no folder and is skipped. Hashes already in the set stay.
void depot_expand_all(std::span<const commands::DepotRow> entries, std::unordered_set<std::uint64_t>& expanded) {
  using namespace depot_logic_impl;
  for (const commands::DepotRow& entry : entries) {
    const std::string_view path = without_edge_slashes(entry.path);
    if (path.empty()) continue;
    // A file's own name is not a folder: its folders end at its last "/".
    const std::size_t end = entry.kind == "dir" ? path.size() : path.rfind('/');
    if (end == std::string_view::npos) continue;
    const std::string_view folders = path.substr(0, end);
    for (std::size_t slash = folders.find('/'); slash != std::string_view::npos; slash = folders.find('/', slash + 1))
      expanded.insert(depot_tree::fnv1a64(folders.substr(0, slash)));
    expanded.insert(depot_tree::fnv1a64(folders));
  }
}

// Clamps a filter number to the last kind word. Item 0 stands before the words, so the largest
// valid item equals their count, not the count less one: with four words, 9 becomes 4.
std::size_t depot_type_item(std::uint64_t filter) noexcept {
  return static_cast<std::size_t>(std::min<std::uint64_t>(filter, std::size(depot_tree::kKindWords)));
}

// Tries the index first, under the normalized key, the path as given, with a leading slash and
// without. An in-range position is returned without comparing paths, so the index must match
// entries. A miss on all four keys, or an empty index, falls back to a linear scan that ignores
// ASCII case, where the first match wins.
std::optional<std::size_t> find_depot_entry(std::string_view path,
                                            const std::unordered_map<std::string, std::size_t>& index,
                                            std::span<const commands::DepotRow> entries) {
  using namespace depot_logic_impl;
  const std::string_view bare = without_leading_slashes(path);
  if (!index.empty()) {
    const std::string normal = vesk_core::path::repo_path_key(path);
    const std::string slashed = path.starts_with('/') ? std::string(path) : fmt::format("/{}", path);
    for (const std::string_view key : {std::string_view(normal), path, std::string_view(slashed), bare}) {
      const auto hit = index.find(std::string(key));
      if (hit == index.end()) continue;
      if (hit->second < entries.size()) return hit->second;
      break;  // a stale position: only the scan can tell
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (oslayer::text::eq_ignore_ascii_case(without_leading_slashes(entries[i].path), bare)) return i;
  return std::nullopt;
}

// "/art/rocks/big.png" gives "big.png". A path ending in "/" has no last name, so it comes back
// whole without its leading slashes, as does one whose name is not valid UTF-8. The view points
// into path, which must outlive it.
std::string_view depot_display_name(std::string_view path) noexcept {
  const std::string_view bare = depot_logic_impl::without_leading_slashes(path);
  const std::size_t slash = bare.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? bare : bare.substr(slash + 1);
  if (name.empty() || !oslayer::utf8::is_valid(name)) return bare;
  return name;
}

std::string_view lock_policy_text(std::int32_t policy, bool portuguese) noexcept {
  switch (policy) {
    case 1: return portuguese ? "Trava Exclusiva Obrigatória" : "Exclusive Required";
    case 2: return portuguese ? "Consultiva" : "Advisory";
    default: return portuguese ? "Mesclável (Livre)" : "Mergeable (No Lock Required)";
  }
}

std::string_view sync_policy_text(std::int32_t policy, bool portuguese) noexcept {
  switch (policy) {
    case 1: return portuguese ? "Sempre Offline (Fixado)" : "Always Keep Offline (Pinned)";
    case 2: return portuguese ? "Oculto (Cloaked)" : "Hidden (Cloaked)";
    default: return portuguese ? "VFS Sob Demanda" : "On-Demand VFS (Downloads on Open)";
  }
}

std::string_view storage_state_text(bool evicted, bool portuguese) noexcept {
  if (evicted) return portuguese ? "Removido pela retenção" : "Pruned by retention";
  return portuguese ? "Disponível" : "Available";
}

std::string depot_summary_badge(const DepotCounts& counts, bool portuguese) {
  return fmt::format("{} {} \u00B7 {} \u00B7 {} {}", counts.files, "assets", welmo::formats::ByteSize{counts.total_size},
                     counts.locked, portuguese ? "travas" : "locks");
}

// No reason means the action is allowed. A missing workspace is reported before a running
// operation, since waiting would not help there.
std::optional<std::string_view> inspector_reason(bool has_workspace, bool busy, bool portuguese) noexcept {
  if (!has_workspace) return portuguese ? "Abra um workspace primeiro" : "Open a workspace first";
  if (busy) return portuguese ? "Operação em andamento..." : "Operation in progress...";
  return std::nullopt;
}

}  // namespace vesk_client_ui::ui::engineering
