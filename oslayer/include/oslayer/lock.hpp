#pragma once
// Advisory whole-file locks on one open handle (flock). Unlike POSIX record
// locks they belong to the open file description, so two handles in one
// process (two threads) exclude each other, and closing some other
// descriptor of the same file does not drop the lock. Closing the handle
// releases it.
//
// A lock held elsewhere reports the lock-violation class (WouldBlock, os
// error 33), the answer of a fail-immediately byte-range lock on Windows.

#include <chrono>
#include <filesystem>

#include "oslayer/file.hpp"
#include "oslayer/io_error.hpp"

namespace oslayer::lock {

enum class LockKind : std::uint8_t { Shared, Exclusive };

// Waits as long as it takes.
IoResult<void> lock(const file::File& file, LockKind kind);
// Fails at once with the lock-violation error when the lock is held elsewhere.
IoResult<void> try_lock(const file::File& file, LockKind kind);
// Polls try_lock every `poll` until `timeout` has passed, then fails with
// TimedOut "timed out after {} ms waiting for a file lock". Other errors
// return at once.
IoResult<void> lock_with_timeout(const file::File& file, LockKind kind,
                                 std::chrono::milliseconds timeout,
                                 std::chrono::milliseconds poll = std::chrono::milliseconds(10));
IoResult<void> unlock(const file::File& file);

// True for the error try_lock gives when someone else holds the lock.
bool is_lock_contended(const IoError& error);

// A lock file held for the object's lifetime: opened (created when missing,
// never truncated) and locked; released when destroyed.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  ~FileLock() = default;  // closing the handle releases the lock

  static IoResult<FileLock> try_acquire(const std::filesystem::path& path, LockKind kind);
  static IoResult<FileLock> acquire(const std::filesystem::path& path, LockKind kind,
                                    std::chrono::milliseconds timeout);

  bool held() const { return file_.is_open(); }
  const file::File& file() const { return file_; }
  file::File& file() { return file_; }
  // Unlocks and closes now.
  void release();

 private:
  explicit FileLock(file::File f) : file_(std::move(f)) {}
  file::File file_;
};

}  // namespace oslayer::lock
