// Any bytes as a Type 2 charstring, run without subroutines at two scales:
// the interpreter either fails or finishes within the glyph's operation and
// segment budgets, with no more operands than the stack allows.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "welmo-text/glyph_outline.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace go = welmo_text::glyph_outline;
  const std::vector<std::uint8_t> bytes(data, data + size);
  auto scratch = go::GlyphScratch::make();
  for (const float scale : {0.016f, 1e30f}) {
    scratch.begin_glyph();
    scratch.stack.clear();
    go::CharstringState state;
    state.font = bytes;
    state.scratch = &scratch;
    state.scale = scale;
    state.x_offset = 0.25f;
    if (state.run(0, bytes.size(), 0)) (void)state.close_path();
    if (scratch.stack.size() > go::kMaxCharstringStack) __builtin_trap();
    if (scratch.segments.size() > go::kMaxOutlineSegments) __builtin_trap();
  }
  return 0;
}
