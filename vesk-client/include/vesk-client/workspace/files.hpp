#pragma once
// File changes in the workspace that need care: the read-only attribute of
// tracked files, placeholders of the on-demand agent, symbolic links (real
// links, or "vesk-symlink:{target}" placeholder files where links cannot be
// made), sparse files, and the time stamp of status scans.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "oslayer/attributes.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::workspace {

using vesk_core::CoreResult;

inline constexpr std::string_view kSymlinkPlaceholderPrefix = "vesk-symlink:";
// Larger files are never read as link placeholders.
inline constexpr std::uint64_t kSymlinkPlaceholderMaxBytes = 4096;
// Above this size a file that cannot be made sparse is refused.
inline constexpr std::uint64_t kSparseThresholdBytes = 1024 * 1024;

// The metadata of a directory entry itself (links not followed).
struct FileMeta {
  std::uint32_t attributes = 0;  // the Windows attribute word
  std::uint64_t size = 0;

  static FileMeta from_attributes(const oslayer::attributes::FileAttributes& a);
  static CoreResult<FileMeta> of_entry(const std::filesystem::path& path);

  // A placeholder whose content is not on disk, or an empty read-only file
  // (which the agent leaves for a placeholder it has not filled yet).
  bool is_placeholder_or_readonly() const;
};

// Sets or clears the read-only attribute. A missing path is not an error and
// links are never changed.
CoreResult<void> set_file_readonly(const std::filesystem::path& path, bool readonly);

// Replaces whatever is at `link` by a link to `target` ('/' separators), or by
// a placeholder file when the link cannot be created (with a warning).
CoreResult<void> write_symlink(const std::filesystem::path& link, std::string_view target);

// The target of a link or a link placeholder ('/' separators); none for
// anything else or on any failure.
std::optional<std::string> read_symlink_target(const std::filesystem::path& path);

// A file of `size` zero bytes, made sparse, then given the read-only flag. A
// volume without sparse files refuses sizes above 1 MiB (Vfs error); the path
// is untouched until the final atomic rename.
CoreResult<void> create_sparse_file(const std::filesystem::path& path, std::uint64_t size,
                                    bool readonly);

// Nanoseconds since 1970-01-01 UTC; 0 when the clock is earlier.
unsigned __int128 unix_now_nanos();

}  // namespace vesk_client::workspace
