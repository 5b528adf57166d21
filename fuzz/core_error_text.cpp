// Any text inside any error variant formats without fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vesk-core/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)vesk_core::CoreError::conflict(text, text).to_string();
  (void)vesk_core::io_error_with_context(text, text, oslayer::IoError::from_errno(2)).to_string();
  return 0;
}
