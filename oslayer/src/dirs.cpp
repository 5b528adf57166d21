#include "oslayer/dirs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace oslayer::dirs {

namespace {

bool is_dir(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

IoResult<void> create_dir_all(const std::filesystem::path& path) {
  if (path.empty() || is_dir(path)) return {};
  const auto parent = path.parent_path();
  // "a/b/" has parent "a/b": strip the empty last name before recursing.
  if (!path.has_filename()) return create_dir_all(parent);
  if (!parent.empty() && parent != path) {
    if (auto r = create_dir_all(parent); !r) return r;
  }
  if (::mkdir(path.c_str(), 0777) != 0) {
    // Another process may have created it in between.
    if (errno == EEXIST && is_dir(path)) return {};
    return std::unexpected(IoError::last_os_error());
  }
  return {};
}

IoResult<std::filesystem::path> current_dir() {
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::char_traits<char>::length(buf.c_str()));
      return std::filesystem::path(buf);
    }
    if (errno != ERANGE) return std::unexpected(IoError::last_os_error());
    buf.resize(buf.size() * 2);
  }
}

}  // namespace oslayer::dirs
