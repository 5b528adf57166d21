#include "vesk-cdc/wire_manifest.hpp"

#include "vesk-cdc/manifest.hpp"
#include "vesk-core/rpc/repo_responses.hpp"

namespace vesk_cdc::wire_manifest {

vesk_core::CoreResult<WireManifest> from_wire(const vesk_core::rpc::FileManifest& wire) {
  auto content = VESK_TRY(vesk_core::rpc::read_wire_manifest(wire));
  auto refs = VESK_TRY(manifest::build_leaf_refs(content.chunks, content.total_size, content.whole_file_blake3));
  return WireManifest{std::move(refs.manifest), std::move(content.chunks)};
}

}  // namespace vesk_cdc::wire_manifest
