#include "oslayer/symlink.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "oslayer/fault.hpp"

namespace oslayer::symlink {

IoResult<void> create_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
  if (auto d = fault::check(fault::Op::Symlink, link.native()); d.error)
    return std::unexpected(*d.error);
  if (::symlink(target.c_str(), link.c_str()) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

IoResult<std::filesystem::path> read_symlink(const std::filesystem::path& link) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return std::unexpected(IoError::last_os_error());
    // A full buffer may mean truncation: grow and read again.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return std::filesystem::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace oslayer::symlink
