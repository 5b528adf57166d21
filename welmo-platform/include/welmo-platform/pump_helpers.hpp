#pragma once
// Pure helpers of the frame pump that every platform layer shares (the
// headless runner and the native window layer): the one check a URL passes
// before it is opened, and the logical-to-physical size rule.

#include <cstdint>
#include <string_view>

namespace welmo_platform::pump_helpers {

inline constexpr std::size_t kMaxUrlBytes = 8192;

// True when `url` may be handed to the system to open: 1..8192 bytes, valid
// UTF-8, no control byte, no white space at either end, and an http or https
// scheme followed by "//" and at least one more byte, or a mailto scheme
// followed by at least one byte. Schemes compare without ASCII case.
[[nodiscard]] bool url_may_open(std::string_view url) noexcept;

// round(logical × scale), half away from zero, at least 1, capped at the
// largest u32; NaN gives 1.
[[nodiscard]] std::uint32_t physical_extent(float logical, float scale) noexcept;

// A requested logical size: rounded, at least 1, capped; NaN gives 1.
[[nodiscard]] std::uint32_t logical_extent(float logical) noexcept;

// A requested logical position: rounded, saturated to i32; NaN gives 0.
[[nodiscard]] std::int32_t logical_position(float v) noexcept;

}  // namespace welmo_platform::pump_helpers
