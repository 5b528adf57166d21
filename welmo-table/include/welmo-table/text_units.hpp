#pragma once
// Text units of the table's inline editor and its short labels: the
// simplified cluster rule the editor's caret moves by (a base character with
// its combining marks, variation selectors, skin-tone modifiers and
// zero-width-joiner sequences), and fixed-capacity text buffers that keep
// the longest prefix of whole characters.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "oslayer/utf8.hpp"

namespace welmo_table::text_units {

inline constexpr char32_t kZeroWidthJoiner = U'\u200D';

// Combining marks, variation selectors, skin-tone modifiers and the joiner.
[[nodiscard]] bool is_extending(char32_t cp) noexcept;
// Whether a caret may stand at pos: on a character boundary, the character
// after it does not extend the one before, and the one before is no joiner.
[[nodiscard]] bool is_cluster_boundary(std::string_view text, std::size_t pos) noexcept;
// The last cluster boundary at or before pos.
[[nodiscard]] std::size_t cluster_start(std::string_view text, std::size_t pos) noexcept;
// The end of the cluster that starts at pos; a pos inside a character moves
// on to the next boundary instead of reading from the middle of it.
[[nodiscard]] std::size_t next_grapheme_end(std::string_view text, std::size_t pos) noexcept;

// A text of at most N bytes on the stack. Appending takes characters one by
// one while they fit and fails at the first that does not, so the content is
// always whole characters.
template <std::size_t N>
class FixedText {
 public:
  static constexpr std::size_t kCapacity = N;

  bool append(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t start = pos;
      const std::uint32_t cp = oslayer::utf8::next(text, pos);
      if (cp == oslayer::utf8::kInvalid) {
        // Never copy a broken sequence: it stands for U+FFFD.
        if (!push(oslayer::utf8::kReplacement)) return false;
        continue;
      }
      if (pos - start > N - len_) return false;
      for (std::size_t i = start; i < pos; ++i) bytes_[len_++] = text[i];
    }
    return true;
  }
  bool push(char32_t cp) noexcept {
    std::array<char, 4> buf{};
    const std::size_t n = oslayer::utf8::encode(cp, buf.data());
    if (n == 0 || n > N - len_) return false;
    for (std::size_t i = 0; i < n; ++i) bytes_[len_++] = buf[i];
    return true;
  }
  void clear() noexcept { len_ = 0; }
  [[nodiscard]] std::string_view view() const noexcept { return {bytes_.data(), len_}; }
  [[nodiscard]] std::size_t size() const noexcept { return len_; }

 private:
  std::array<char, N> bytes_{};
  std::size_t len_ = 0;
};

using FixedText4 = FixedText<4>;
using FixedText16 = FixedText<16>;
using FixedText128 = FixedText<128>;
using FixedText256 = FixedText<256>;

}  // namespace welmo_table::text_units
