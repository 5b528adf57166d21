#include "welmo-platform/pump_helpers.hpp"

#include <cmath>
#include <limits>

#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"

namespace welmo_platform::pump_helpers {

bool url_may_open(std::string_view url) noexcept {
  if (url.empty() || url.size() > kMaxUrlBytes) return false;
  for (const char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return false;
  }
  if (!oslayer::utf8::is_valid(url)) return false;
  if (oslayer::text::trim_unicode_space(url).size() != url.size()) return false;
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, colon + 1);
  const std::string_view rest = url.substr(colon + 1);
  using oslayer::text::eq_ignore_ascii_case;
  if (eq_ignore_ascii_case(scheme, "http:") || eq_ignore_ascii_case(scheme, "https:"))
    return rest.size() >= 3 && rest.starts_with("//");
  if (eq_ignore_ascii_case(scheme, "mailto:")) return !rest.empty();
  return false;
}

namespace {
std::uint32_t round_extent(double v) noexcept {
  if (std::isnan(v)) return 1;
  const double r = std::round(v);  // half away from zero
  if (r < 1.0) return 1;
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}
}  // namespace

std::uint32_t physical_extent(float logical, float scale) noexcept {
  return round_extent(static_cast<double>(logical) * static_cast<double>(scale));
}

std::uint32_t logical_extent(float logical) noexcept { return round_extent(logical); }

std::int32_t logical_position(float v) noexcept {
  if (std::isnan(v)) return 0;
  const double r = std::round(static_cast<double>(v));
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

}  // namespace welmo_platform::pump_helpers
