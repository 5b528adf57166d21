#pragma once
// Manifests as the server sends them. The wire form normally carries every
// chunk of the file; a two-level manifest may instead name only its leaves
// (`leaf_manifest_hashes`), whose chunk lists GetFileManifestsBatch answers
// in whatever order the server likes. Every reader of server manifests
// completes them here, so the leaves are always joined by hash, in the
// order the manifest names them.
//
//   auto whole = co_await complete_server_manifest(client, std::move(wire), "art/hero.psd");
//   auto read = vesk_cdc::wire_manifest::from_wire(*whole);

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/pb/bytes.hpp"
#include "vesk-core/rpc/common.hpp"

namespace vesk_client::sync {

// A two-level manifest without chunks of its own that names leaves.
[[nodiscard]] bool names_leaves_only(const vesk_core::rpc::FileManifest& wire);

// The chunks of the leaves in the order of `leaf_hashes`, each leaf found
// among the answers by its manifest_hash (answers for hashes not asked for
// are left aside). A leaf hash that is not 32 bytes, a leaf no answer holds
// and a leaf answered more than once fail naming the file: InvalidArgument,
// NotFound "Leaf manifest {} of '{}' is missing from the server's answer"
// and InvalidArgument "Leaf manifest {} of '{}' was answered more than once".
[[nodiscard]] vesk_core::CoreResult<std::vector<vesk_core::rpc::ChunkDescriptor>> join_leaf_chunks(
    std::span<const vesk_core::pb::Bytes> leaf_hashes, const std::vector<vesk_core::rpc::FileManifest>& answers,
    std::string_view file);

// The manifest with every chunk in it: as it came when it carries its
// chunks; else its leaves fetched with GetFileManifestsBatch (each distinct
// leaf once, field 2 true, at most kManifestBatchSize a call) and joined by
// join_leaf_chunks. A failed call fails through classify_server_error.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<vesk_core::rpc::FileManifest>> complete_server_manifest(
    transport::ServerClient client, vesk_core::rpc::FileManifest wire, std::string file);

}  // namespace vesk_client::sync
