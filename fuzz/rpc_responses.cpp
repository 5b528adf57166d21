// Server answers decoded from arbitrary bytes. The first byte picks the
// answer type, the rest is its encoding. Never a crash; whatever decodes
// re-encodes to exactly encoded_len() bytes that decode to the same answer,
// and the reading rules accept every decoded value without failing hard.
#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "vesk-core/rpc/auth_responses.hpp"
#include "vesk-core/rpc/history_responses.hpp"
#include "vesk-core/rpc/lock_responses.hpp"
#include "vesk-core/rpc/ref_responses.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-core/rpc/repo_responses.hpp"
#include "vesk-core/rpc/shelf_responses.hpp"
#include "vesk-core/rpc/transfer_responses.hpp"

namespace {

namespace rpc = vesk_core::rpc;

using Answers = std::tuple<
    rpc::GetHeadResponse, rpc::GetNodeInfoResponse, rpc::ListDirectoryResponse, rpc::FileManifest,
    rpc::GetFileManifestsBatchResponse, rpc::FileRangeChunk, rpc::TreeSnapshotChunk, rpc::TreeDeltaChunk,
    rpc::GetLogResponse, rpc::DiffRevisionsResponse, rpc::BlameFileResponse, rpc::SetRevPropResponse,
    rpc::ResolveRefResponse, rpc::BranchInfo, rpc::DeleteRefResponse, rpc::TagInfo,
    rpc::GetCommitGraphResponse, rpc::FindMergeBaseResponse, rpc::ListTrashRefsResponse,
    rpc::RestoreTrashRefResponse, rpc::ShelfRecord, rpc::ShelfDetail, rpc::ListShelvesResponse,
    rpc::DeleteShelfResponse, rpc::LoginResponse, rpc::WhoAmIResponse, rpc::GetUserAvatarResponse,
    rpc::SetUserAvatarResponse, rpc::RedeemInviteLinkResponse, rpc::AcquireLockResponse,
    rpc::ReleaseLockResponse, rpc::ListLocksResponse, rpc::WatchLockResponse,
    rpc::ListTeamPresenceResponse, rpc::PublishPresenceResponse, rpc::NegotiateHaveWantResponse,
    rpc::UploadChunkBatchResponse, rpc::DownloadedChunkFrame, rpc::CommitResponse,
    rpc::FindPeersForChunksResponse, rpc::ReportSwarmTransferResponse>;

// Results are dropped on purpose: the node readers pass if they return at all, so a wrong name or
// value would go unnoticed here. Nodes reach this from four answer types, through read().
void read_node(const rpc::NodeEntry& e) {
  (void)rpc::node_id_decimal(rpc::node_id_value(e.node_id));
  (void)rpc::node_kind_info_name(e.kind);
  (void)rpc::node_kind_listing_name(e.kind);
  (void)rpc::lock_policy_name(rpc::lock_policy_from_wire(e.effective_lock_policy));
  (void)rpc::hydration_from_wire(e.effective_hydration);
  (void)rpc::node_manifest_hash(e);
  for (const auto& p : e.explicit_props) (void)rpc::property_text(p);
}

// The reading rules of the answers that have them.
template <class T>
void read(const T& m, std::size_t offered) {
  // Only the branch matching T is instantiated, which lets each one name fields the other answers
  // lack. A type with no branch compiles to an empty body, so a new answer with reading rules
  // needs its own branch here.
  if constexpr (std::is_same_v<T, rpc::GetNodeInfoResponse>) {
    // A decoded answer may come without an entry, so it is tested before the dereference.
    if (m.entry) read_node(*m.entry);
  } else if constexpr (std::is_same_v<T, rpc::ListDirectoryResponse> || std::is_same_v<T, rpc::TreeSnapshotChunk>) {
    for (const auto& e : m.entries) read_node(e);
  } else if constexpr (std::is_same_v<T, rpc::TreeDeltaChunk>) {
    (void)rpc::hash_if_valid(m.to_root_node_rev_id);
    for (const auto& item : m.items) {
      (void)rpc::delta_item_action(item);
      // The action is read even when the item carries no entry; only the node reading depends on
      // one.
      if (item.entry) read_node(*item.entry);
    }
  } else if constexpr (std::is_same_v<T, rpc::FileManifest>) {
    (void)rpc::read_wire_manifest(m);
  } else if constexpr (std::is_same_v<T, rpc::GetFileManifestsBatchResponse>) {
    (void)rpc::manifests_by_hash(m.manifests);
  } else if constexpr (std::is_same_v<T, rpc::GetLogResponse>) {
    for (const auto& r : m.revisions)
      for (const auto& p : r.rev_props) (void)rpc::property_text(p);
  } else if constexpr (std::is_same_v<T, rpc::ShelfDetail>) {
    (void)rpc::shelf_manifest_index(m);
    for (const auto& mu : m.mutations) (void)rpc::shelf_action(mu);
  } else if constexpr (std::is_same_v<T, rpc::SetUserAvatarResponse>) {
    (void)rpc::avatar_changed_text(m);
  } else if constexpr (std::is_same_v<T, rpc::AcquireLockResponse>) {
    (void)rpc::acquired_lock(m);
  } else if constexpr (std::is_same_v<T, rpc::NegotiateHaveWantResponse>) {
    // The offered count comes from the input length, not from the bitmap, so the two may disagree.
    // A refusal is fine; an accepted bitmap must not select more chunks than were offered.
    auto wanted = rpc::wanted_chunks(m.want_bitmap, offered);
    if (wanted && wanted->size() > offered) __builtin_trap();
  } else if constexpr (std::is_same_v<T, rpc::DownloadedChunkFrame>) {
    (void)rpc::check_downloaded_frame(m);
  } else if constexpr (std::is_same_v<T, rpc::CommitResponse>) {
    (void)rpc::committed_root_hash(m);
    (void)rpc::commit_result_text(m);
  } else if constexpr (std::is_same_v<T, rpc::FindPeersForChunksResponse>) {
    // The plan may drop assignments or be refused, but must not hold more than the answer listed.
    auto plan = rpc::plan_peer_fetch(m);
    if (plan && plan->assignments.size() > m.assignments.size()) __builtin_trap();
  }
}

template <class T>
void run(std::span<const std::uint8_t> input, std::size_t offered) {
  const auto first = T::decode(input);
  // Most arbitrary input may end here as a normal outcome; the error text is still built so that
  // its formatting is exercised.
  if (!first) {
    (void)first.error().to_string();
    return;
  }
  read(*first, offered);
  std::vector<std::uint8_t> bytes;
  first->encode(bytes);
  // The vector started empty, so its size is exactly what this one encode wrote.
  if (bytes.size() != first->encoded_len()) __builtin_trap();
  const auto second = T::decode(bytes);
  // The comparison is between decoded values, not with the input bytes, so input encoded
  // differently from how encode() writes it still passes.
  if (!second || !(*second == *first)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The table has 41 types, so byte 35 and byte 76 both pick index 35, NegotiateHaveWantResponse.
  // Inserting or reordering types changes what a saved input tests.
  const std::size_t pick = data[0] % std::tuple_size_v<Answers>;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  // The selector byte counts too: an 11-byte input offers 33 chunks, and the count is at least 3.
  const std::size_t offered = size * 3;  // a chunk count the bitmap may or may not cover
  // Turns the run-time pick into a compile-time type: the fold tests every index, and exactly one
  // equals pick because the modulo keeps it in range.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((pick == I ? run<std::tuple_element_t<I, Answers>>(input, offered) : void()), ...);
  }(std::make_index_sequence<std::tuple_size_v<Answers>>{});
  return 0;
}
