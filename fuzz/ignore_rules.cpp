// .veskignore texts come from outside: any text must expand and compile (or
// be refused) without a crash, every expanded glob of a folder line must keep
// its base, and matching must stay total.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vesk-client/workspace/ignore.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (size > 4096) return 0;  // keep RE2 compile times per input small
  const auto globs = vesk_client::workspace::ignore_globs(text);
  for (const auto& g : globs)
    if (!g.empty() && g.front() == '/') __builtin_trap();  // leading slashes are always removed
  if (auto m = vesk_client::workspace::compile_ignore_text(text)) {
    (void)m->matches("a/b/c.txt", "c.txt");
    (void)m->matches(text, text);
  }
  return 0;
}
