#pragma once
// Shaping a run of text (one line, one font, one size) into positioned
// glyphs. The shaping itself is a member of the text system, which owns the
// glyph arrays and the run cache; these are the character tests it uses.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace welmo_text::shaper {

// A generation of shaping output ends after this many glyphs.
inline constexpr std::size_t kGenerationGlyphs = 0x20000;
// The run-record list is compacted (newer half kept) above this many records.
inline constexpr std::size_t kMaxRunRecords = 8191;

// Zero-width format characters and the soft hyphen: laid out, never drawn.
[[nodiscard]] bool is_invisible(std::uint32_t cp) noexcept;

// True when the text holds right-to-left letters, direction controls or
// U+FEFF, which must go through the bidirectional algorithm.
[[nodiscard]] bool needs_bidi(std::string_view text) noexcept;

// The mirrored partner of a bracket-like character, else the character.
[[nodiscard]] std::uint32_t mirror_char(std::uint32_t cp) noexcept;

// Bidi flags byte in bits 48-55, byte length in 32-47, offset in 0-31.
[[nodiscard]] constexpr std::uint64_t cluster_entry(std::uint64_t offset, std::uint64_t length,
                                                    std::uint8_t flags = 0) noexcept {
  return (offset & 0xFFFFFFFFu) | ((length & 0xFFFFu) << 32) | (std::uint64_t{flags} << 48);
}

}  // namespace welmo_text::shaper
