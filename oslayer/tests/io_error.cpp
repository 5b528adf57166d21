/*
 * Pins down how an errno becomes an IoError that carries Windows error codes, and how its text is
 * built. A table runs errnos through from_errno and checks code, kind and text together. The next
 * test covers errors built without an errno, and the last takes a real refusal from the kernel
 * through remove_file.
 */
#include "oslayer/io_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "oslayer/file.hpp"

namespace io_error_test {

using oslayer::IoError;
using oslayer::IoErrorKind;

TEST(IoError, ErrnoMapsOntoWindowsClasses) {
  struct Case {
    int err;
    std::int32_t code;
    IoErrorKind kind;
  };
  const Case cases[] = {
      {ENOENT, 2, IoErrorKind::NotFound},
      {EACCES, 5, IoErrorKind::PermissionDenied},
      {EPERM, 5, IoErrorKind::PermissionDenied},
      {EROFS, 5, IoErrorKind::PermissionDenied},
      {EBUSY, 32, IoErrorKind::ResourceBusy},
      {ETXTBSY, 32, IoErrorKind::ResourceBusy},
      {EWOULDBLOCK, 33, IoErrorKind::WouldBlock},
      {EEXIST, 183, IoErrorKind::AlreadyExists},
      {EINVAL, 87, IoErrorKind::InvalidInput},
      {ENOSPC, 112, IoErrorKind::StorageFull},
      {ENOTEMPTY, 145, IoErrorKind::DirectoryNotEmpty},
      {EISDIR, EISDIR, IoErrorKind::IsADirectory},
      {EXDEV, EXDEV, IoErrorKind::Other},  // no Windows class: the errno passes through
  };
  for (const Case& c : cases) {
    const IoError e = IoError::from_errno(c.err);
    EXPECT_EQ(e.os_code, c.code) << c.err;
    EXPECT_EQ(e.kind, c.kind) << c.err;
    // The words come from the errno but the number is the mapped code: EACCES, which is 13 on
    // Linux, gives its strerror text followed by "(os error 5)".
    EXPECT_EQ(e.text, std::string(std::strerror(c.err)) + " (os error " + std::to_string(c.code) + ")");
    EXPECT_TRUE(e.is_os_error());
  }
}

TEST(IoError, OwnTextsCarryNoOsCode) {
  const IoError e = IoError::with_text(IoErrorKind::WriteZero, "write_vectored wrote 0 bytes");
  EXPECT_FALSE(e.is_os_error());
  EXPECT_EQ(e.text, "write_vectored wrote 0 bytes");
  // from_os_code adds the code suffix to the caller's words, while with_text leaves them as they
  // are.
  EXPECT_EQ(IoError::from_os_code(32, "busy").text, "busy (os error 32)");
}

TEST(IoError, RealAccessDeniedFromTheSystem) {
  // Refused even for root: procfs entries cannot be unlinked.
  auto r = oslayer::file::remove_file("/proc/version");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code, oslayer::win_error::kAccessDenied);
  EXPECT_EQ(r.error().kind, IoErrorKind::PermissionDenied);
}

}  // namespace io_error_test
