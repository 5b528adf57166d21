#pragma once
// Whatever the strict JSON reader accepts must write back in the given style
// to text that reads to the same value and writes the same bytes again; text
// it refuses only has to give an error that can be shown.

#include <optional>
#include <string>
#include <string_view>

#include "vesk-core/codec/json.hpp"

namespace vesk_fuzz {

// The value read, for further checks; nothing when the text was refused.
template <class T>
std::optional<T> json_round_trip(std::string_view text, vesk_core::codec::JsonStyle style) {
  using namespace vesk_core::codec;
  auto first = read_json<T>(text);
  if (!first) {
    (void)first.error().to_string();
    return std::nullopt;
  }
  const std::string written = to_json(*first, style);
  auto second = read_json<T>(written);
  if (!second || !(*second == *first) || to_json(*second, style) != written) __builtin_trap();
  return std::move(*first);
}

}  // namespace vesk_fuzz
