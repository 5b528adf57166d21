#pragma once
// Two display formatters for when something happened and how big it is.
// Both write into fmt's sink and never fail, so callers embed them in larger
// format strings:
//
//   fmt::format("edited {}", welmo::RelativeTime{stamp, now, false})  // "edited 5m ago"
//   fmt::format("{} free", welmo::ByteSize{n})                       // "1.5 KiB free"
//
// The age is a short English or Brazilian Portuguese phrase ("just now",
// "12s ago", "há 1 mês", "in 3h"): a month is 30 days, a year 365, the
// future never goes beyond days, and a timestamp of 0 or less (unknown) is
// "—". Byte counts use binary units: "1023 B", "1.5 KiB", then two decimals
// for MiB, GiB and TiB. This is the one byte-size text of the project.

#include <cstdint>

#include <fmt/format.h>

namespace welmo::formats {

struct RelativeTime {
  std::int64_t timestamp = 0;  // seconds; 0 or less is unknown
  std::int64_t now = 0;        // seconds on the same clock
  bool portuguese = false;     // false: English
};

struct ByteSize {
  std::uint64_t bytes = 0;
};

// Each writes one phrase and returns the sink past it.
fmt::appender format_relative_time(const RelativeTime& t, fmt::appender out);
fmt::appender format_byte_size(std::uint64_t bytes, fmt::appender out);

}  // namespace welmo::formats

template <>
struct fmt::formatter<welmo::formats::RelativeTime> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  auto format(const welmo::formats::RelativeTime& t, fmt::format_context& ctx) const {
    return welmo::formats::format_relative_time(t, ctx.out());
  }
};

template <>
struct fmt::formatter<welmo::formats::ByteSize> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  auto format(welmo::formats::ByteSize b, fmt::format_context& ctx) const {
    return welmo::formats::format_byte_size(b.bytes, ctx.out());
  }
};
