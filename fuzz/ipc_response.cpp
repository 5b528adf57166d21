// The agent's answers decoded from arbitrary bytes: never a crash, and
// whatever decodes re-encodes to exactly encoded_len() bytes that decode to
// the same answer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vesk-core/ipc/ipc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto first = vesk_core::ipc::IpcResponse::decode(std::span(data, size));
  if (!first) {
    (void)first.error().to_string();
    return 0;
  }
  std::vector<std::uint8_t> bytes;
  first->encode(bytes);
  if (bytes.size() != first->encoded_len()) __builtin_trap();
  const auto second = vesk_core::ipc::IpcResponse::decode(bytes);
  if (!second || !(*second == *first)) __builtin_trap();
  std::vector<std::uint8_t> again;
  second->encode(again);
  if (again != bytes) __builtin_trap();
  return 0;
}
