#pragma once
// Answers of RepoService's history methods (vesk.rpc.v1): the revision log,
// the changes between revisions, the line blame and revision properties.
// RevisionInfo is also nested in the commit graph (ref_responses.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vesk-core/rpc/common.hpp"

namespace vesk_core::rpc {

// One revision. `parent_revs` is read packed or unpacked, mixed in any order.
struct RevisionInfo {
  std::uint64_t rev = 0;
  std::string author{};
  std::int64_t timestamp_utc = 0;
  std::string message{};
  std::vector<PropertyEntry> rev_props{};
  std::optional<std::uint64_t> reverts_rev{};
  std::uint64_t changed_paths_count = 0;
  std::vector<std::string> sample_paths{};
  std::uint32_t amend_count = 0;
  std::optional<std::int64_t> amended_at_utc{};
  std::optional<std::string> amended_by{};
  std::string branch{};
  std::vector<std::uint64_t> parent_revs{};
  std::vector<std::string> branch_heads{};
  std::vector<std::string> tags{};
  static constexpr auto pb_fields() {
    using M = RevisionInfo;
    return pb::message<M>("RevisionInfo",
        pb::field(1, "rev", &M::rev),
        pb::field(2, "author", &M::author),
        pb::field(3, "timestamp_utc", &M::timestamp_utc),
        pb::field(4, "message", &M::message),
        pb::field(5, "rev_props", &M::rev_props),
        pb::field(6, "reverts_rev", &M::reverts_rev),
        pb::field(7, "changed_paths_count", &M::changed_paths_count),
        pb::field(8, "sample_paths", &M::sample_paths),
        pb::field(9, "amend_count", &M::amend_count),
        pb::field(10, "amended_at_utc", &M::amended_at_utc),
        pb::field(11, "amended_by", &M::amended_by),
        pb::field(12, "branch", &M::branch),
        pb::field(13, "parent_revs", &M::parent_revs),
        pb::field(14, "branch_heads", &M::branch_heads),
        pb::field(15, "tags", &M::tags));
  }
  VESK_PB_MESSAGE(RevisionInfo)
};

struct GetLogResponse {
  std::vector<RevisionInfo> revisions{};
  static constexpr auto pb_fields() {
    using M = GetLogResponse;
    return pb::message<M>("GetLogResponse",
        pb::field(1, "revisions", &M::revisions));
  }
  VESK_PB_MESSAGE(GetLogResponse)
};

// One changed path; `kind` is numbered as NodeEntry.kind.
struct DiffChange {
  std::string path{};
  std::string change_kind{};
  std::optional<std::string> old_path{};
  std::int32_t kind = 0;
  std::uint64_t old_size = 0;
  std::uint64_t new_size = 0;
  std::string unified_text_diff{};
  static constexpr auto pb_fields() {
    using M = DiffChange;
    return pb::message<M>("DiffChange",
        pb::field(1, "path", &M::path),
        pb::field(2, "change_kind", &M::change_kind),
        pb::field(3, "old_path", &M::old_path),
        pb::field(4, "kind", &M::kind),
        pb::field(5, "old_size", &M::old_size),
        pb::field(6, "new_size", &M::new_size),
        pb::field(7, "unified_text_diff", &M::unified_text_diff));
  }
  VESK_PB_MESSAGE(DiffChange)
};

struct DiffRevisionsResponse {
  std::vector<DiffChange> changes{};
  static constexpr auto pb_fields() {
    using M = DiffRevisionsResponse;
    return pb::message<M>("DiffRevisionsResponse",
        pb::field(1, "changes", &M::changes));
  }
  VESK_PB_MESSAGE(DiffRevisionsResponse)
};

struct BlameLine {
  std::uint32_t line_number = 0;
  std::uint64_t rev = 0;
  std::string author{};
  std::int64_t timestamp_utc = 0;
  std::string text{};
  static constexpr auto pb_fields() {
    using M = BlameLine;
    return pb::message<M>("BlameLine",
        pb::field(1, "line_number", &M::line_number),
        pb::field(2, "rev", &M::rev),
        pb::field(3, "author", &M::author),
        pb::field(4, "timestamp_utc", &M::timestamp_utc),
        pb::field(5, "text", &M::text));
  }
  VESK_PB_MESSAGE(BlameLine)
};

struct BlameFileResponse {
  std::uint64_t resolved_rev = 0;
  std::vector<BlameLine> lines{};
  static constexpr auto pb_fields() {
    using M = BlameFileResponse;
    return pb::message<M>("BlameFileResponse",
        pb::field(1, "resolved_rev", &M::resolved_rev),
        pb::field(2, "lines", &M::lines));
  }
  VESK_PB_MESSAGE(BlameFileResponse)
};

// A successful SetRevProp call is the change done, whatever `ok` says.
struct SetRevPropResponse {
  bool ok = false;
  std::string hook_output{};
  static constexpr auto pb_fields() {
    using M = SetRevPropResponse;
    return pb::message<M>("SetRevPropResponse",
        pb::field(1, "ok", &M::ok),
        pb::field(2, "hook_output", &M::hook_output));
  }
  VESK_PB_MESSAGE(SetRevPropResponse)
};

// ---- reading rules ----------------------------------------------------------

// A deletion is exactly the code "D"; every other code fetches the later content.
bool is_deletion(const DiffChange& change);
// Directory changes (kind 2) take no part in the merge preview's comparison.
bool counts_in_merge_preview(const DiffChange& change);

// A property value as text: UTF-8 with each invalid sequence replaced by U+FFFD.
std::string property_text(const PropertyEntry& property);

}  // namespace vesk_core::rpc

// Every message above; their codec is compiled once, in vesk-core src/rpc/codec_*.cpp.
#define VESK_RPC_HISTORY_RESPONSES_MESSAGES(X) \
  X(vesk_core::rpc::RevisionInfo) \
  X(vesk_core::rpc::GetLogResponse) \
  X(vesk_core::rpc::DiffChange) \
  X(vesk_core::rpc::DiffRevisionsResponse) \
  X(vesk_core::rpc::BlameLine) \
  X(vesk_core::rpc::BlameFileResponse) \
  X(vesk_core::rpc::SetRevPropResponse)
VESK_RPC_HISTORY_RESPONSES_MESSAGES(VESK_PB_EXTERN_CODEC)
