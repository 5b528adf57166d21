#pragma once
// What assistive technology is told about each widget: its place in the
// tree, texts, value and range, state bytes and screen rectangle. The
// Context fills a caller-owned list of these records (Context::a11y_values),
// reusing the records and their string buffers from the previous call.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "welmo-core/id.hpp"

namespace welmo_core::accessibility {

struct A11yNode {
  // Parent's node position; absent for a root.
  std::optional<std::uint32_t> parent;
  // The style record's value block, copied unchanged: value, range minimum
  // and maximum as optional f64 first, then the widgets' further values.
  std::array<std::uint8_t, 112> value_block{};
  // The accessible label when the style carries one, else the visible label.
  std::string label;
  std::string text2;
  std::string text3;
  std::string text4;
  id::WidgetId id = 0;
  std::array<float, 4> rect{};  // x, y, w, h in physical pixels
  std::uint32_t style_word = 0;
  std::uint8_t disabled = 0;
  std::uint8_t interactive = 0;
  std::uint8_t focused = 0;
  std::array<std::uint8_t, 8> style_flags{};
  std::uint8_t style_flag9 = 0;
  std::uint8_t kind = 0;
};

// The first 48 bytes of a value block: current value, range minimum and
// range maximum, each an 8-byte presence word (non-zero: present) followed
// by the f64 in native byte order.
struct AccessValues {
  std::optional<double> value;
  std::optional<double> minimum;
  std::optional<double> maximum;
  friend bool operator==(const AccessValues&, const AccessValues&) = default;
};
inline constexpr std::size_t kAccessValuesBytes = 48;

[[nodiscard]] AccessValues decode_access_values(std::span<const std::uint8_t, 112> block) noexcept;
// Writes the three values into the block's first 48 bytes; the rest is kept.
void encode_access_values(std::span<std::uint8_t, 112> block, const AccessValues& values) noexcept;

}  // namespace welmo_core::accessibility
