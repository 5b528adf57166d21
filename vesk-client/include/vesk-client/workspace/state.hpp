#pragma once
// The stored state of a workspace and the records its database rows hold.
//
//   WorkspaceState          the whole state (21 fields); loaded whole, changed
//                           in memory and saved again by the workspace store
//   WorkspaceMetaV2         its first 13 fields: the "meta" row
//   WorkspaceStateLegacyV0  the 17-field state row of older databases; only
//                           read, and at once turned into a WorkspaceState
//   StatCacheEntry          cached size, times and content hash of one file
//
// JSON readers (objects or positional arrays; unknown keys skipped, a key
// twice fails with "duplicate field `k`"):
//   WorkspaceState    a missing key fails ("missing field `k`"), except the
//                     optional fields, which read as absent; the array form
//                     must hold all 21 values
//   WorkspaceMetaV2,  every missing key or trailing element takes the record's
//   StatCacheEntry    default (empty, 0, false, absent)
// Compact readers read every field in order and ignore bytes after the last.
// The client writes WorkspaceMetaV2 and StatCacheEntry as enveloped JSON,
// entry and manifest rows in the bare compact form (encode_record_bin), and
// never writes the other two.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-core/codec/compact.hpp"
#include "vesk-core/codec/describe.hpp"
#include "vesk-core/codec/json.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/oplog_records.hpp"
#include "vesk-core/records.hpp"

namespace vesk_client::workspace {

using vesk_core::hash::Blake3Hash;
using vesk_core::CoreResult;
using vesk_core::oplog_records::DirtyBlobMap;
using vesk_core::records::FileManifest;
using vesk_core::records::LockPolicy;
using vesk_core::oplog_records::WorkspaceEntrySnapshot;
using vesk_core::oplog_records::WorkspaceSnapshot;

// The schema version of the workspace database's enveloped rows.
inline constexpr std::uint16_t kWorkspaceRowSchemaVersion = 1;

inline constexpr const char* kDefaultChangelistId = "default";
inline constexpr const char* kDefaultChangelistDescription = "Default Changelist";

struct WorkspaceMetaV2;

struct WorkspaceState {
  std::string workspace_id;                          // "ws-" + 8 hex digits, set at checkout
  std::string server_origin;                         // scheme, host and port of the server
  std::string branch_path;                           // see branch_name()
  std::uint64_t base_rev = 0;
  std::string auth_token;                            // plain in memory; protected in the meta row
  std::string username;
  std::optional<std::string> ca_cert_path;           // a PEM file the transport trusts for this server
  bool accept_self_signed = false;
  bool vfs_enabled = false;                          // files are placeholders filled on open
  std::vector<std::string> sparse_prefixes;          // repository folders synced; empty: all
  std::optional<std::string> pending_upload_session; // a commit's upload begun, not completed
  std::string effective_role;
  std::optional<std::string> server_org;
  std::optional<Blake3Hash> base_root_node_rev_id;   // root node of the base revision
  std::optional<std::string> pinned_cert_sha256;     // in the transport's pin-check text form
  std::optional<std::string> repo_slug;
  std::optional<Blake3Hash> authz_fingerprint;       // of the access rules the server reported
  std::map<std::string, std::string> changelists;    // id -> description
  std::map<std::string, WorkspaceEntrySnapshot> entries;  // keyed by rel_path
  std::map<std::string, FileManifest> manifests;          // keyed like entries
  std::map<std::string, LockPolicy> lock_policies;        // keyed like entries

  static vesk_core::codec::JsonResult<WorkspaceState> deserialize_json(std::span<const std::uint8_t> bytes);
  static vesk_core::codec::CompactResult<WorkspaceState> deserialize_bin(std::span<const std::uint8_t> bytes);

  // Fields 0 to 12, copied (auth_token as it is held here).
  WorkspaceMetaV2 meta() const;
  // Replaces fields 0 to 12 with the meta record's.
  void assign_meta(WorkspaceMetaV2 meta);

