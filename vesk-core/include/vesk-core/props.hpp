#pragma once
// Versioned property names, and the two reserved properties the client reads
// itself: "vesk:ignore" (glob patterns of paths not to track) and
// "vesk:auto-props" (rules "pattern = name=value; name=value" giving newly
// added files properties).
//
// Both are read as UTF-8 (invalid bytes become U+FFFD) and split into lines;
// lines are trimmed of Unicode white space, and empty and "#" lines skipped.
// Their patterns are property globs (vesk-core/glob.hpp): case-sensitive, "*"
// crossing "/". A pattern that does not compile matches nothing. Nothing here
// fails, and nothing is cached: every call parses and compiles anew.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_core::props {

// A tracked entry's properties: name -> raw value bytes.
using PropertyMap = std::map<std::string, std::vector<std::uint8_t>>;
// Properties to set on a new file: name -> value text.
using AutoProps = std::map<std::string, std::string>;

inline constexpr std::string_view kIgnoreProperty = "vesk:ignore";
inline constexpr std::string_view kRetentionProperty = "vesk:retention";
inline constexpr std::string_view kExternalsProperty = "vesk:externals";
inline constexpr std::string_view kAutoPropsProperty = "vesk:auto-props";
inline constexpr std::string_view kLockPolicyProperty = "vesk:lock-policy";
inline constexpr std::string_view kVfsHydrationProperty = "vesk:vfs-hydration";

// True for the six reserved names, compared exactly (case included).
bool is_reserved_property(std::string_view name);

// True when `pattern` matches `file_name`, or else the repository path `path`
// with its leading "/" characters removed.
bool matches_property_glob(std::string_view pattern, std::string_view file_name, std::string_view path);

// True when `properties` (those that decide for the path) hold "vesk:ignore"
// and one of its lines matches the file. Pass "" as the name of a file that
// has none.
bool is_ignored_by_property(const PropertyMap& properties, std::string_view file_name,
                            std::string_view path);

// The properties that the "vesk:auto-props" rules give a new file; later
// assignments of a name win, within a line and across lines.
AutoProps apply_auto_props(const PropertyMap& properties, std::string_view file_name,
                           std::string_view path);

}  // namespace vesk_core::props
