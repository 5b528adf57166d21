// UTF-16 arrives from outside (clipboard data, dropped file names, registry
// values): any unit sequence must decode to valid UTF-8, and text without
// unpaired surrogates must survive the round trip unit for unit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "oslayer/utf16.hpp"
#include "oslayer/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < size; i += 2) units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  const std::string text = oslayer::utf16::from_units(units);
  if (!oslayer::utf8::is_valid(text)) std::abort();
  bool paired = true;
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (oslayer::utf16::is_high_surrogate(units[i]) && i + 1 < units.size() &&
        oslayer::utf16::is_low_surrogate(units[i + 1])) {
      ++i;
    } else if (oslayer::utf8::is_surrogate(units[i])) {
      paired = false;
    }
  }
  if (paired && oslayer::utf16::to_units(text) != units) std::abort();
  // Bytes as UTF-8 (invalid sequences replaced) always give a well-formed
  // unit sequence that decodes back to valid text.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!oslayer::utf8::is_valid(oslayer::utf16::from_units(oslayer::utf16::to_units(bytes)))) std::abort();
  return 0;
}
