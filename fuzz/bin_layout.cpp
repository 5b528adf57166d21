// Bare compact row values of the workspace database from arbitrary bytes:
// never a crash or an oversized allocation; whatever decodes re-encodes to
// bytes that decode to the same value, and those are the shortest form.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vesk-client/workspace/rows.hpp"

namespace {

namespace ws = vesk_client::workspace;

template <class T>
void check_round_trip(const T& value) {
  std::vector<std::uint8_t> bytes;
  if (ws::encode_bin(value, bytes) != bytes.size()) __builtin_trap();
  auto again = ws::decode_bin<T>(bytes);
  if (!again || !(again->value == value) || again->consumed != bytes.size()) __builtin_trap();
  std::vector<std::uint8_t> twice;
  ws::encode_bin(again->value, twice);
  if (twice != bytes) __builtin_trap();
}

template <class T>
void round_trip(std::span<const std::uint8_t> in) {
  auto first = ws::decode_bin<T>(in);
  if (!first) {
    (void)first.error().to_string();
    return;
  }
  if (first->consumed > in.size()) __builtin_trap();
  check_round_trip(first->value);
}

void state_row(std::span<const std::uint8_t> in) {
  auto row = ws::decode_state_row_bin(in);
  auto current = ws::decode_bin<ws::WorkspaceState>(in);
  if (current) {
    if (!row || !(row->value == current->value)) __builtin_trap();
  } else if (!row && !(row.error() == current.error())) {
    __builtin_trap();
  }
  if (row) check_round_trip(row->value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> in(data + 1, size - 1);
  switch (data[0] % 9) {
    case 0: round_trip<vesk_core::oplog_records::WorkspaceEntrySnapshot>(in); break;
    case 1: round_trip<vesk_core::records::FileManifest>(in); break;
    case 2: round_trip<ws::WorkspaceMetaV2>(in); break;
    case 3: round_trip<ws::StatCacheEntry>(in); break;
    case 4: round_trip<ws::WorkspaceState>(in); break;
    case 5: round_trip<ws::WorkspaceStateLegacyV0>(in); break;
    case 6: round_trip<ws::DeletedProps>(in); break;
    case 7: round_trip<ws::LockOverride>(in); break;
    default: state_row(in); break;
  }
  return 0;
}
