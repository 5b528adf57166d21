#include "oslayer/attributes.hpp"

#include "oslayer/fault.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

namespace oslayer::attributes {

namespace {

std::unexpected<IoError> os_error() { return std::unexpected(IoError::last_os_error()); }

bool no_xattr(int err) { return err == ENODATA || err == ENOTSUP || err == EPERM; }

IoResult<std::uint32_t> read_bits(const std::filesystem::path& path, bool follow_links) {
  std::array<std::uint8_t, 4> raw{};
  const ssize_t n = follow_links ? ::getxattr(path.c_str(), kPlaceholderXattr, raw.data(), raw.size())
                                 : ::lgetxattr(path.c_str(), kPlaceholderXattr, raw.data(), raw.size());
  if (n < 0) {
    // Links cannot carry user xattrs, and some file systems have none.
    if (no_xattr(errno)) return 0u;
    if (errno == ERANGE) return std::unexpected(IoError::with_text(
        IoErrorKind::InvalidData, "placeholder attribute is longer than 4 bytes"));
    return os_error();
  }
  std::uint32_t bits = 0;
  for (ssize_t i = 0; i < n; ++i) bits |= static_cast<std::uint32_t>(raw[static_cast<std::size_t>(i)]) << (8 * i);
  return bits & kPlaceholderMask;
}

}  // namespace

std::uint32_t FileAttributes::windows_bits() const {
  std::uint32_t bits = placeholder_bits;
  if (readonly) bits |= kReadonlyBit;
  if (directory) bits |= kDirectoryBit;
  if (symlink) bits |= kReparsePointBit;
  return bits;
}

std::uint64_t filetime_from_unix_ns(std::int64_t unix_ns) {
  // Every i64 nanosecond count lies after 1601, so the sum is never negative.
  const std::int64_t ticks = unix_ns / 100;
  return static_cast<std::uint64_t>(ticks + static_cast<std::int64_t>(kFiletimeUnixEpoch));
}

namespace {

IoResult<FileAttributes> stat_at(int dir_fd, const char* path, int flags) {
  struct statx sx {};
  constexpr unsigned wanted = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_BTIME;
  if (::statx(dir_fd, path, flags, wanted, &sx) != 0) return os_error();
  FileAttributes a;
  a.directory = S_ISDIR(sx.stx_mode);
  a.symlink = S_ISLNK(sx.stx_mode);
  a.readonly = !a.symlink && (sx.stx_mode & 0222) == 0;
  a.size = sx.stx_size;
  a.mtime_ns = static_cast<std::int64_t>(sx.stx_mtime.tv_sec) * 1'000'000'000 + sx.stx_mtime.tv_nsec;
  if (sx.stx_mask & STATX_BTIME) {
    a.creation_filetime = filetime_from_unix_ns(
        static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1'000'000'000 + sx.stx_btime.tv_nsec);
  }
  return a;
}

}  // namespace

IoResult<FileAttributes> get_stat_attributes(const std::filesystem::path& path, bool follow_links) {
  return stat_at(AT_FDCWD, path.c_str(), follow_links ? 0 : AT_SYMLINK_NOFOLLOW);
}

IoResult<Folder> Folder::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_error();
  return Folder(fd);
}

Folder::Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

IoResult<FileAttributes> Folder::stat_entry(const char* name) const {
  return stat_at(fd_, name, AT_SYMLINK_NOFOLLOW);
}

IoResult<FileAttributes> get_attributes(const std::filesystem::path& path, bool follow_links) {
  auto a = get_stat_attributes(path, follow_links);
  if (!a) return a;
  auto bits = read_bits(path, follow_links);
  if (!bits) return std::unexpected(bits.error());
  a->placeholder_bits = *bits;
  return a;
}

IoResult<void> set_readonly(const std::filesystem::path& path, bool readonly) {
  if (auto d = fault::check(fault::Op::Attributes, path.native()); d.error) return std::unexpected(*d.error);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return os_error();
  const mode_t mode = readonly ? (st.st_mode & ~mode_t{0222}) : (st.st_mode | S_IWUSR);
  if (::chmod(path.c_str(), mode & 07777) != 0) return os_error();
  return {};
}

IoResult<void> set_file_readonly(const std::filesystem::path& path, bool readonly) {
  auto entry = get_attributes(path, false);
  if (!entry) {
    if (entry.error().kind == IoErrorKind::NotFound) return {};
    return std::unexpected(std::move(entry).error());
  }
  if (entry->symlink || entry->readonly == readonly) return {};
  return set_readonly(path, readonly);
}

IoResult<std::uint32_t> get_placeholder_bits(const std::filesystem::path& path) {
  return read_bits(path, true);
}

IoResult<void> set_placeholder_bits(const std::filesystem::path& path, std::uint32_t bits) {
  bits &= kPlaceholderMask;
  if (bits == 0) {
    if (::removexattr(path.c_str(), kPlaceholderXattr) != 0 && errno != ENODATA) return os_error();
    return {};
  }
  const std::array<std::uint8_t, 4> raw{static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                                        static_cast<std::uint8_t>(bits >> 16),
                                        static_cast<std::uint8_t>(bits >> 24)};
  if (::setxattr(path.c_str(), kPlaceholderXattr, raw.data(), raw.size(), 0) != 0) return os_error();
  return {};
}

IoResult<void> restrict_to_owner(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return os_error();
  if (::chmod(path.c_str(), S_ISDIR(st.st_mode) ? 0700 : 0600) != 0) return os_error();
  return {};
}

IoResult<void> grant_owner_full(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return os_error();
  mode_t add = S_IRUSR | S_IWUSR;
  if (S_ISDIR(st.st_mode)) add |= S_IXUSR;
  if (::chmod(path.c_str(), (st.st_mode | add) & 07777) != 0) return os_error();
  return {};
}

}  // namespace oslayer::attributes
