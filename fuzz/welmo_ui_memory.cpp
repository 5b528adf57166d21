// The UI memory reader takes whatever sits in the window-state file. Any text
// must parse or fail cleanly, and a parsed store must survive being written
// and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "welmo-core/ui_memory.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto store = welmo_core::ui_memory::parse_store_ini(text);
  if (!store) return 0;
  const std::string again = store->serialize();
  auto reparsed = welmo_core::ui_memory::parse_store_ini(again);
  if (!reparsed) std::abort();
  // Sections that only ever held ignored lines are not written back.
  for (auto it = store->sections.begin(); it != store->sections.end();)
    it = it->second.empty() ? store->sections.erase(it) : std::next(it);
  if (reparsed->sections != store->sections) std::abort();
  return 0;
}
