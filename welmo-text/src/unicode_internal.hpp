#pragma once
// Helpers the unicode module's sources share.

namespace welmo_text::unicode {

// A-Z or a-z.
[[nodiscard]] inline bool is_ascii_letter(char32_t cp) noexcept { return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z'; }

}  // namespace welmo_text::unicode
