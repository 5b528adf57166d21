#include "welmo/formats.hpp"

#include <string_view>

#include "oslayer/numeric.hpp"

namespace welmo::formats {
namespace {

constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kMonth = 30 * kDay;
constexpr std::int64_t kYear = 365 * kDay;

// "12s ago" / "há 12s".
fmt::appender ago(fmt::appender out, bool pt, std::int64_t n, std::string_view unit) {
  return pt ? fmt::format_to(out, "há {}{}", n, unit) : fmt::format_to(out, "{}{} ago", n, unit);
}

// "in 3h" / "em 3h".
fmt::appender ahead(fmt::appender out, bool pt, std::int64_t n, std::string_view unit) {
  return fmt::format_to(out, "{} {}{}", pt ? "em" : "in", n, unit);
}

fmt::appender just_now(fmt::appender out, bool pt) { return fmt::format_to(out, "{}", pt ? "agora" : "just now"); }

fmt::appender past(std::int64_t d, bool pt, fmt::appender out) {
  if (d < 10) return just_now(out, pt);
  if (d < kMinute) return ago(out, pt, d, "s");
  if (d < kHour) return ago(out, pt, d / kMinute, "m");
  if (d < kDay) return ago(out, pt, d / kHour, "h");
  if (d < kMonth) return ago(out, pt, d / kDay, "d");
  // English has no singular forms; Portuguese spells out months and years.
  if (d < kYear) {
    const std::int64_t months = d / kMonth;
    if (!pt) return ago(out, pt, months, "mo");
    return months == 1 ? fmt::format_to(out, "há 1 mês") : fmt::format_to(out, "há {} meses", months);
  }
  const std::int64_t years = d / kYear;
  if (!pt) return ago(out, pt, years, "y");
  return years == 1 ? fmt::format_to(out, "há 1 ano") : fmt::format_to(out, "há {} anos", years);
}

// The future has a 60-second "just now" window and never goes beyond days.
fmt::appender future(std::int64_t s, bool pt, fmt::appender out) {
  if (s < kMinute) return just_now(out, pt);
  if (s < kHour) return ahead(out, pt, s / kMinute, "m");
  if (s < kDay) return ahead(out, pt, s / kHour, "h");
  return ahead(out, pt, s / kDay, "d");
}

}  // namespace

fmt::appender format_relative_time(const RelativeTime& t, fmt::appender out) {
  if (t.timestamp <= 0) return fmt::format_to(out, "—");
  // Saturating, so a hostile `now` near the limits cannot overflow.
  const std::int64_t d = oslayer::numeric::sat_sub(t.now, t.timestamp);
  if (d >= 0) return past(d, t.portuguese, out);
  return future(oslayer::numeric::sat_sub(std::int64_t{0}, d), t.portuguese, out);
}

fmt::appender format_byte_size(std::uint64_t bytes, fmt::appender out) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = kKiB << 10;
  constexpr std::uint64_t kGiB = kMiB << 10;
  constexpr std::uint64_t kTiB = kGiB << 10;
  const auto in = [bytes](std::uint64_t unit) { return static_cast<double>(bytes) / static_cast<double>(unit); };
  if (bytes < kKiB) return fmt::format_to(out, "{} B", bytes);
  if (bytes < kMiB) return fmt::format_to(out, "{:.1f} KiB", in(kKiB));
  if (bytes < kGiB) return fmt::format_to(out, "{:.2f} MiB", in(kMiB));
  if (bytes < kTiB) return fmt::format_to(out, "{:.2f} GiB", in(kGiB));
  return fmt::format_to(out, "{:.2f} TiB", in(kTiB));
}

}  // namespace welmo::formats
