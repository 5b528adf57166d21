#include "oslayer/file.hpp"
#include "oslayer/events.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "oslayer/fault.hpp"

namespace oslayer::file {

namespace {

// Linux rejects larger iovec arrays with EINVAL.
constexpr std::size_t kMaxIov = IOV_MAX;

std::unexpected<IoError> os_error() { return std::unexpected(IoError::last_os_error()); }

std::unexpected<IoError> write_zero(const char* text) {
  return std::unexpected(IoError::with_text(IoErrorKind::WriteZero, text));
}

int open_flags(OpenMode mode) {
  switch (mode) {
    case OpenMode::ReadOnly: return O_RDONLY;
    case OpenMode::ReadWrite: return O_RDWR;
    case OpenMode::CreateNew: return O_RDWR | O_CREAT | O_EXCL;
    case OpenMode::OpenAlways: return O_RDWR | O_CREAT;
    case OpenMode::CreateAlways: return O_RDWR | O_CREAT | O_TRUNC;
    case OpenMode::ReadOnlyNoFollow: return O_RDONLY | O_NOFOLLOW;
    case OpenMode::ReadOnlyNonBlocking: return O_RDONLY | O_NONBLOCK | O_NOCTTY;
  }
  return O_RDONLY;
}

IoResult<void> fsync_fd(int fd, bool data_only, std::string_view path) {
  if (auto d = fault::check(fault::Op::Fsync, path); d.error) return std::unexpected(*d.error);
  int rc;
  do {
    rc = data_only ? ::fdatasync(fd) : ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return os_error();
  return {};
}

std::filesystem::path parent_or_dot(const std::filesystem::path& p) {
  auto parent = p.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

IoResult<File> File::open(const std::filesystem::path& path, OpenMode mode,
                          std::uint32_t permissions) {
  if (auto d = fault::check(fault::Op::Open, path.native()); d.error)
    return std::unexpected(*d.error);
  int fd;
  do {
    fd = ::open(path.c_str(), open_flags(mode) | O_CLOEXEC, static_cast<mode_t>(permissions));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_error();
  return File(fd, path.native());
}

IoResult<std::size_t> File::read_at(MutableBytes buf, std::uint64_t offset) const {
  ssize_t n;
  do {
    n = ::pread(fd_, buf.data(), buf.size(), static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return os_error();
  return static_cast<std::size_t>(n);
}

IoResult<void> File::read_exact_at(MutableBytes buf, std::uint64_t offset) const {
  while (!buf.empty()) {
    auto n = read_at(buf, offset);
    if (!n) return std::unexpected(n.error());
    if (*n == 0)
      return std::unexpected(
          IoError::with_text(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    buf = buf.subspan(*n);
    offset += *n;
  }
  return {};
}

IoResult<std::size_t> File::write_at(Bytes data, std::uint64_t offset) {
  if (auto d = fault::check(fault::Op::Write, path_)) {
    if (d.error) return std::unexpected(*d.error);
    data = data.first(std::min(data.size(), *d.max_bytes));
    if (data.empty()) return 0;
  }
  ssize_t n;
  do {
    n = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return os_error();
  return static_cast<std::size_t>(n);
}

IoResult<void> File::write_all_at(Bytes data, std::uint64_t offset) {
  while (!data.empty()) {
    auto n = write_at(data, offset);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return write_zero("failed to write whole buffer");
    data = data.subspan(*n);
    offset += *n;
  }
  return {};
}

IoResult<std::size_t> File::read(MutableBytes buf) {
  ssize_t n;
  do {
    n = ::read(fd_, buf.data(), buf.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return os_error();
  return static_cast<std::size_t>(n);
}

IoResult<std::vector<std::uint8_t>> File::read_to_end() {
  std::vector<std::uint8_t> out;
  std::size_t filled = 0;
  for (;;) {
    if (out.size() - filled < 64 * 1024) out.resize(filled + 256 * 1024);
    auto n = read(MutableBytes(out).subspan(filled));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    filled += *n;
  }
  out.resize(filled);
  return out;
}

IoResult<std::size_t> File::write(Bytes data) {
  if (auto d = fault::check(fault::Op::Write, path_)) {
    if (d.error) return std::unexpected(*d.error);
    data = data.first(std::min(data.size(), *d.max_bytes));
    if (data.empty()) return 0;
  }
  ssize_t n;
  do {
    n = ::write(fd_, data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return os_error();
  return static_cast<std::size_t>(n);
}

IoResult<void> File::write_all(Bytes data) {
  while (!data.empty()) {
    auto n = write(data);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return write_zero("failed to write whole buffer");
    data = data.subspan(*n);
  }
  return {};
}

namespace {

// The iovec list of one gathering write: empty parts skipped, at most what
// one call takes, cut to the fault hooks' byte limit (none: a write of 0).
struct IovList {
  iovec iov[64];
  int count = 0;
};

IoResult<IovList> gather_for_write(std::span<const Bytes> parts, const std::string& path) {
  std::size_t limit = SIZE_MAX;
  if (auto d = fault::check(fault::Op::Write, path)) {
    if (d.error) return std::unexpected(*d.error);
    limit = *d.max_bytes;
  }
  IovList list;
  for (const Bytes& part : parts) {
    if (list.count == static_cast<int>(std::min<std::size_t>(std::size(list.iov), kMaxIov))) break;
    if (part.empty()) continue;
    if (limit == 0) break;
    const std::size_t take = std::min(part.size(), limit);
    list.iov[list.count++] = iovec{const_cast<std::uint8_t*>(part.data()), take};
    limit -= take;
  }
  return list;
}

// Writes every part in order, resuming after short writes: `write_some`
// writes a prefix of the parts at `done` bytes into the whole and says how
// many bytes went out.
template <class WriteSome>
IoResult<void> write_all_parts(std::span<const Bytes> parts, WriteSome write_some) {
  // A local copy of the part list, trimmed from the front as bytes go out.
  std::vector<Bytes> rest;
  rest.reserve(parts.size());
  for (const Bytes& p : parts)
    if (!p.empty()) rest.push_back(p);
  std::size_t first = 0;
  std::uint64_t written = 0;
  while (first < rest.size()) {
    auto n = write_some(std::span<const Bytes>(rest).subspan(first), written);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return write_zero("write_vectored wrote 0 bytes");
    written += *n;
    std::size_t done = *n;
    while (done > 0) {
      const std::size_t step = std::min(done, rest[first].size());
      rest[first] = rest[first].subspan(step);
      done -= step;
      if (rest[first].empty()) ++first;
    }
  }
  return {};
}

}  // namespace

IoResult<std::size_t> File::write_vectored(std::span<const Bytes> parts) {
  auto list = gather_for_write(parts, path_);
  if (!list) return std::unexpected(list.error());
  if (list->count == 0) return 0;
  ssize_t n;
  do {
    n = ::writev(fd_, list->iov, list->count);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return os_error();
  return static_cast<std::size_t>(n);
}

IoResult<void> File::write_all_vectored(std::span<const Bytes> parts) {
  return write_all_parts(parts, [&](std::span<const Bytes> rest, std::uint64_t) { return write_vectored(rest); });
}

IoResult<std::size_t> File::write_vectored_at(std::span<const Bytes> parts, std::uint64_t offset) {
  auto list = gather_for_write(parts, path_);
  if (!list) return std::unexpected(list.error());
  if (list->count == 0) return 0;
  ssize_t n;
  do {
    n = ::pwritev(fd_, list->iov, list->count, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return os_error();
  return static_cast<std::size_t>(n);
}

IoResult<void> File::write_all_vectored_at(std::span<const Bytes> parts, std::uint64_t offset) {
  return write_all_parts(parts, [&](std::span<const Bytes> rest, std::uint64_t done) {
    return write_vectored_at(rest, offset + done);
  });
}

IoResult<std::uint64_t> File::seek(std::uint64_t offset) {
  const off_t r = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
  if (r < 0) return os_error();
  return static_cast<std::uint64_t>(r);
}

IoResult<std::uint64_t> File::seek_to_end() {
  const off_t r = ::lseek(fd_, 0, SEEK_END);
  if (r < 0) return os_error();
  return static_cast<std::uint64_t>(r);
}

IoResult<std::uint64_t> File::position() const {
  const off_t r = ::lseek(fd_, 0, SEEK_CUR);
  if (r < 0) return os_error();
  return static_cast<std::uint64_t>(r);
}

IoResult<std::uint64_t> File::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return os_error();
  return static_cast<std::uint64_t>(st.st_size);
}

IoResult<FileId> File::id() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return os_error();
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

IoResult<void> File::set_len(std::uint64_t len) {
  if (auto d = fault::check(fault::Op::Write, path_); d.error) return std::unexpected(*d.error);
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(len));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return os_error();
  return {};
}

IoResult<void> File::sync_all() { return fsync_fd(fd_, false, path_); }

IoResult<void> File::sync_data() { return fsync_fd(fd_, true, path_); }

IoResult<void> File::start_writeback() {
  int rc;
  do {
    rc = ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return os_error();
  return {};
}

IoResult<void> File::close() {
  if (fd_ < 0) return {};
  const int fd = std::exchange(fd_, -1);
  // No retry on EINTR: the descriptor is gone either way on Linux.
  if (::close(fd) != 0 && errno != EINTR) return os_error();
  return {};
}

TempFileGuard::~TempFileGuard() {
  if (armed_) (void)remove_file(path_);
}

BufferedWriter::BufferedWriter(File& file, std::size_t capacity) : file_(file), capacity_(capacity) {
  buffer_.reserve(capacity);
}

IoResult<void> BufferedWriter::write(Bytes data) {
  if (buffer_.size() + data.size() > capacity_) {
    if (auto r = flush(); !r) return r;
  }
  if (data.size() >= capacity_) return file_.write_all(data);
  buffer_.insert(buffer_.end(), data.begin(), data.end());
  return {};
}

IoResult<void> BufferedWriter::flush() {
  if (buffer_.empty()) return {};
  auto r = file_.write_all(buffer_);
  buffer_.clear();
  return r;
}

IoResult<void> mark_sparse(const File& file) {
  if (auto d = fault::check(fault::Op::Sparse, file.path()); d.error)
    return std::unexpected(*d.error);
  if (!file.is_open())
    return std::unexpected(IoError::with_text(IoErrorKind::InvalidInput, "file is not open"));
  return {};
}

IoResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto d = fault::check(fault::Op::Rename, to.native()); d.error)
    return std::unexpected(*d.error);
  if (::rename(from.c_str(), to.c_str()) != 0) return os_error();
  return {};
}

IoResult<void> move_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto r = rename_replace(from, to); !r) return r;
  // The replacement has happened once rename returns. A failed folder sync only
  // weakens durability; reporting it as a failed move would send callers into
  // retries that find the source gone, so it is logged instead.
  const auto warn_sync = [](const std::filesystem::path& dir, const IoError& e) {
    events::warn("oslayer::file", "folder sync after rename failed",
                 {events::field("path", dir.string()), events::field("error", e.text)});
  };
  const auto to_dir = parent_or_dot(to);
  if (auto r = sync_dir(to_dir); !r) warn_sync(to_dir, r.error());
  const auto from_dir = parent_or_dot(from);
  if (from_dir != to_dir) {
    if (auto r = sync_dir(from_dir); !r) warn_sync(from_dir, r.error());
  }
  return {};
}

IoResult<void> sync_dir(const std::filesystem::path& dir) {
  int fd;
  do {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_error();
  auto r = fsync_fd(fd, false, dir.native());
  ::close(fd);
  return r;
}

IoResult<void> sync_filesystem(const std::filesystem::path& path) {
  if (auto d = fault::check(fault::Op::Fsync, path.native()); d.error) return std::unexpected(*d.error);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_error();
  int rc;
  do {
    rc = ::syncfs(fd);
  } while (rc != 0 && errno == EINTR);
  auto r = rc == 0 ? IoResult<void>{} : IoResult<void>(os_error());
  ::close(fd);
  return r;
}

IoResult<void> remove_file(const std::filesystem::path& path) {
  if (auto d = fault::check(fault::Op::Remove, path.native()); d.error)
    return std::unexpected(*d.error);
  if (::unlink(path.c_str()) != 0) return os_error();
  return {};
}

namespace {
FileStatus status_of(const struct stat& st) {
  FileStatus out;
  if (S_ISREG(st.st_mode)) {
    out.kind = FileStatus::Kind::Regular;
    out.size = static_cast<std::uint64_t>(st.st_size);
  } else if (S_ISDIR(st.st_mode)) {
    out.kind = FileStatus::Kind::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    out.kind = FileStatus::Kind::Symlink;
  } else {
    out.kind = FileStatus::Kind::Other;
  }
  out.perms = static_cast<std::filesystem::perms>(st.st_mode & 07777);
  return out;
}
}  // namespace

IoResult<FileStatus> status(const std::filesystem::path& path, bool follow_links) {
  if (auto d = fault::check(fault::Op::Stat, path.native()); d.error)
    return std::unexpected(*d.error);
  struct stat st {};
  const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileStatus{};
    return os_error();
  }
  return status_of(st);
}

IoResult<std::filesystem::path> File::real_path() const {
  return canonicalize(std::filesystem::path("/proc/self/fd") / std::to_string(fd_));
}

IoResult<FileStatus> File::status() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return os_error();
  return status_of(st);
}

IoResult<std::filesystem::file_time_type> modified_time(const std::filesystem::path& path) {
  if (auto d = fault::check(fault::Op::Stat, path.native()); d.error)
    return std::unexpected(*d.error);
  std::error_code ec;
  const auto t = std::filesystem::last_write_time(path, ec);
  if (ec) return std::unexpected(IoError::from_errno(ec.value()));
  return t;
}

IoResult<FileId> file_id(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return os_error();
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

IoResult<std::filesystem::path> canonicalize(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                      &std::free);
  if (!resolved) return os_error();
  return std::filesystem::path(resolved.get());
}

}  // namespace oslayer::file
