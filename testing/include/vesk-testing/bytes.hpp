#pragma once
// Byte-vector literals for tests: hex("08 03 12 02") and cat({a, b}).

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace vesk_testing {

using Buffer = std::vector<std::uint8_t>;

// Hex digit pairs; spaces between them are ignored.
Buffer hex(std::string_view text);

Buffer cat(std::initializer_list<Buffer> parts);

}  // namespace vesk_testing
