#pragma once
// Line breaking: where a line may end between two characters. Wrapping
// itself is TextSystem::wrap_text, which measures with the shaping advances.

#include <cstdint>

namespace welmo_text::wrap {

// Whether a line may end between a and b (line feeds, spaces, dashes, and
// around CJK the punctuation that must not start or end a line).
[[nodiscard]] bool can_break_between(std::uint32_t a, std::uint32_t b) noexcept;

[[nodiscard]] bool is_cjk(std::uint32_t cp) noexcept;

// The spaces a line does not count at its end.
[[nodiscard]] bool is_break_space(std::uint32_t cp) noexcept;

}  // namespace welmo_text::wrap
