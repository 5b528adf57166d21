// The release feed parser on arbitrary response bodies (either form, any
// bytes): never a crash, and the same body always reads the same. The
// Ed25519 point check takes any 32 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vesk-client/updater/feed.hpp"
#include "vesk-client/updater/signature.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= 32) (void)vesk_client::updater::is_valid_ed25519_point(std::span<const std::uint8_t, 32>(data, 32));
  const std::span<const std::uint8_t> body(data, size);
  auto first = vesk_client::updater::parse_release_feed(body);
  auto again = vesk_client::updater::parse_release_feed(body);
  if (first.has_value() != again.has_value()) std::abort();
  if (first && !(*first == *again)) std::abort();
  return 0;
}
