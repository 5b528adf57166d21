#include "vesk-core/rpc/shelf_responses.hpp"

#include <fmt/format.h>

namespace vesk_core::rpc {

ShelfAction shelf_action(const TreeMutation& mutation) {
  switch (mutation.op) {
    case 1: return ShelfAction::FileContent;
    case 2: return ShelfAction::Directory;
    case 3: return ShelfAction::Symlink;
    case 4: return ShelfAction::Delete;
    case 5: return mutation.source_path ? ShelfAction::Move : ShelfAction::Skip;
    case 7: return ShelfAction::SetProperty;
    case 8: return ShelfAction::DeleteProperty;
    default: return ShelfAction::Skip;  // 0, 6 and unknown codes
  }
}

std::unordered_map<hash::Blake3Hash, const FileManifest*> shelf_manifest_index(const ShelfDetail& detail) {
  std::unordered_map<hash::Blake3Hash, const FileManifest*> index;
  index.reserve(detail.manifests.size());
  for (const FileManifest& m : detail.manifests) {
    auto hash = m.manifest_hash.to_hash();
    if (hash) index.insert_or_assign(*hash, &m);
  }
  return index;
}

std::string deleted_shelf_text(std::string_view shelf_id) { return fmt::format("Deleted shelf '{}'", shelf_id); }

std::string unshelved_text(std::size_t applied_paths) {
  return fmt::format("Unshelved {} file(s)", applied_paths);
}

}  // namespace vesk_core::rpc
