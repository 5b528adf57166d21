// Drives a pair of frame arenas with allocations, texts, formatted texts,
// forged spans and frame flips. Every span must resolve to exactly the bytes
// it was made from while its arena is unchanged, and to the empty text (never
// to stale memory) after that arena's reset; forged spans must never read
// outside a chunk.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "welmo-arena/frame_arena.hpp"
#include "fuzz_bytes.hpp"

namespace {

using Reader = vesk_fuzz::FuzzBytes;

struct Made {
  welmo_arena::frame_arena::TextSpan span;
  std::string text;
  int arena;
  std::uint64_t resets;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  auto arenas = welmo_arena::frame_arena::FrameArenas::make(in.byte() % 2 ? 0 : 256);
  std::vector<Made> made;
  while (in.n > 0) {
    welmo_arena::frame_arena::FrameArena& a = arenas.arena();
    const int cur = arenas.current;
    switch (in.byte() % 6) {
      case 0: {
        const std::size_t len = in.u32() % 200000;
        const std::size_t align = std::size_t{1} << (in.byte() % 10);
        if (auto r = a.alloc(len, align)) {
          if (reinterpret_cast<std::uintptr_t>(r->address) % align != 0) __builtin_trap();
          if (len) std::memset(r->address, 0xAB, len);
        }
        break;
      }
      case 1: {
        std::string text(in.byte(), static_cast<char>('a' + in.byte() % 26));
        auto s = a.alloc_text(text);
        made.push_back({s, text, cur, a.resets});
        break;
      }
      case 2: {
        const std::uint32_t n = in.u32();
        const std::size_t pad = in.byte() * 40u;
        auto s = a.alloc_fmt("{}:{:>{}}", n, "x", pad);
        if (s) made.push_back({*s, fmt::format("{}:{:>{}}", n, "x", pad), cur, a.resets});
        break;
      }
      case 3: {
        welmo_arena::frame_arena::TextSpan forged{a.arena_id, static_cast<std::uint32_t>(a.resets), in.byte() % 4u, in.u32(), in.u32()};
        const std::string_view v = a.resolve(forged);
        if (!v.empty()) {
          volatile char sink = v.front();
          sink = v.back();
          (void)sink;
        }
        break;
      }
      case 4:
        arenas.flip();
        break;
      default:
        a.run_drops_to(0);
        break;
    }
    for (const Made& m : made) {
      const welmo_arena::frame_arena::FrameArena& owner = arenas.arenas[m.arena];
      const std::string_view v = owner.resolve(m.span);
      if (owner.resets == m.resets) {
        if (v != m.text) __builtin_trap();
      } else if (!v.empty()) {
        __builtin_trap();
      }
    }
    if (made.size() > 64) made.erase(made.begin(), made.begin() + 32);
  }
  return 0;
}
