/*
 * Builds IoError values that pair a portable kind and a text with a Windows-style error code. An
 * errno is first translated to such a code and then classified by the same table that serves
 * native codes. A few errnos are classified directly, because the detour would lose their meaning.
 */
#include "oslayer/io_error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace oslayer {

std::int32_t win_code_from_errno(int err) {
  switch (err) {
    case ENOENT: return win_error::kFileNotFound;
    case ENOTDIR: return win_error::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return win_error::kAccessDenied;
    case EBUSY:
    case ETXTBSY: return win_error::kSharingViolation;
    // On Linux EAGAIN has the same value, so this case covers both; a separate EAGAIN label would
    // not compile there.
    case EWOULDBLOCK: return win_error::kLockViolation;
    case EEXIST: return win_error::kAlreadyExists;
    case EINVAL: return win_error::kInvalidParameter;
    case ENOSPC: return win_error::kDiskFull;
    case ENOTEMPTY: return win_error::kDirNotEmpty;
    default: return err;
  }
}

// Several codes can share a kind, so the code cannot be recovered from it; IoError carries both.
IoErrorKind kind_from_win_code(std::int32_t code) {
  switch (code) {
    case win_error::kFileNotFound:
    case win_error::kPathNotFound: return IoErrorKind::NotFound;
    case win_error::kAccessDenied: return IoErrorKind::PermissionDenied;
    case win_error::kSharingViolation: return IoErrorKind::ResourceBusy;
    case win_error::kLockViolation: return IoErrorKind::WouldBlock;
    case win_error::kFileExists:
    case win_error::kAlreadyExists: return IoErrorKind::AlreadyExists;
    case win_error::kInvalidParameter: return IoErrorKind::InvalidInput;
    case win_error::kDiskFull: return IoErrorKind::StorageFull;
    case win_error::kDirNotEmpty: return IoErrorKind::DirectoryNotEmpty;
    case win_error::kPipeBusy: return IoErrorKind::ResourceBusy;
    default: return IoErrorKind::Other;
  }
}

namespace {

IoErrorKind kind_from_errno(int err) {
  switch (err) {
    case EISDIR: return IoErrorKind::IsADirectory;
    case ETIMEDOUT: return IoErrorKind::TimedOut;
    case EINTR: return IoErrorKind::Interrupted;
    case ENOMEM: return IoErrorKind::OutOfMemory;
    case ENOTSUP: return IoErrorKind::Unsupported;
    // Must be caught before the fallback: ENOTDIR translates to kPathNotFound, which would
    // classify as NotFound. The resulting error has kind NotADirectory but still reports
    // kPathNotFound as its code.
    case ENOTDIR: return IoErrorKind::NotADirectory;
    default: return kind_from_win_code(win_code_from_errno(err));
  }
}

}  // namespace

IoError IoError::from_os_code(std::int32_t win_code, std::string_view message) {
  return IoError{kind_from_win_code(win_code), fmt::format("{} (os error {})", message, win_code),
                 win_code};
}

// The text describes the original errno, while the number in parentheses is the translated code,
// matching the stored one.
IoError IoError::from_errno(int err) {
  const std::int32_t code = win_code_from_errno(err);
  return IoError{kind_from_errno(err), fmt::format("{} (os error {})", std::strerror(err), code),
                 code};
}

// Call this right after the failing call, since any library call in between may overwrite errno.
IoError IoError::last_os_error() { return from_errno(errno); }

// The text is kept as given, without an "(os error N)" suffix, and the code is 0 because no system
// call stands behind it.
IoError IoError::with_text(IoErrorKind kind, std::string text) {
  return IoError{kind, std::move(text), 0};
}

// Returns string literals, so the caller must not free them.
const char* io_error_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::WouldBlock: return "WouldBlock";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::TimedOut: return "TimedOut";
    case IoErrorKind::WriteZero: return "WriteZero";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::Unsupported: return "Unsupported";
    case IoErrorKind::OutOfMemory: return "OutOfMemory";
    case IoErrorKind::DirectoryNotEmpty: return "DirectoryNotEmpty";
    case IoErrorKind::NotADirectory: return "NotADirectory";
    case IoErrorKind::IsADirectory: return "IsADirectory";
    case IoErrorKind::StorageFull: return "StorageFull";
    case IoErrorKind::ResourceBusy: return "ResourceBusy";
    case IoErrorKind::Other: return "Other";
  }
  // Reached only by a value outside the cases above, such as a cast integer. Leaving out a default
  // label lets compilers warn when a new enumerator has no name here.
  return "Other";
}

}  // namespace oslayer
