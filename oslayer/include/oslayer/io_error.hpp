#pragma once
// The I/O error every oslayer call reports: a portable kind plus the text the
// user finally reads. Errors from the operating system carry the Windows-class
// error code the upper layers test (access denied, sharing violation, ...), so
// retry logic written against those classes works unchanged on Linux.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "oslayer/result.hpp"

namespace oslayer {

enum class IoErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  Interrupted,
  UnexpectedEof,
  Unsupported,
  OutOfMemory,
  DirectoryNotEmpty,
  NotADirectory,
  IsADirectory,
  StorageFull,
  ResourceBusy,
  Other,
};

// Windows error classes the Parts test for. Linux errno values are mapped onto
// these; other codes pass through as the errno value itself.
namespace win_error {
inline constexpr std::int32_t kFileNotFound = 2;
inline constexpr std::int32_t kPathNotFound = 3;
inline constexpr std::int32_t kAccessDenied = 5;
inline constexpr std::int32_t kSharingViolation = 32;
inline constexpr std::int32_t kLockViolation = 33;
inline constexpr std::int32_t kFileExists = 80;
inline constexpr std::int32_t kInvalidParameter = 87;
inline constexpr std::int32_t kDiskFull = 112;
inline constexpr std::int32_t kAlreadyExists = 183;
inline constexpr std::int32_t kDirNotEmpty = 145;
inline constexpr std::int32_t kPipeBusy = 231;  // every instance of a pipe is in use
}  // namespace win_error

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string text;
  // Windows-class error code when the error came from the OS, else 0.
  std::int32_t os_code = 0;

  // An error from the OS: text is "{message} (os error {code})".
  static IoError from_os_code(std::int32_t win_code, std::string_view message);
  // An error from an errno value, mapped onto the Windows classes.
  static IoError from_errno(int err);
  // The calling thread's current errno.
  static IoError last_os_error();
  // An error built with a text of its own (no OS code).
  static IoError with_text(IoErrorKind kind, std::string text);

  bool is_os_error() const { return os_code != 0; }

  friend bool operator==(const IoError&, const IoError&) = default;
};

// errno -> Windows-class code (EACCES/EPERM -> 5, EBUSY/ETXTBSY -> 32, ...).
std::int32_t win_code_from_errno(int err);
IoErrorKind kind_from_win_code(std::int32_t win_code);
const char* io_error_kind_name(IoErrorKind kind);

template <class T>
using IoResult = Result<T, IoError>;

}  // namespace oslayer
