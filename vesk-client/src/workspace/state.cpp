#include "vesk-client/workspace/state.hpp"

#include <utility>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "vesk-core/envelope.hpp"

namespace vesk_client::workspace {

namespace codec = vesk_core::codec;

namespace {

template <class T>
codec::CompactResult<T> read_bare(std::span<const std::uint8_t> bytes) {
  return vesk_core::envelope::bare_compact<T>(bytes);
}

codec::CompactResult<WorkspaceState> read_bare_legacy_v0(std::span<const std::uint8_t> bytes) {
  auto legacy = WorkspaceStateLegacyV0::deserialize_bin(bytes);
  if (!legacy) return std::unexpected(std::move(legacy).error());
  return std::move(*legacy).into_state();
}

}  // namespace

// ---- readers and writers ------------------------------------------------------------

codec::JsonResult<WorkspaceState> WorkspaceState::deserialize_json(std::span<const std::uint8_t> bytes) {
  return codec::read_json<WorkspaceState>(bytes);
}
codec::CompactResult<WorkspaceState> WorkspaceState::deserialize_bin(std::span<const std::uint8_t> bytes) {
  return read_bare<WorkspaceState>(bytes);
}

codec::JsonResult<WorkspaceMetaV2> WorkspaceMetaV2::deserialize_json(std::span<const std::uint8_t> bytes) {
  return codec::read_json<WorkspaceMetaV2>(bytes);
}
codec::CompactResult<WorkspaceMetaV2> WorkspaceMetaV2::deserialize_bin(std::span<const std::uint8_t> bytes) {
  return read_bare<WorkspaceMetaV2>(bytes);
}
void WorkspaceMetaV2::serialize_json(std::vector<std::uint8_t>& out) const { codec::write_json(*this, out); }

codec::CompactResult<WorkspaceStateLegacyV0> WorkspaceStateLegacyV0::deserialize_bin(
    std::span<const std::uint8_t> bytes) {
  return read_bare<WorkspaceStateLegacyV0>(bytes);
}

codec::JsonResult<StatCacheEntry> StatCacheEntry::deserialize_json(std::span<const std::uint8_t> bytes) {
  return codec::read_json<StatCacheEntry>(bytes);
}
codec::CompactResult<StatCacheEntry> StatCacheEntry::deserialize_bin(std::span<const std::uint8_t> bytes) {
  return read_bare<StatCacheEntry>(bytes);
}
void StatCacheEntry::serialize_json(std::vector<std::uint8_t>& out) const { codec::write_json(*this, out); }

CoreResult<WorkspaceState> decode_legacy_state_row(std::span<const std::uint8_t> bytes,
                                                   std::string_view db_file_name) {
  using vesk_core::envelope::BareForm;
  static constexpr BareForm<WorkspaceState> forms[] = {&read_bare<WorkspaceState>, &read_bare_legacy_v0};
  const std::string what = fmt::format("{} (legacy ws_state)", db_file_name);
  return vesk_core::envelope::decode_record<WorkspaceState>(bytes, kWorkspaceRowSchemaVersion, what,
                                                            std::span<const BareForm<WorkspaceState>>(forms));
}

CoreResult<std::size_t> encode_record_bin(const WorkspaceEntrySnapshot& entry, std::vector<std::uint8_t>& out) {
  return codec::encode_compact(entry, out);
}
CoreResult<std::size_t> encode_record_bin(const FileManifest& manifest, std::vector<std::uint8_t>& out) {
  return codec::encode_compact(manifest, out);
}

// ---- conversions --------------------------------------------------------------------

WorkspaceState WorkspaceStateLegacyV0::into_state() && {
  WorkspaceState s;
  s.workspace_id = std::move(workspace_id);
  s.server_origin = std::move(server_origin);
  s.branch_path = std::move(branch_path);
  s.base_rev = base_rev;
  s.auth_token = std::move(auth_token);
  s.username = std::move(username);
  s.ca_cert_path = std::move(ca_cert_path);
  s.accept_self_signed = accept_self_signed;
  s.vfs_enabled = vfs_enabled;
  s.sparse_prefixes = std::move(sparse_prefixes);
  s.pending_upload_session = std::move(pending_upload_session);
  s.effective_role = std::move(effective_role);
  s.server_org = std::move(server_org);
  s.changelists = std::move(changelists);
  s.entries = std::move(entries);
  s.manifests = std::move(manifests);
  s.lock_policies = std::move(lock_policies);
  return s;
}

WorkspaceMetaV2 WorkspaceState::meta() const {
  return WorkspaceMetaV2{workspace_id,       server_origin, branch_path,     base_rev,
                         auth_token,         username,      ca_cert_path,    accept_self_signed,
                         vfs_enabled,        sparse_prefixes, pending_upload_session, effective_role,
                         server_org};
}

void WorkspaceState::assign_meta(WorkspaceMetaV2 m) {
  workspace_id = std::move(m.workspace_id);
  server_origin = std::move(m.server_origin);
  branch_path = std::move(m.branch_path);
  base_rev = m.base_rev;
  auth_token = std::move(m.auth_token);
  username = std::move(m.username);
  ca_cert_path = std::move(m.ca_cert_path);
  accept_self_signed = m.accept_self_signed;
  vfs_enabled = m.vfs_enabled;
  sparse_prefixes = std::move(m.sparse_prefixes);
  pending_upload_session = std::move(m.pending_upload_session);
  effective_role = std::move(m.effective_role);
  server_org = std::move(m.server_org);
}

// ---- snapshots ----------------------------------------------------------------------

WorkspaceSnapshot WorkspaceState::take_snapshot(DirtyBlobMap dirty_blobs) const {
  WorkspaceSnapshot snapshot;
  snapshot.base_rev = base_rev;
  snapshot.branch_path = branch_path;
  snapshot.entries = entries;
  snapshot.changelists = changelists;
  snapshot.dirty_blobs = std::move(dirty_blobs);
  return snapshot;
}

void WorkspaceState::restore_snapshot(WorkspaceSnapshot snapshot) {
  base_rev = snapshot.base_rev;
  branch_path = std::move(snapshot.branch_path);
  entries = std::move(snapshot.entries);
  changelists = std::move(snapshot.changelists);
  // try_emplace keeps a description the snapshot already has.
  changelists.try_emplace(kDefaultChangelistId, kDefaultChangelistDescription);
}

std::string_view WorkspaceState::branch_name() const {
  std::string_view name = oslayer::text::trim_unicode_space(branch_path);
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  return name.empty() ? std::string_view("main") : name;
}

}  // namespace vesk_client::workspace
