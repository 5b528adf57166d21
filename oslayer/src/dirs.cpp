/*
 * Creates, lists and removes directories and checks that a directory is private to the current
 * user, returning system errors as IoResult values. Listing and removal first ask the fault hook,
 * which can make them fail before the file system is touched; creation and the privacy check do
 * not. The two listings report the same entry kinds but differ in what they return: one gives full
 * paths, the other bare names read straight from readdir.
 */
#include "oslayer/dirs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "oslayer/fault.hpp"

namespace oslayer::dirs {

namespace {

bool is_dir(const std::filesystem::path& p) {
  // stat follows symbolic links, so a link to a directory counts as a directory here.
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

IoResult<void> create_dir_all(const std::filesystem::path& path) {
  if (path.empty() || is_dir(path)) return {};
  const auto parent = path.parent_path();
  // "a/b/" has parent "a/b": strip the empty last name before recursing.
  if (!path.has_filename()) return create_dir_all(parent);
  // Parents are made first, since mkdir creates only the last name. For "a/b/c" the recursion
  // makes a, then a/b, then a/b/c. The comparison stops a root path, which is its own parent, from
  // recursing forever.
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
      // getcwd ends the path with a zero byte; the string is cut there so the unused rest of the
      // buffer does not become part of the path.
      buf.resize(std::char_traits<char>::length(buf.c_str()));
      return std::filesystem::path(buf);
    }
    // ERANGE means the buffer was too small, so it doubles from 256 to 512, 1024 and so on; other
    // errors are final.
    if (errno != ERANGE) return std::unexpected(IoError::last_os_error());
    buf.resize(buf.size() * 2);
  }
}

IoResult<std::vector<DirEntry>> list_dir(const std::filesystem::path& dir) {
  if (auto d = fault::check(fault::Op::ListDir, dir.native()); d.error)
    return std::unexpected(*d.error);
  namespace fs = std::filesystem;
  std::vector<DirEntry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(IoError::from_errno(ec.value()));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(IoError::from_errno(ec.value()));
    DirEntry entry{it->path(), file::FileStatus::Kind::Other};
    // The listing's own file type when the file system gives one, else lstat.
    std::error_code type_ec;
    const fs::file_status st = it->symlink_status(type_ec);
    switch (st.type()) {
      case fs::file_type::regular: entry.kind = file::FileStatus::Kind::Regular; break;
      case fs::file_type::directory: entry.kind = file::FileStatus::Kind::Directory; break;
      case fs::file_type::symlink: entry.kind = file::FileStatus::Kind::Symlink; break;
      case fs::file_type::not_found: entry.kind = file::FileStatus::Kind::None; break;
      default: break;
    }
    out.push_back(std::move(entry));
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops at once and the
  // error is seen here. Without this check a listing cut short would pass for a complete one.
  if (ec) return std::unexpected(IoError::from_errno(ec.value()));
  return out;
}

IoResult<std::vector<DirName>> list_names(const std::filesystem::path& dir) {
  if (auto d = fault::check(fault::Op::ListDir, dir.native()); d.error)
    return std::unexpected(*d.error);
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return std::unexpected(IoError::last_os_error());
  struct Closer {
    DIR* d;
    // Closes the handle on every return path. The error value is built before this runs, so
    // closedir cannot disturb the errno being reported.
    ~Closer() { ::closedir(d); }
  } closer{handle};
  using Kind = file::FileStatus::Kind;
  std::vector<DirName> out;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, and
    // readdir leaves it alone at the end, so it is cleared before each call.
    errno = 0;
    const dirent* e = ::readdir(handle);
    if (e == nullptr) {
      if (errno != 0) return std::unexpected(IoError::last_os_error());
      return out;
    }
    const char* name = e->d_name;
    // Skips exactly "." and ".."; names such as ".git" or "..." are kept.
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      // Some file systems give no type in the listing. The lookup is relative to the open
      // directory and does not follow links; if it fails, the entry is still listed, as Other.
      if (::fstatat(::dirfd(handle), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
      }
    }
    Kind kind = Kind::Other;
    switch (type) {
      case DT_REG: kind = Kind::Regular; break;
      case DT_DIR: kind = Kind::Directory; break;
      case DT_LNK: kind = Kind::Symlink; break;
      default: break;
    }
    out.push_back(DirName{std::string(name), kind});
  }
}

IoResult<std::uint64_t> remove_all(const std::filesystem::path& path) {
  if (auto d = fault::check(fault::Op::Remove, path.native()); d.error)
    return std::unexpected(*d.error);
  std::error_code ec;
  // A path that does not exist is no error and gives a count of 0.
  const std::uintmax_t n = std::filesystem::remove_all(path, ec);
  if (ec) return std::unexpected(IoError::from_errno(ec.value()));
  return static_cast<std::uint64_t>(n);
}

IoResult<void> remove_empty_dir(const std::filesystem::path& path) {
  if (auto d = fault::check(fault::Op::Remove, path.native()); d.error)
    return std::unexpected(*d.error);
  if (::rmdir(path.c_str()) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

IoResult<void> check_private_dir(const std::filesystem::path& dir, std::string_view what) {
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link is refused even if it leads to a private
  // directory.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(IoError::last_os_error());
  // The permission bits must be exactly 0700: 0750 is refused, and so is 0500.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0777) != 0700) {
    return std::unexpected(IoError::from_os_code(
        win_error::kAccessDenied, fmt::format("{} {} is not a private folder of this user", what, dir.string())));
  }
  return {};
}

IoResult<void> ensure_private_dir(const std::filesystem::path& dir, std::string_view what) {
  // Only the last name is created, so the parent must exist. An existing entry goes on to the same
  // check as a new one, which refuses it if it is not a directory, has another owner or has other
  // permissions.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(IoError::last_os_error());
  return check_private_dir(dir, what);
}

}  // namespace oslayer::dirs
