#include "oslayer/lock.hpp"

#include <sys/file.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "oslayer/fault.hpp"

namespace oslayer::lock {

namespace {

int operation(LockKind kind) { return kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH; }

IoResult<void> flock_checked(const file::File& file, int op) {
  if (auto d = fault::check(fault::Op::Lock, file.path()); d.error)
    return std::unexpected(*d.error);
  int rc;
  do {
    rc = ::flock(file.fd(), op);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

}  // namespace

IoResult<void> lock(const file::File& file, LockKind kind) {
  return flock_checked(file, operation(kind));
}

IoResult<void> try_lock(const file::File& file, LockKind kind) {
  return flock_checked(file, operation(kind) | LOCK_NB);
}

IoResult<void> lock_with_timeout(const file::File& file, LockKind kind,
                                 std::chrono::milliseconds timeout,
                                 std::chrono::milliseconds poll) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto r = try_lock(file, kind);
    if (r || !is_lock_contended(r.error())) return r;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return std::unexpected(IoError::with_text(
          IoErrorKind::TimedOut,
          fmt::format("timed out after {} ms waiting for a file lock", timeout.count())));
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(poll, deadline - now));
  }
}

IoResult<void> unlock(const file::File& file) {
  if (::flock(file.fd(), LOCK_UN) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

bool is_lock_contended(const IoError& error) {
  return error.os_code == win_error::kLockViolation ||
         error.os_code == win_error::kSharingViolation;
}

IoResult<FileLock> FileLock::try_acquire(const std::filesystem::path& path, LockKind kind) {
  auto f = file::File::open(path, file::OpenMode::OpenAlways);
  if (!f) return std::unexpected(f.error());
  if (auto r = try_lock(*f, kind); !r) return std::unexpected(r.error());
  return FileLock(std::move(*f));
}

IoResult<FileLock> FileLock::acquire(const std::filesystem::path& path, LockKind kind,
                                     std::chrono::milliseconds timeout) {
  auto f = file::File::open(path, file::OpenMode::OpenAlways);
  if (!f) return std::unexpected(f.error());
  if (auto r = lock_with_timeout(*f, kind, timeout); !r) return std::unexpected(r.error());
  return FileLock(std::move(*f));
}

void FileLock::release() {
  if (!file_.is_open()) return;
  (void)unlock(file_);
  (void)file_.close();
}

}  // namespace oslayer::lock
