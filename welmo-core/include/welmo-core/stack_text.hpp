#pragma once
// Small text helpers of the persisted UI memory and of the other Welmo texts
// that are read back: a fixed 128-byte buffer that numbers can be formatted
// into without allocating, the shortest round-trip text of a float, ASCII
// case-insensitive keywords, and the tests that decide whether a key or a
// value must be written escaped.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "oslayer/text.hpp"

namespace welmo_core::stack_text {

// A write either fits whole or appends nothing, so a text that does not fit
// is never left cut in the middle of a character.
class StackText {
 public:
  static constexpr std::size_t kCapacity = 128;

  // Appends the bytes of s; false (nothing appended) when they do not fit.
  bool write_str(std::string_view s) noexcept;
  // Appends the UTF-8 form of c; false (nothing appended) when it does not
  // fit or c is not a Unicode scalar value.
  bool write_char(char32_t c) noexcept;
  // Appends the whole formatted text or, when it does not fit, nothing.
  template <class... Args>
  bool format(fmt::format_string<Args...> f, Args&&... args) {
    const std::size_t room = kCapacity - len_;
    const auto res = fmt::format_to_n(buf_.data() + len_, room, f, std::forward<Args>(args)...);
    if (res.size > room) return false;
    len_ += static_cast<std::uint8_t>(res.size);
    return true;
  }

  [[nodiscard]] std::string_view view() const noexcept { return {buf_.data(), len_}; }
  [[nodiscard]] std::size_t size() const noexcept { return len_; }
  void clear() noexcept { len_ = 0; }

 private:
  std::array<char, kCapacity> buf_{};
  std::uint8_t len_ = 0;
};

// The shortest decimal digits that read back as the same float, written out
// in fixed notation: no exponent, no fractional part when there is none
// (30, 0.65, 0.0001, 16777216). Infinities are "inf" and "-inf", NaN "nan".
// Every float fits the buffer (at most 48 bytes).
[[nodiscard]] StackText format_f32(float v) noexcept;

// Keyword comparison: same length, equal after mapping ASCII "A".."Z" to
// "a".."z", every other byte exact.
using oslayer::text::eq_ignore_ascii_case;

// A key holding LF, CR, '#', ';', '=', '[', '\' or ']' is written escaped.
[[nodiscard]] bool key_needs_escape(std::string_view key) noexcept;
// A value holding LF, CR or '\' is written escaped.
[[nodiscard]] bool value_needs_escape(std::string_view value) noexcept;

}  // namespace welmo_core::stack_text
