#pragma once
// Plain Unicode text on the clipboard (CF_UNICODETEXT, NUL-terminated
// UTF-16). Another program may hold the clipboard for a moment, so opening
// tries five times with a 1 ms sleep between tries.

#include <optional>
#include <string>
#include <string_view>

namespace welmo_platform::win32 {

inline constexpr int kClipboardOpenTries = 5;

// OpenClipboard(no owner), retried; whether it is open.
[[nodiscard]] bool open_clipboard();
// The text, possibly empty; none when the clipboard cannot be opened or
// holds no text.
[[nodiscard]] std::optional<std::string> clipboard_get_text();
// Replaces the clipboard's contents with the text. The clipboard is emptied
// even when the text cannot be stored.
[[nodiscard]] bool clipboard_set_text(std::string_view text);

}  // namespace welmo_platform::win32
