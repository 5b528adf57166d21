#pragma once
// Strings across the plain-C boundary of the file-manager entry points: one
// set of rules for null pointers, invalid text, embedded NULs and short
// buffers, so every entry point treats its host the same way.

#include <cstddef>
#include <optional>
#include <string_view>

namespace vesk_shell_ext::c_strings {

// The text up to the first NUL, borrowed from the host for the call; nothing
// for a null pointer or bytes that are not valid UTF-8.
[[nodiscard]] std::optional<std::string_view> c_str_arg(const char* s) noexcept;

// A new NUL-terminated copy the host gives back to free_c_string; null when
// the text holds a NUL (it could not be read back whole) or memory runs out.
[[nodiscard]] char* c_string_result(std::string_view text) noexcept;

// Releases a c_string_result string (null ignored), zeroing its first byte
// first so a host that reads it after freeing sees an empty string.
void free_c_string(char* s) noexcept;

// Writes text into the host's buffer: NULs removed, at most size - 1 bytes,
// never ending inside a character, then a NUL. Nothing for a null buffer or
// size 0. Invalid bytes arrive as U+FFFD, so the result is always UTF-8.
void copy_to_c_buffer(char* dest, std::size_t size, std::string_view text) noexcept;

}  // namespace vesk_shell_ext::c_strings