  // A snapshot of base_rev, branch_path, entries and changelists with the
  // given backups moved in; nothing else of the state goes into it.
  WorkspaceSnapshot take_snapshot(DirtyBlobMap dirty_blobs = {}) const;
  // Puts the snapshot's base_rev, branch_path, entries and changelists back
  // (its backups are dropped: the caller has restored the files from them)
  // and makes sure the default changelist exists. Other fields stay.
  void restore_snapshot(WorkspaceSnapshot snapshot);
  // branch_path without white space and '/' at both ends; "main" when
  // nothing is left.
  std::string_view branch_name() const;

  static constexpr auto describe() {
    using namespace vesk_core::codec;
    using R = WorkspaceState;
    return record<R>(
        "WorkspaceState", field("workspace_id", &R::workspace_id), field("server_origin", &R::server_origin),
        field("branch_path", &R::branch_path), field("base_rev", &R::base_rev),
        field("auth_token", &R::auth_token), field("username", &R::username),
        field("ca_cert_path", &R::ca_cert_path), field("accept_self_signed", &R::accept_self_signed),
        field("vfs_enabled", &R::vfs_enabled), field("sparse_prefixes", &R::sparse_prefixes),
        field("pending_upload_session", &R::pending_upload_session), field("effective_role", &R::effective_role),
        field("server_org", &R::server_org),
        // Newer than the legacy record: absent also when the array form lacks them.
        field("base_root_node_rev_id", &R::base_root_node_rev_id, Missing::Default),
        field("pinned_cert_sha256", &R::pinned_cert_sha256, Missing::Default),
        field("repo_slug", &R::repo_slug, Missing::Default),
        field("authz_fingerprint", &R::authz_fingerprint, Missing::Default),
        field("changelists", &R::changelists), field("entries", &R::entries), field("manifests", &R::manifests),
        field("lock_policies", &R::lock_policies));
  }
  friend bool operator==(const WorkspaceState&, const WorkspaceState&) = default;
};

struct WorkspaceMetaV2 {
  std::string workspace_id;
  std::string server_origin;
  std::string branch_path;
  std::uint64_t base_rev = 0;
  std::string auth_token;  // the protected text in the stored row
  std::string username;
  std::optional<std::string> ca_cert_path;
  bool accept_self_signed = false;
  bool vfs_enabled = false;
  std::vector<std::string> sparse_prefixes;
  std::optional<std::string> pending_upload_session;
  std::string effective_role;
  std::optional<std::string> server_org;

  static vesk_core::codec::JsonResult<WorkspaceMetaV2> deserialize_json(std::span<const std::uint8_t> bytes);
  static vesk_core::codec::CompactResult<WorkspaceMetaV2> deserialize_bin(std::span<const std::uint8_t> bytes);
  // Appends the compact JSON object (all 13 keys, absent values as null).
  void serialize_json(std::vector<std::uint8_t>& out) const;

  static constexpr auto describe() {
    using namespace vesk_core::codec;
    using R = WorkspaceMetaV2;
    return record<R>(
        "WorkspaceMetaV2", Missing::Default, field("workspace_id", &R::workspace_id),
        field("server_origin", &R::server_origin), field("branch_path", &R::branch_path),
        field("base_rev", &R::base_rev), field("auth_token", &R::auth_token), field("username", &R::username),
        field("ca_cert_path", &R::ca_cert_path), field("accept_self_signed", &R::accept_self_signed),
        field("vfs_enabled", &R::vfs_enabled), field("sparse_prefixes", &R::sparse_prefixes),
        field("pending_upload_session", &R::pending_upload_session), field("effective_role", &R::effective_role),
        field("server_org", &R::server_org));
  }
  friend bool operator==(const WorkspaceMetaV2&, const WorkspaceMetaV2&) = default;
};

struct WorkspaceStateLegacyV0 {
  std::string workspace_id;
  std::string server_origin;
  std::string branch_path;
  std::uint64_t base_rev = 0;
  std::string auth_token;
  std::string username;
  std::optional<std::string> ca_cert_path;
  bool accept_self_signed = false;
  bool vfs_enabled = false;
  std::vector<std::string> sparse_prefixes;
  std::optional<std::string> pending_upload_session;
  std::string effective_role;
  std::optional<std::string> server_org;
  std::map<std::string, std::string> changelists;
  std::map<std::string, WorkspaceEntrySnapshot> entries;
  std::map<std::string, FileManifest> manifests;
  std::map<std::string, LockPolicy> lock_policies;

