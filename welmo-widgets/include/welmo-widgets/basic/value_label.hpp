#pragma once
// The text a slider shows in its value bubble ("prefix value suffix") and
// its per-slider cache: an unchanged value with the same prefix and suffix
// is neither formatted nor measured again.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "welmo-layout/text_sizer.hpp"

namespace welmo_widgets::basic::value_label {

// "NUMCAC".
inline constexpr std::uint64_t kSliderStateKey = 0x4E554D434143ull;
inline constexpr float kLabelFont = 11.0f;
inline constexpr std::uint16_t kLabelWeight = 1;

using LabelBuffer = std::array<char, 64>;

struct SliderState {
  LabelBuffer text{};
  std::uint64_t key_hash = 0;  // of the prefix and suffix the text was made with
  std::uint32_t value_bits = 0;
  float width = 0;  // logical pixels at kLabelFont
  std::uint8_t marker = 0;  // kValidMarker once filled
  std::uint8_t length = 0;
};
inline constexpr std::uint8_t kValidMarker = 0xFE;

// prefix, the value as format_decimal writes it, suffix; each part stops at
// its first character that no longer fits the 64 bytes.
[[nodiscard]] std::string_view format_value_label(LabelBuffer& buf, std::string_view prefix, float value,
                                                  std::string_view suffix) noexcept;

// The cache key of a prefix and suffix: FNV-1a of the prefix XOR the
// suffix's FNV-1a rotated left by 17.
[[nodiscard]] std::uint64_t label_key(std::string_view prefix, std::string_view suffix) noexcept;

// The value shown: rounded to a whole number when the step is a whole
// number of at least 1 (within 1e-4), otherwise the value itself.
[[nodiscard]] float displayed_value(float value, std::optional<float> step) noexcept;

struct ValueLabel {
  std::string_view text;  // into the state's buffer
  float width = 0;
  bool remade = false;  // formatted and measured this time
};

// The label from the cache, made again (and measured) when the value, the
// prefix or the suffix changed.
[[nodiscard]] ValueLabel cached_label(SliderState& state, std::string_view prefix, float value,
                                      std::string_view suffix, std::optional<float> step,
                                      welmo_layout::text_sizer::TextSizer& measurer);

}  // namespace welmo_widgets::basic::value_label
