#pragma once
// Shell path keys and the small reader of the mounted-workspace registry that
// the shell extension uses to decide, without the agent, whether a path lies
// in a mounted workspace at all.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "oslayer/clock.hpp"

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

// The registry file: "mounted-workspaces.json" in VESK_CONFIG_DIR when that
// is set, valid UTF-8 and not blank (used untrimmed), else in the "Vesk"
// folder of the local application-data folder: the client's own rule, so
// both find one file.
std::filesystem::path registry_file_location();

using MonotonicClock = std::function<oslayer::clock::MonotonicTime()>;

// The roots of the registry file, kept in memory and looked at again at most
// every three seconds (or when the file's location changes); a file whose
// last-write time did not move is not read again. A file that exists but
// cannot be inspected or read keeps the last roots; a missing one means no
// workspace. One lock covers the whole refresh, so the file is read by one
// thread at a time; matching runs after it on a list a refresh replaces but
// never changes.
class WorkspaceDiscovery {
 public:
  explicit WorkspaceDiscovery(MonotonicClock clock = oslayer::clock::monotonic_now);

  // Whether the path is, or lies inside, a mounted workspace root. Never fails.
  bool contains(std::string_view path);

 private:
  using Roots = std::shared_ptr<const std::vector<std::string>>;
  void refresh(const std::filesystem::path& location);

  MonotonicClock clock_;
  std::mutex mutex_;
  std::optional<std::filesystem::path> location_;
  std::optional<oslayer::clock::MonotonicTime> last_check_;
  Roots roots_;
  std::optional<std::uint64_t> stamp_;  // last-write time (100 ns units) of the file read
  bool loaded_ = false;
};

// The process-wide discovery, created on first use.
bool in_mounted_workspace(std::string_view path);

}  // namespace vesk_shell_ext::discovery
