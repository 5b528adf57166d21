#include "vesk-client/workspace/rows.hpp"

#include <utility>

namespace vesk_client::workspace {

namespace codec = vesk_core::codec;

codec::CompactResult<codec::Decoded<WorkspaceState>> decode_state_row_bin(std::span<const std::uint8_t> bytes) {
  auto current = decode_bin<WorkspaceState>(bytes);
  if (current) return current;
  // Older databases hold the 17-field form; read the same bytes again from
  // their start. Its failure is not reported: the current form's says more.
  auto legacy = decode_bin<WorkspaceStateLegacyV0>(bytes);
  if (!legacy) return current;
  return codec::Decoded<WorkspaceState>{std::move(legacy->value).into_state(), legacy->consumed};
}

}  // namespace vesk_client::workspace
