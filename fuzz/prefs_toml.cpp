// Any client-prefs.toml text either reads or fails with an error text; a
// record that reads is written back, and that text reads as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vesk-client/records/prefs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto prefs = vesk_client::records::ClientPreferences::deserialize_toml(text);
  if (!prefs) {
    if (prefs.error().to_string().empty()) std::abort();
    return 0;
  }
  const auto written = prefs->to_toml_string();
  if (!written) std::abort();  // every text that read is UTF-8
  const auto back = vesk_client::records::ClientPreferences::deserialize_toml(*written);
  if (!back || *back != *prefs) std::abort();
  return 0;
}
