#pragma once
// File attributes in the Windows vocabulary the workspace code speaks.
//   read-only    <-> every write permission bit cleared
//   directory    <-> S_ISDIR, link <-> S_ISLNK (lstat when not following)
//   placeholder  <-> Windows bit values kept in the user xattr
//                    "user.vesk.attributes" (32-bit little-endian), set by the
//                    on-demand agent or by tests
// Times: last write in unix nanoseconds, and the creation time as a Windows
// FILETIME count (100 ns since 1601) taken from the statx birth time, 0 when
// the file system does not record it. st_ctime is deliberately not used: it
// changes on every chmod, so each read-only toggle would look like an edit.

#include <cstdint>
#include <filesystem>

#include "oslayer/io_error.hpp"

namespace oslayer::attributes {

inline constexpr std::uint32_t kReadonlyBit = 0x1;
inline constexpr std::uint32_t kDirectoryBit = 0x10;
inline constexpr std::uint32_t kReparsePointBit = 0x400;
inline constexpr std::uint32_t kOfflineBit = 0x1000;
inline constexpr std::uint32_t kRecallOnOpenBit = 0x40000;
inline constexpr std::uint32_t kRecallOnDataAccessBit = 0x400000;
inline constexpr std::uint32_t kPlaceholderMask =
    kOfflineBit | kRecallOnOpenBit | kRecallOnDataAccessBit;

inline constexpr const char* kPlaceholderXattr = "user.vesk.attributes";

// FILETIME count of the unix epoch.
inline constexpr std::uint64_t kFiletimeUnixEpoch = 116444736000000000ULL;

struct FileAttributes {
  bool readonly = false;
  bool directory = false;
  bool symlink = false;
  std::uint32_t placeholder_bits = 0;  // only bits of placeholder_mask
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t creation_filetime = 0;  // 0 when there is no birth time

  // The Windows attribute word: READONLY, DIRECTORY, REPARSE_POINT (links)
  // and the placeholder bits.
  std::uint32_t windows_bits() const;
  bool is_placeholder() const { return placeholder_bits != 0; }
};

// `follow_links` false describes a link itself (lstat).
IoResult<FileAttributes> get_attributes(const std::filesystem::path& path, bool follow_links = true);

// get_attributes from the stat alone: one statx asking only for type, mode,
// size and times, and no read of the placeholder attribute (placeholder_bits
// stays 0). For scans that need the bits only for some entries.
IoResult<FileAttributes> get_stat_attributes(const std::filesystem::path& path, bool follow_links = true);

// A folder held open so that many of its entries can be stat'ed without the
// folder's path being walked again for each. Links on that path were followed
// when it was opened, as a stat of the entry's full path follows them.
class Folder {
 public:
  static IoResult<Folder> open(const std::filesystem::path& path);
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  // get_stat_attributes(folder / name, false) for a single name component.
  IoResult<FileAttributes> stat_entry(const char* name) const;

 private:
  explicit Folder(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Read-only clears every write bit; clearing it gives the owner write access back.
IoResult<void> set_readonly(const std::filesystem::path& path, bool readonly);

// Gives a file the wanted read-only state without touching what is not a plain
// file at that path: a missing path and a link (never its target) are left
// alone, and so is a file that already has the state.
IoResult<void> set_file_readonly(const std::filesystem::path& path, bool readonly);

// The placeholder bits of the xattr (0 when absent or unsupported).
IoResult<std::uint32_t> get_placeholder_bits(const std::filesystem::path& path);
// Stores the bits (masked to placeholder_mask); 0 removes the xattr.
IoResult<void> set_placeholder_bits(const std::filesystem::path& path, std::uint32_t bits);

// Unix nanoseconds to a FILETIME count (100 ns units since 1601).
std::uint64_t filetime_from_unix_ns(std::int64_t unix_ns);

// Owner-only access: 0600 for files, 0700 for folders.
IoResult<void> restrict_to_owner(const std::filesystem::path& path);
// Owner read and write (and search, for folders) added to what is there.
IoResult<void> grant_owner_full(const std::filesystem::path& path);

}  // namespace oslayer::attributes
