#pragma once
// Records of vesk.rpc.v1 that the messages of several services nest. These
// are wire types of their own: rpc::FileManifest and rpc::ChunkDescriptor are
// not the core records of the same names.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vesk-core/pb/message.hpp"

namespace vesk_core::rpc {

// One chunk of a wire manifest: its hash, where it starts in the file and its length.
struct ChunkDescriptor {
  pb::Bytes chunk_hash{};
  std::uint64_t logical_offset = 0;
  std::uint32_t uncompressed_len = 0;
  static constexpr auto pb_fields() {
    using M = ChunkDescriptor;
    return pb::message<M>("ChunkDescriptor",
        pb::field(1, "chunk_hash", &M::chunk_hash),
        pb::field(2, "logical_offset", &M::logical_offset),
        pb::field(3, "uncompressed_len", &M::uncompressed_len));
  }
  VESK_PB_MESSAGE(ChunkDescriptor)
};

// The wire form of a file manifest (vesk.rpc.v1.FileManifest), distinct from the core record.
struct FileManifest {
  pb::Bytes manifest_hash{};
  std::uint64_t total_size = 0;
  bool is_two_level = false;
  std::vector<ChunkDescriptor> chunks{};
  std::vector<pb::Bytes> leaf_manifest_hashes{};
  pb::Bytes whole_file_blake3{};
  static constexpr auto pb_fields() {
    using M = FileManifest;
    return pb::message<M>("FileManifest",
        pb::field(1, "manifest_hash", &M::manifest_hash),
        pb::field(2, "total_size", &M::total_size),
        pb::field(3, "is_two_level", &M::is_two_level),
        pb::field(4, "chunks", &M::chunks),
        pb::field(5, "leaf_manifest_hashes", &M::leaf_manifest_hashes),
        pb::field(6, "whole_file_blake3", &M::whole_file_blake3));
  }
  VESK_PB_MESSAGE(FileManifest)
};

// One change of a tree in a commit or shelf; `op` is the operation code of the shelf and commit records.
struct TreeMutation {
  std::int32_t op = 0;
  std::string path{};
  std::optional<std::string> source_path{};
  std::optional<std::uint64_t> source_rev{};
  std::optional<pb::Bytes> manifest_hash{};
  std::optional<std::uint64_t> logical_size{};
  bool executable = false;
  std::optional<std::string> symlink_target{};
  std::optional<std::string> prop_key{};
  std::optional<pb::Bytes> prop_value{};
  std::optional<pb::Bytes> node_id{};
  static constexpr auto pb_fields() {
    using M = TreeMutation;
    return pb::message<M>("TreeMutation",
        pb::field(1, "op", &M::op),
        pb::field(2, "path", &M::path),
        pb::field(3, "source_path", &M::source_path),
        pb::field(4, "source_rev", &M::source_rev),
        pb::field(5, "manifest_hash", &M::manifest_hash),
        pb::field(6, "logical_size", &M::logical_size),
        pb::field(7, "executable", &M::executable),
        pb::field(8, "symlink_target", &M::symlink_target),
        pb::field(9, "prop_key", &M::prop_key),
        pb::field(10, "prop_value", &M::prop_value),
        pb::field(11, "node_id", &M::node_id));
  }
  VESK_PB_MESSAGE(TreeMutation)
};

// The protection settings of a branch.
struct BranchProtectionRule {
  bool protected_ = false;
  bool allow_amend = false;
  bool allow_delete = false;
  bool require_locks_for_binaries = false;
  std::vector<std::string> allowed_writers{};
  static constexpr auto pb_fields() {
    using M = BranchProtectionRule;
    return pb::message<M>("BranchProtectionRule",
        pb::field(1, "protected", &M::protected_),
        pb::field(2, "allow_amend", &M::allow_amend),
        pb::field(3, "allow_delete", &M::allow_delete),
        pb::field(4, "require_locks_for_binaries", &M::require_locks_for_binaries),
        pb::field(5, "allowed_writers", &M::allowed_writers));
  }
  VESK_PB_MESSAGE(BranchProtectionRule)
};

// What one user is doing on one path, as published to the team.
struct PresenceInfo {
  std::string user{};
  std::string workspace_id{};
  std::string branch_path{};
  std::string changelist_id{};
  std::string changelist_description{};
  std::string repo_path{};
  std::string state{};
  std::int64_t updated_at_utc = 0;
  static constexpr auto pb_fields() {
    using M = PresenceInfo;
    return pb::message<M>("PresenceInfo",
        pb::field(1, "user", &M::user),
        pb::field(2, "workspace_id", &M::workspace_id),
        pb::field(3, "branch_path", &M::branch_path),
        pb::field(4, "changelist_id", &M::changelist_id),
        pb::field(5, "changelist_description", &M::changelist_description),
        pb::field(6, "repo_path", &M::repo_path),
        pb::field(7, "state", &M::state),
        pb::field(8, "updated_at_utc", &M::updated_at_utc));
  }
  VESK_PB_MESSAGE(PresenceInfo)
};
// Records that answers nest. The reading rules that interpret them (node ids,
// kinds, policies) live with the answers that carry them.

// Why a file's content is no longer held (vesk.rpc.v1.EvictionMetadata, distinct from the core record).
struct EvictionMetadata {
  std::string policy_rule{};
  std::int64_t evicted_at_utc = 0;
  std::uint64_t original_size = 0;
  pb::Bytes original_blake3{};
  static constexpr auto pb_fields() {
    using M = EvictionMetadata;
    return pb::message<M>("EvictionMetadata",
        pb::field(1, "policy_rule", &M::policy_rule),
        pb::field(2, "evicted_at_utc", &M::evicted_at_utc),
        pb::field(3, "original_size", &M::original_size),
        pb::field(4, "original_blake3", &M::original_blake3));
  }
  VESK_PB_MESSAGE(EvictionMetadata)
};

// One versioned property: its name and raw value.
struct PropertyEntry {
  std::string key{};
  pb::Bytes value{};
  static constexpr auto pb_fields() {
    using M = PropertyEntry;
    return pb::message<M>("PropertyEntry",
        pb::field(1, "key", &M::key),
        pb::field(2, "value", &M::value));
  }
  VESK_PB_MESSAGE(PropertyEntry)
};

// A file, directory or symbolic link of a revision; `kind`, `effective_lock_policy` and
// `effective_hydration` travel as int32 and are interpreted by their readers.
struct NodeEntry {
  std::string path{};
  std::string name{};
  pb::Bytes node_id{};
  std::int32_t kind = 0;
  std::uint64_t created_rev = 0;
  std::optional<std::uint64_t> copy_root_rev{};
  std::optional<std::string> copy_root_path{};
  std::uint64_t logical_size = 0;
  bool executable = false;
  std::optional<std::string> symlink_target{};
  std::optional<pb::Bytes> manifest_hash{};
  std::optional<EvictionMetadata> evicted{};
  std::vector<PropertyEntry> explicit_props{};
  std::vector<PropertyEntry> inherited_props{};
  std::int64_t modified_utc = 0;
  std::int32_t effective_lock_policy = 0;
  std::int32_t effective_hydration = 0;
  static constexpr auto pb_fields() {
    using M = NodeEntry;
    return pb::message<M>("NodeEntry",
        pb::field(1, "path", &M::path),
        pb::field(2, "name", &M::name),
        pb::field(3, "node_id", &M::node_id),
        pb::field(4, "kind", &M::kind),
        pb::field(5, "created_rev", &M::created_rev),
        pb::field(6, "copy_root_rev", &M::copy_root_rev),
        pb::field(7, "copy_root_path", &M::copy_root_path),
        pb::field(8, "logical_size", &M::logical_size),
        pb::field(9, "executable", &M::executable),
        pb::field(10, "symlink_target", &M::symlink_target),
        pb::field(11, "manifest_hash", &M::manifest_hash),
        pb::field(12, "evicted", &M::evicted),
        pb::field(13, "explicit_props", &M::explicit_props),
        pb::field(14, "inherited_props", &M::inherited_props),
        pb::field(15, "modified_utc", &M::modified_utc),
        pb::field(16, "effective_lock_policy", &M::effective_lock_policy),
        pb::field(17, "effective_hydration", &M::effective_hydration));
  }
  VESK_PB_MESSAGE(NodeEntry)
};

}  // namespace vesk_core::rpc

// Every message above; their codec is compiled once, in vesk-core src/rpc/codec_*.cpp.
#define VESK_RPC_COMMON_MESSAGES(X) \
  X(vesk_core::rpc::ChunkDescriptor) \
  X(vesk_core::rpc::FileManifest) \
  X(vesk_core::rpc::TreeMutation) \
  X(vesk_core::rpc::BranchProtectionRule) \
  X(vesk_core::rpc::PresenceInfo) \
  X(vesk_core::rpc::EvictionMetadata) \
  X(vesk_core::rpc::PropertyEntry) \
  X(vesk_core::rpc::NodeEntry)
VESK_RPC_COMMON_MESSAGES(VESK_PB_EXTERN_CODEC)
