#pragma once
// Answers of ShelfService (vesk.rpc.v1) and the reading of shelved tree
// mutations. PromoteShelf answers with CommitResponse (transfer_responses.hpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesk-core/hash.hpp"
#include "vesk-core/rpc/common.hpp"

namespace vesk_core::rpc {

// The summary of one shelf; the answer of CreateShelf.
struct ShelfRecord {
  std::string shelf_id{};
  std::string owner{};
  std::uint64_t base_rev = 0;
  std::string branch_path{};
  std::string description{};
  std::int64_t created_at_utc = 0;
  std::uint64_t mutated_count = 0;
  std::uint64_t total_delta_bytes = 0;
  std::string ci_status{};
  std::string ci_url{};
  static constexpr auto pb_fields() {
    using M = ShelfRecord;
    return pb::message<M>("ShelfRecord",
        pb::field(1, "shelf_id", &M::shelf_id),
        pb::field(2, "owner", &M::owner),
        pb::field(3, "base_rev", &M::base_rev),
        pb::field(4, "branch_path", &M::branch_path),
        pb::field(5, "description", &M::description),
        pb::field(6, "created_at_utc", &M::created_at_utc),
        pb::field(7, "mutated_count", &M::mutated_count),
        pb::field(8, "total_delta_bytes", &M::total_delta_bytes),
        pb::field(9, "ci_status", &M::ci_status),
        pb::field(10, "ci_url", &M::ci_url));
  }
  VESK_PB_MESSAGE(ShelfRecord)
};

// One shelf with its mutations (in application order) and the manifests they name.
struct ShelfDetail {
  std::optional<ShelfRecord> record{};
  std::vector<TreeMutation> mutations{};
  std::vector<FileManifest> manifests{};
  static constexpr auto pb_fields() {
    using M = ShelfDetail;
    return pb::message<M>("ShelfDetail",
        pb::field(1, "record", &M::record),
        pb::field(2, "mutations", &M::mutations),
        pb::field(3, "manifests", &M::manifests));
  }
  VESK_PB_MESSAGE(ShelfDetail)
};

struct ListShelvesResponse {
  std::vector<ShelfRecord> shelves{};
  static constexpr auto pb_fields() {
    using M = ListShelvesResponse;
    return pb::message<M>("ListShelvesResponse",
        pb::field(1, "shelves", &M::shelves));
  }
  VESK_PB_MESSAGE(ListShelvesResponse)
};

struct DeleteShelfResponse {
  bool deleted = false;
  static constexpr auto pb_fields() {
    using M = DeleteShelfResponse;
    return pb::message<M>("DeleteShelfResponse",
        pb::field(1, "deleted", &M::deleted));
  }
  VESK_PB_MESSAGE(DeleteShelfResponse)
};

// ---- reading rules ----------------------------------------------------------

// What applying one shelved mutation does. `op` 0, 6 and values outside 0..8
// are Skip, and so is a move without `source_path`.
enum class ShelfAction : std::uint8_t {
  Skip,
  FileContent,     // 1
  Directory,       // 2
  Symlink,         // 3: an absent target is the empty text
  Delete,          // 4
  Move,            // 5
  SetProperty,     // 7
  DeleteProperty,  // 8
};
ShelfAction shelf_action(const TreeMutation& mutation);

// The shelf's manifests by their manifest_hash, for file mutations that name
// them; a manifest whose hash is not 32 bytes can be named by no mutation and
// is left out.
std::unordered_map<hash::Blake3Hash, const FileManifest*> shelf_manifest_index(const ShelfDetail& detail);

// "Deleted shelf '{}'" with the id that was asked for.
std::string deleted_shelf_text(std::string_view shelf_id);
// "Unshelved {} file(s)".
std::string unshelved_text(std::size_t applied_paths);

}  // namespace vesk_core::rpc

// Every message above; their codec is compiled once, in vesk-core src/rpc/codec_*.cpp.
#define VESK_RPC_SHELF_RESPONSES_MESSAGES(X) \
  X(vesk_core::rpc::ShelfRecord) \
  X(vesk_core::rpc::ShelfDetail) \
  X(vesk_core::rpc::ListShelvesResponse) \
  X(vesk_core::rpc::DeleteShelfResponse)
VESK_RPC_SHELF_RESPONSES_MESSAGES(VESK_PB_EXTERN_CODEC)
