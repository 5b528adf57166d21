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

using pb::Bytes;

// One chunk of a wire manifest: its hash, where it starts in the file and its length.
struct ChunkDescriptor {
  Bytes chunk_hash;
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
  Bytes manifest_hash;
  std::uint64_t total_size = 0;
  bool is_two_level = false;
  std::vector<ChunkDescriptor> chunks;
  std::vector<Bytes> leaf_manifest_hashes;
  Bytes whole_file_blake3;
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
  std::string path;
  std::optional<std::string> source_path;
  std::optional<std::uint64_t> source_rev;
  std::optional<Bytes> manifest_hash;
  std::optional<std::uint64_t> logical_size;
  bool executable = false;
  std::optional<std::string> symlink_target;
  std::optional<std::string> prop_key;
  std::optional<Bytes> prop_value;
  std::optional<Bytes> node_id;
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
  std::vector<std::string> allowed_writers;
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
  std::string user;
  std::string workspace_id;
  std::string branch_path;
  std::string changelist_id;
  std::string changelist_description;
  std::string repo_path;
  std::string state;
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
}  // namespace vesk_core::rpc
