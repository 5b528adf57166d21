#pragma once
// Full Unicode case folding (the standard's common and full mappings, no
// Turkic special case): the form in which two names that a case-insensitive
// file system takes for one compare equal ("ſ" and "s", "K" the Kelvin sign
// and "k", "ß" and "ss").

#include <optional>
#include <string>
#include <string_view>

namespace vesk_core::case_fold {

// The folded UTF-8 text, or nothing when `text` is not valid UTF-8.
[[nodiscard]] std::optional<std::string> fold(std::string_view text);

}  // namespace vesk_core::case_fold
