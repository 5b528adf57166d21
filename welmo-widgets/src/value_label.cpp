/*
 * Builds the text of a value with its prefix and suffix, and caches it with its measured width in
 * the slider's state. A cached label is reused while the shown value and the hash of prefix and
 * suffix stay the same, which saves formatting and measuring on each call.
 */
#include "welmo-widgets/basic/value_label.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "oslayer/utf8.hpp"
#include "welmo-arena/hash.hpp"
#include "welmo-widgets/basic/format.hpp"
#include "welmo-widgets/text_input.hpp"

namespace welmo_widgets::basic::value_label {
namespace {

// Appends whole characters of `part` while they fit.
std::size_t append_fitting(LabelBuffer& buf, std::size_t at, std::string_view part) noexcept {
  std::size_t pos = 0;
  while (pos < part.size()) {
    std::size_t next = pos;
    (void)oslayer::utf8::next(part, next);
    const std::size_t len = next - pos;
    // Stopping here keeps a multi-byte character from being cut. Later parts may still use the
    // room left.
    if (at + len > buf.size()) break;
    std::memcpy(buf.data() + at, part.data() + pos, len);
    at += len;
    pos = next;
  }
  return at;
}

// Both zeros map to the same bits. Comparing bits also lets a repeated NaN match itself.
std::uint32_t value_bits(float v) noexcept { return v == 0.0f ? 0u : std::bit_cast<std::uint32_t>(v); }

}  // namespace

std::string_view format_value_label(LabelBuffer& buf, std::string_view prefix, float value,
                                    std::string_view suffix) noexcept {
  welmo_widgets::basic::DecimalBuffer number{};
  std::size_t n = append_fitting(buf, 0, prefix);
  n = append_fitting(buf, n, welmo_widgets::basic::format_decimal(number, value));
  n = append_fitting(buf, n, suffix);
  return {buf.data(), n};
}

std::uint64_t label_key(std::string_view prefix, std::string_view suffix) noexcept {
  // The rotation makes order count, so swapping prefix and suffix gives another key.
  return welmo_arena::hash::fnv1a64(prefix) ^ std::rotl(welmo_arena::hash::fnv1a64(suffix), 17);
}

float displayed_value(float value, std::optional<float> step) noexcept {
  // With a step of 5, a value of 12.4 shows as 12.
  const bool whole_step = step && *step >= 1 && std::fabs(*step - std::round(*step)) < 1e-4f;
  return whole_step ? std::round(value) : value;
}

ValueLabel cached_label(SliderState& st, std::string_view prefix, float value, std::string_view suffix,
                        std::optional<float> step, welmo_layout::text_sizer::TextSizer& measurer) {
  const float shown = displayed_value(value, step);
  const std::uint64_t key = label_key(prefix, suffix);
  const std::uint32_t bits = value_bits(shown);
  // Length 0 marks an empty slot. The returned view points into the state, so it holds only until
  // the next rebuild.
  if (st.length != 0 && st.value_bits == bits && st.marker == kValidMarker && st.key_hash == key) {
    return {std::string_view(st.text.data(), st.length), st.width, false};
  }
  const std::string_view text = format_value_label(st.text, prefix, shown, suffix);
  st.length = static_cast<std::uint8_t>(text.size());
  st.value_bits = bits;
  st.marker = kValidMarker;
  st.key_hash = key;
  st.width = welmo_widgets::text_input::text_width(text, kLabelFont, kLabelWeight, measurer);
  return {text, st.width, true};
}

}  // namespace welmo_widgets::basic::value_label
