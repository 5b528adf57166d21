// Any diff-tool.toml text either reads or fails with an error text; settings
// that read are written as a document that reads as the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vesk-client/records/difftool_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vesk_client::records::DiffToolTomlEnvelope;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto envelope = DiffToolTomlEnvelope::deserialize_toml(text);
  if (!envelope) {
    if (envelope.error().to_string().empty()) std::abort();
    return 0;
  }
  const auto written = envelope->diff_tool.to_toml_document();
  if (!written || !written->starts_with("# Vesk Diff/Merge Tool Configuration\n")) std::abort();
  const auto back = DiffToolTomlEnvelope::deserialize_toml(*written);
  if (!back || *back != *envelope) std::abort();
  return 0;
}
