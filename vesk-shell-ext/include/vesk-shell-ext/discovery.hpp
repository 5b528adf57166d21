#pragma once
// Shell path keys and the small reader of the mounted-workspace registry that
// the shell extension uses to decide, without the agent, whether a path lies
// in a mounted workspace at all.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_shell_ext::discovery {

// "\\?\UNC\server\x" -> "\\server\x", "\\?\C:\x" -> "C:\x"; any other path
// unchanged. The prefixes are compared byte for byte.
std::string normalize_shell_path(std::string_view path);

// The comparison key of a path: normalised, '/' turned into '\', trailing
// '\' removed above 3 bytes, a bare drive "X:" made its root "X:\", ASCII
// letters lower-cased.
std::string shell_path_key(std::string_view path);

// Whether `key` (a shell_path_key) is, or lies inside, one of the roots
// (keys too). A root ending in '\' holds every key it begins; any other holds
// itself and the keys that continue it after a '\'.
bool key_in_roots(std::string_view key, const std::vector<std::string>& roots);

// The JSON string at `pos` (which must be at its opening double quote),
// decoded; `pos` ends after the closing quote. nullopt when the text ends
// inside the string or an escape is malformed. Lone surrogate escapes become
// U+FFFD.
std::optional<std::string> read_json_string(std::string_view text, std::size_t& pos);

// Steps over one JSON value at `pos` (white space before it included),
// `depth` levels down; false when it is malformed, cut off or more than 64
// levels deep. Scalars are stepped over unchecked.
bool skip_json_value(std::string_view text, std::size_t& pos, int depth);

// The workspace roots of a registry text, as keys, in file order: the string
// elements of the top-level member "workspaces" that are not blank. Reading
// stops at the first thing it cannot follow and keeps the roots read so far.
std::vector<std::string> parse_registry_roots(std::string_view text);

}  // namespace vesk_shell_ext::discovery
