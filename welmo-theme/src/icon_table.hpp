#pragma once
// The constant icon table (icon_table.cpp), read by the painters.

#include <cstdint>
#include <span>

#include "welmo-theme/icons.hpp"

namespace welmo_theme::icons::table {

// The run of one icon; empty for ids of 94 and above.
[[nodiscard]] std::span<const IconElement> elements(std::uint8_t id) noexcept;
[[nodiscard]] std::span<const IconElement> all() noexcept;

}  // namespace welmo_theme::icons::table
