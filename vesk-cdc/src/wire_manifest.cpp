/*
 * Turns a manifest received over RPC into an in-memory one with its chunk list, stopping at the
 * first error; the second overload also demands a given hash.
 */
#include "vesk-cdc/wire_manifest.hpp"

#include "vesk-cdc/manifest.hpp"
#include "vesk-core/rpc/repo_responses.hpp"

namespace vesk_cdc::wire_manifest {

vesk_core::CoreResult<WireManifest> from_wire(const vesk_core::rpc::FileManifest& wire) {
  auto content = VESK_TRY(vesk_core::rpc::read_wire_manifest(wire));
  auto refs = VESK_TRY(manifest::build_leaf_refs(content.chunks, content.total_size, content.whole_file_blake3));
  // content.chunks is moved out only here, after build_leaf_refs has used it to build the
  // manifest.
  return WireManifest{std::move(refs.manifest), std::move(content.chunks)};
}

vesk_core::CoreResult<WireManifest> from_wire(const vesk_core::rpc::FileManifest& wire,
                                              const vesk_core::hash::Blake3Hash& expected) {
  auto read = VESK_TRY(from_wire(wire));
  if (const auto computed = read.manifest.hash(); computed != expected)
    return vesk_core::fail(vesk_core::error::CoreError::integrity_mismatch(expected.to_hex(), computed.to_hex()));
  return read;
}

}  // namespace vesk_cdc::wire_manifest
