#pragma once
// Whatever the strict JSON reader accepts must write back, compact and
// pretty, to text that reads to the same value and writes the same bytes
// again; text it refuses only has to give an error that can be shown.

#include <string>
#include <string_view>

#include "vesk-core/codec/json.hpp"

namespace vesk_fuzz {

template <class T>
void json_round_trip(std::string_view text) {
  using namespace vesk_core::codec;
  auto first = read_json<T>(text);
  if (!first) {
    (void)first.error().to_string();
    return;
  }
  const std::string compact = to_json(*first);
  auto second = read_json<T>(compact);
  if (!second || !(*second == *first) || to_json(*second) != compact) __builtin_trap();
  const std::string pretty = to_json(*first, JsonStyle::Pretty);
  auto third = read_json<T>(pretty);
  if (!third || !(*third == *first) || to_json(*third, JsonStyle::Pretty) != pretty) __builtin_trap();
}

}  // namespace vesk_fuzz
