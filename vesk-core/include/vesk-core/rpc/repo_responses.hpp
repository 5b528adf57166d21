#pragma once
// Answers of RepoService's tree and file methods (vesk.rpc.v1), and the rules
// by which the client reads the nodes, manifests and changes they carry.
// TreeSnapshotChunk lives in repo.hpp.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesk-core/error.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/records.hpp"
#include "vesk-core/rpc/common.hpp"
#include "vesk-core/rpc/lock_responses.hpp"

namespace vesk_core::rpc {

struct GetHeadResponse {
  std::uint64_t head_rev = 0;
  std::string repo_uuid{};
  pb::Bytes root_node_rev_id{};
  std::string branch{};
  std::string default_branch{};
  pb::Bytes authz_fingerprint{};
  static constexpr auto pb_fields() {
    using M = GetHeadResponse;
    return pb::message<M>("GetHeadResponse",
        pb::field(1, "head_rev", &M::head_rev),
        pb::field(2, "repo_uuid", &M::repo_uuid),
        pb::field(3, "root_node_rev_id", &M::root_node_rev_id),
        pb::field(4, "branch", &M::branch),
        pb::field(5, "default_branch", &M::default_branch),
        pb::field(6, "authz_fingerprint", &M::authz_fingerprint));
  }
  VESK_PB_MESSAGE(GetHeadResponse)
};

// `entry` is absent when the path does not exist at `rev`; `lock` when it is not locked.
struct GetNodeInfoResponse {
  std::uint64_t rev = 0;
  std::optional<NodeEntry> entry{};
  std::optional<LockInfo> lock{};
  static constexpr auto pb_fields() {
    using M = GetNodeInfoResponse;
    return pb::message<M>("GetNodeInfoResponse",
        pb::field(1, "rev", &M::rev),
        pb::field(2, "entry", &M::entry),
        pb::field(3, "lock", &M::lock));
  }
  VESK_PB_MESSAGE(GetNodeInfoResponse)
};

struct ListDirectoryResponse {
  std::uint64_t rev = 0;
  std::vector<NodeEntry> entries{};
  static constexpr auto pb_fields() {
    using M = ListDirectoryResponse;
    return pb::message<M>("ListDirectoryResponse",
        pb::field(1, "rev", &M::rev),
        pb::field(2, "entries", &M::entries));
  }
  VESK_PB_MESSAGE(ListDirectoryResponse)
};

// The manifests come in any order: readers match them by manifest_hash.
struct GetFileManifestsBatchResponse {
  std::vector<FileManifest> manifests{};
  static constexpr auto pb_fields() {
    using M = GetFileManifestsBatchResponse;
    return pb::message<M>("GetFileManifestsBatchResponse",
        pb::field(1, "manifests", &M::manifests));
  }
  VESK_PB_MESSAGE(GetFileManifestsBatchResponse)
};

// One piece of a GetFileRange stream. The content is the pieces' data in
// arrival order; `offset` and `eof` are not relied on.
struct FileRangeChunk {
  std::uint64_t offset = 0;
  pb::Bytes data{};
  bool eof = false;
  static constexpr auto pb_fields() {
    using M = FileRangeChunk;
    return pb::message<M>("FileRangeChunk",
        pb::field(1, "offset", &M::offset),
        pb::field(2, "data", &M::data),
        pb::field(3, "eof", &M::eof));
  }
  VESK_PB_MESSAGE(FileRangeChunk)
};

// One changed path: `kind` 1 added, 2 modified, 3 deleted.
struct TreeDeltaItem {
  std::int32_t kind = 0;
  std::string path{};
  std::optional<NodeEntry> entry{};
  static constexpr auto pb_fields() {
    using M = TreeDeltaItem;
    return pb::message<M>("TreeDeltaItem",
        pb::field(1, "kind", &M::kind),
        pb::field(2, "path", &M::path),
        pb::field(3, "entry", &M::entry));
  }
  VESK_PB_MESSAGE(TreeDeltaItem)
};

// One message of a StreamTreeDelta stream.
struct TreeDeltaChunk {
  std::uint64_t from_rev = 0;
  std::uint64_t to_rev = 0;
  pb::Bytes to_root_node_rev_id{};
  std::vector<TreeDeltaItem> items{};
  bool is_last = false;
  static constexpr auto pb_fields() {
    using M = TreeDeltaChunk;
    return pb::message<M>("TreeDeltaChunk",
        pb::field(1, "from_rev", &M::from_rev),
        pb::field(2, "to_rev", &M::to_rev),
        pb::field(3, "to_root_node_rev_id", &M::to_root_node_rev_id),
        pb::field(4, "items", &M::items),
        pb::field(5, "is_last", &M::is_last));
  }
  VESK_PB_MESSAGE(TreeDeltaChunk)
};

// ---- reading rules ----------------------------------------------------------

// A node id: 16 bytes read as one unsigned 128-bit number, first byte most
// significant; any other length reads as 0.
using NodeId = unsigned __int128;
NodeId node_id_value(const pb::Bytes& node_id);
// The number in decimal, as node information shows it.
std::string node_id_decimal(NodeId id);
// The 16-byte wire form (always written full width).
pb::Bytes node_id_bytes(NodeId id);

enum class WireNodeKind : std::uint8_t { Unknown = 0, File = 1, Directory = 2, Symlink = 3 };
// 1, 2 and 3; 0 and every other value are Unknown (tree readers skip those).
WireNodeKind node_kind_from_wire(std::int32_t kind);
// "file", "directory", "symlink", "unknown" (node information).
std::string_view node_kind_info_name(std::int32_t kind);
// "dir" for 2, "symlink" for 3, "file" for every other value (repository listing).
std::string_view node_kind_listing_name(std::int32_t kind);

// Values outside 0..3 read as None.
records::LockPolicy lock_policy_from_wire(std::int32_t policy);
// "none", "advisory", "auto", "required".
std::string_view lock_policy_name(records::LockPolicy policy);

// 0 on demand, 1 kept offline (pinned), 2 hidden (treated as on demand by the
// tree readers); any other value reads as OnDemand.
enum class Hydration : std::uint8_t { OnDemand = 0, AlwaysOffline = 1, Hidden = 2 };
Hydration hydration_from_wire(std::int32_t hydration);

// The node's manifest hash: absent reads as all zero; present must be 32 bytes
// ("Expected 32-byte BLAKE3 hash, got {} bytes").
CoreResult<hash::Blake3Hash> node_manifest_hash(const NodeEntry& entry);

// A root-node id or access-rules fingerprint: the hash when exactly 32 bytes,
// otherwise unknown (never an error).
std::optional<hash::Blake3Hash> hash_if_valid(const pb::Bytes& bytes);

// What a delta item asks of the tree: Add and Modify carry their entry, a
// Delete removes the path; unknown kinds, and adds or modifications without
// an entry, are Ignore.
enum class DeltaAction : std::uint8_t { Ignore, Add, Modify, Delete };
DeltaAction delta_item_action(const TreeDeltaItem& item);

// ---- manifests --------------------------------------------------------------

// The content of a wire manifest as the core records hold it: every chunk
// converted (a chunk hash of another length than 32 fails the whole reading),
// the whole-file hash (32 zero bytes unless exactly 32 bytes were sent) and
// the declared size. `is_two_level` and `leaf_manifest_hashes` are not read;
// the core form (flat or two-level) is chosen by the chunk grouping.
struct WireManifestContent {
  std::vector<records::ChunkDescriptor> chunks;
  std::uint64_t total_size = 0;
  hash::Blake3Hash whole_file_blake3{};
};
CoreResult<WireManifestContent> read_wire_manifest(const FileManifest& manifest);

// The wire form the client sends for a core manifest: its manifest hash,
// size, whole-file hash and every chunk in file order, never two-level.
FileManifest wire_manifest(const records::FileManifest& manifest,
                           std::span<const records::ChunkDescriptor> chunks);

// Batch answers keyed by manifest_hash; a hash of another length than 32
// fails the reading. A repeated hash keeps the later manifest.
CoreResult<std::unordered_map<hash::Blake3Hash, FileManifest>> manifests_by_hash(
    std::vector<FileManifest> manifests);

}  // namespace vesk_core::rpc

// Every message above; their codec is compiled once, in vesk-core src/rpc/codec_*.cpp.
#define VESK_RPC_REPO_RESPONSES_MESSAGES(X) \
  X(vesk_core::rpc::GetHeadResponse) \
  X(vesk_core::rpc::GetNodeInfoResponse) \
  X(vesk_core::rpc::ListDirectoryResponse) \
  X(vesk_core::rpc::GetFileManifestsBatchResponse) \
  X(vesk_core::rpc::FileRangeChunk) \
  X(vesk_core::rpc::TreeDeltaItem) \
  X(vesk_core::rpc::TreeDeltaChunk)
VESK_RPC_REPO_RESPONSES_MESSAGES(VESK_PB_EXTERN_CODEC)
