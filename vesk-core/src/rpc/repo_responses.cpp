#include "vesk-core/rpc/repo_responses.hpp"

#include "vesk-core/codec/json.hpp"

namespace vesk_core::rpc {

NodeId node_id_value(const pb::Bytes& node_id) {
  if (node_id.size() != 16) return 0;
  NodeId value = 0;
  for (std::uint8_t b : node_id.span()) value = (value << 8) | b;
  return value;
}

std::string node_id_decimal(NodeId id) { return codec::u128_text(id); }

pb::Bytes node_id_bytes(NodeId id) {
  std::vector<std::uint8_t> out(16);
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(id & 0xFF);
    id >>= 8;
  }
  return pb::Bytes(std::move(out));
}

WireNodeKind node_kind_from_wire(std::int32_t kind) {
  switch (kind) {
    case 1: return WireNodeKind::File;
    case 2: return WireNodeKind::Directory;
    case 3: return WireNodeKind::Symlink;
    default: return WireNodeKind::Unknown;
  }
}

std::string_view node_kind_info_name(std::int32_t kind) {
  switch (node_kind_from_wire(kind)) {
    case WireNodeKind::File: return "file";
    case WireNodeKind::Directory: return "directory";
    case WireNodeKind::Symlink: return "symlink";
    case WireNodeKind::Unknown: break;
  }
  return "unknown";
}

std::string_view node_kind_listing_name(std::int32_t kind) {
  switch (node_kind_from_wire(kind)) {
    case WireNodeKind::Directory: return "dir";
    case WireNodeKind::Symlink: return "symlink";
    default: return "file";
  }
}

records::LockPolicy lock_policy_from_wire(std::int32_t policy) {
  if (policy < 0 || policy > 3) return records::LockPolicy::None;
  return static_cast<records::LockPolicy>(policy);
}

std::string_view lock_policy_name(records::LockPolicy policy) {
  switch (policy) {
    case records::LockPolicy::None: return "none";
    case records::LockPolicy::Advisory: return "advisory";
    case records::LockPolicy::Auto: return "auto";
    case records::LockPolicy::Required: return "required";
  }
  return "none";
}

Hydration hydration_from_wire(std::int32_t hydration) {
  if (hydration < 0 || hydration > 2) return Hydration::OnDemand;
  return static_cast<Hydration>(hydration);
}

CoreResult<hash::Blake3Hash> node_manifest_hash(const NodeEntry& entry) {
  if (!entry.manifest_hash) return hash::Blake3Hash{};
  return entry.manifest_hash->to_hash();
}

std::optional<hash::Blake3Hash> hash_if_valid(const pb::Bytes& bytes) {
  auto hash = bytes.to_hash();
  if (!hash) return std::nullopt;
  return *hash;
}

DeltaAction delta_item_action(const TreeDeltaItem& item) {
  switch (item.kind) {
    case 1: return item.entry ? DeltaAction::Add : DeltaAction::Ignore;
    case 2: return item.entry ? DeltaAction::Modify : DeltaAction::Ignore;
    case 3: return DeltaAction::Delete;
    default: return DeltaAction::Ignore;
  }
}

CoreResult<WireManifestContent> read_wire_manifest(const FileManifest& manifest) {
  WireManifestContent out;
  // One descriptor per wire chunk; the decoder already bounded the count by the input size.
  out.chunks.reserve(manifest.chunks.size());
  for (const ChunkDescriptor& chunk : manifest.chunks) {
    const hash::Blake3Hash hash = VESK_TRY(chunk.chunk_hash.to_hash());
    out.chunks.push_back(records::ChunkDescriptor{hash, chunk.logical_offset, chunk.uncompressed_len});
  }
  out.total_size = manifest.total_size;
  out.whole_file_blake3 = hash_if_valid(manifest.whole_file_blake3).value_or(hash::Blake3Hash{});
  return out;
}

FileManifest wire_manifest(const records::FileManifest& manifest,
                           std::span<const records::ChunkDescriptor> chunks) {
  FileManifest out;
  out.manifest_hash = pb::Bytes::of(manifest.hash());
  out.total_size = manifest.total_size();
  out.whole_file_blake3 = pb::Bytes::of(manifest.whole_file_blake3());
  out.chunks.reserve(chunks.size());
  for (const records::ChunkDescriptor& c : chunks) {
    out.chunks.push_back(ChunkDescriptor{pb::Bytes::of(c.chunk_hash), c.logical_offset, c.uncompressed_len});
  }
  return out;
}

CoreResult<std::unordered_map<hash::Blake3Hash, FileManifest>> manifests_by_hash(
    std::vector<FileManifest> manifests) {
  std::unordered_map<hash::Blake3Hash, FileManifest> out;
  out.reserve(manifests.size());
  for (FileManifest& m : manifests) {
    const hash::Blake3Hash hash = VESK_TRY(m.manifest_hash.to_hash());
    out.insert_or_assign(hash, std::move(m));
  }
  return out;
}

}  // namespace vesk_core::rpc
