// The PEM certificate scanner of the trust-root file never misbehaves, and
// where the text is split between reads does not change what it finds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-client/transport/tls.hpp"

namespace {

using Scanned = std::expected<std::vector<std::vector<std::uint8_t>>, std::string>;

Scanned scan(std::string_view text, std::size_t split) {
  vesk_client::transport::PemCertificateScanner scanner;
  if (auto fed = scanner.feed(text.substr(0, split)); !fed) return std::unexpected(fed.error());
  if (auto fed = scanner.feed(text.substr(split)); !fed) return std::unexpected(fed.error());
  return scanner.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto whole = scan(text, size);
  const auto split = scan(text, size / 2);
  if (whole.has_value() != split.has_value()) std::abort();
  if (whole && *whole != *split) std::abort();
  if (!whole && whole.error().empty()) std::abort();
  return 0;
}