  static vesk_core::codec::CompactResult<WorkspaceStateLegacyV0> deserialize_bin(
      std::span<const std::uint8_t> bytes);
  // Every field to the field of the same name; the four newer ones absent.
  WorkspaceState into_state() &&;

  static constexpr auto describe() {
    using namespace vesk_core::codec;
    using R = WorkspaceStateLegacyV0;
    return record<R>(
        "WorkspaceStateLegacyV0", field("workspace_id", &R::workspace_id),
        field("server_origin", &R::server_origin), field("branch_path", &R::branch_path),
        field("base_rev", &R::base_rev), field("auth_token", &R::auth_token), field("username", &R::username),
        field("ca_cert_path", &R::ca_cert_path), field("accept_self_signed", &R::accept_self_signed),
        field("vfs_enabled", &R::vfs_enabled), field("sparse_prefixes", &R::sparse_prefixes),
        field("pending_upload_session", &R::pending_upload_session), field("effective_role", &R::effective_role),
        field("server_org", &R::server_org), field("changelists", &R::changelists),
        field("entries", &R::entries), field("manifests", &R::manifests),
        field("lock_policies", &R::lock_policies));
  }
  friend bool operator==(const WorkspaceStateLegacyV0&, const WorkspaceStateLegacyV0&) = default;
};

struct StatCacheEntry {
  std::uint64_t size = 0;
  __int128 mtime_ns = 0;  // last write, nanoseconds since the Unix epoch (negative before it)
  __int128 ctime_ns = 0;  // creation time as the raw Windows file-time count (100 ns since 1601)
  Blake3Hash manifest_whole_hash{};

  static vesk_core::codec::JsonResult<StatCacheEntry> deserialize_json(std::span<const std::uint8_t> bytes);
  static vesk_core::codec::CompactResult<StatCacheEntry> deserialize_bin(std::span<const std::uint8_t> bytes);
  void serialize_json(std::vector<std::uint8_t>& out) const;

  static constexpr auto describe() {
    using namespace vesk_core::codec;
    using R = StatCacheEntry;
    return record<R>("StatCacheEntry", Missing::Default, field("size", &R::size), field("mtime_ns", &R::mtime_ns),
                     field("ctime_ns", &R::ctime_ns), field("manifest_whole_hash", &R::manifest_whole_hash));
  }
  friend bool operator==(const StatCacheEntry&, const StatCacheEntry&) = default;
};

// The value of the single state row of older databases: enveloped JSON of a
// WorkspaceState, else a bare WorkspaceState, else a bare legacy record
// (converted). When both bare forms fail the error is the first one's. The
// label in error texts is "{db_file_name} (legacy ws_state)".
CoreResult<WorkspaceState> decode_legacy_state_row(std::span<const std::uint8_t> bytes,
                                                   std::string_view db_file_name);

// Appends the bare compact form of an entry or a manifest row value (no
// envelope, no length) and returns the number of bytes appended. A reused
// buffer is emptied by the caller before each row.
CoreResult<std::size_t> encode_record_bin(const WorkspaceEntrySnapshot& entry, std::vector<std::uint8_t>& out);
CoreResult<std::size_t> encode_record_bin(const FileManifest& manifest, std::vector<std::uint8_t>& out);

}  // namespace vesk_client::workspace
