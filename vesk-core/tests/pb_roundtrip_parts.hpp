#pragma once
// The random round-trip check is cut into parts that compile side by side:
// part K (tests/pb_roundtrip_test/partK.cpp) instantiates check_part<K>.

#include <cstddef>

#include "pb_test_messages.hpp"

namespace pb_roundtrip {

inline constexpr std::size_t part_count = 8;
constexpr std::size_t part_begin(std::size_t k) { return k * pb_test::message_count / part_count; }

// Checks messages [part_begin(K), part_begin(K + 1)) of the list, each with
// its position in the list plus one as its seed.
template <std::size_t K>
void check_part();

}  // namespace pb_roundtrip
