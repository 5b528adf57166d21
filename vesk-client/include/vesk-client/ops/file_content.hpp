#pragma once
// The whole content of one file as it stands in one revision on the server,
// for the three-way merges of a branch switch and a merge. Touches neither
// the workspace nor the chunk store.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::ops {

inline constexpr const char* kEvictedContentDetail = "Content evicted by retention policy";
// The most the buffer reserves up front from the size the server declares;
// beyond it the buffer grows with the bytes that really arrive.
inline constexpr std::size_t kFileContentReserveCap = 64 * 1024 * 1024;

// The two sides of the IntegrityMismatch of a stream longer than its node.
inline constexpr const char* kDeclaredSizeText = "{} bytes";
inline constexpr const char* kBeyondSizeText = "at least {} bytes";
// A stream may send empty chunks, but never this many in a row: a server
// that only sends them would keep the read going for ever.
inline constexpr std::size_t kFileContentEmptyRunLimit = 64;
inline constexpr const char* kEmptyRunText = "Server sent {} empty chunks in a row for {}";

// Asks GetNodeInfo about `path` ("/"-rooted repository path) at `rev`, then
// streams its bytes with GetFileRange and joins the chunks in arrival order.
// NotFound "Not found: {path}" without a node, Evicted for content a
// retention rule removed (no content is asked for then); a stream error
// gives the error and none of the bytes gathered before it. The bytes never
// pass the node's logical_size: the message that would is IntegrityMismatch
// (the declared size, at least the size it would make). With a manifest hash
// the bytes returned must have it (IntegrityMismatch expected, computed).
// kFileContentEmptyRunLimit empty chunks in a row end the read (Network
// "Server sent {} empty chunks in a row for {path}").
[[nodiscard]] runtime::Task<vesk_core::CoreResult<std::vector<std::uint8_t>>> fetch_file_content(
    transport::ServerClient client, std::string path, std::optional<std::uint64_t> rev);

}  // namespace vesk_client::ops
