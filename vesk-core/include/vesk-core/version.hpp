#pragma once
// Release versions as the release feed and the running client give them
// ("1.4.2", "v2.0.0-rc.1+build.7"), ordered by SemVer precedence with a few
// relaxations: a leading "v" or "V" (repeated too), missing minor and patch
// numbers, a "+" sign before the major number, and leading zeros.
//
// Anything unreadable has no order, so a broken feed never counts as newer.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vesk-core/error.hpp"

namespace vesk_core::version {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // after the first "-" of the core, before any "+"; empty: none

  friend bool operator==(const Version&, const Version&) = default;
};

// InvalidArgument "Invalid SemVer '{}'" (and the minor, patch and
// too-many-segments forms), carrying the text exactly as passed in.
CoreResult<Version> parse_version(std::string_view text);

// How `a` stands to `b`; none when either does not parse.
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b);

// True only when `candidate` is strictly newer than `current`.
bool is_newer_version(std::string_view current, std::string_view candidate);

}  // namespace vesk_core::version
