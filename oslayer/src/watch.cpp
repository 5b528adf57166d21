#include "oslayer/watch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "oslayer/fault.hpp"
#include "oslayer/thread.hpp"

namespace oslayer::watch {

namespace {

constexpr std::uint32_t kFolderMask = IN_ACCESS | IN_OPEN | IN_CLOSE_NOWRITE | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB |
                                      IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_MOVED_FROM |
                                      IN_MOVED_TO | IN_EXCL_UNLINK | IN_ONLYDIR | IN_DONT_FOLLOW;

constexpr std::string_view kLimitText = kWatchLimitText;
constexpr std::string_view kOverflowText = "the system's event queue overflowed: changes were lost";

bool is_dot_entry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

std::string join(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace

struct RecursiveWatcher::State {
  int inotify_fd = -1;
  int wake_fd = -1;
  Callback callback;
  WatchOptions options;
  int root_wd = -1;
  std::string root;
  // Watch descriptor to the folder's path; only the thread touches it once
  // the thread runs.
  std::unordered_map<int, std::string> folders;
  std::atomic<std::size_t> folder_count{0};
  std::thread thread;
  bool stopped = false;

  ~State() {
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  // Watched folders whose subfolders are not (WatchOptions::shallow_names).
  std::unordered_set<std::string> shallow_folders;

  bool skipped(std::string_view name) const {
    return std::find(options.skip_names.begin(), options.skip_names.end(), name) != options.skip_names.end();
  }
  bool shallow(std::string_view name) const {
    return std::find(options.shallow_names.begin(), options.shallow_names.end(), name) != options.shallow_names.end();
  }

  // Watches `top` and every folder below it. The watch limit ends the walk
  // with its error; folders that vanish or cannot be read are left out. The
  // top itself failing is returned too (the caller decides what it means).
  // With `report_found` every entry found below the top is reported as
  // created: in a folder that just appeared, whatever was made in it before
  // its watch existed would otherwise go unseen.
  std::optional<IoError> watch_tree(std::string top, bool report_found, bool descend = true) {
    std::vector<std::pair<std::string, bool>> pending;
    pending.emplace_back(std::move(top), descend);
    alignas(dirent64) std::array<char, 32 * 1024> listing;
    bool first = true;
    while (!pending.empty()) {
      auto [folder, deeper] = std::move(pending.back());
      pending.pop_back();
      const int wd = ::inotify_add_watch(inotify_fd, folder.c_str(), kFolderMask);
      if (wd < 0) {
        const int err = errno;
        if (err == ENOSPC) return IoError::with_text(IoErrorKind::StorageFull, std::string(kLimitText));
        if (first) return IoError::from_errno(err);
        continue;
      }
      first = false;
      folders.insert_or_assign(wd, folder);
      if (!deeper) shallow_folders.insert(folder);
      // The entries straight from getdents64 into one buffer: no stat per
      // folder (as opendir makes) and none per entry (the type comes along).
      const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
      if (dir_fd < 0) continue;
      for (;;) {
        const ssize_t n = ::getdents64(dir_fd, listing.data(), listing.size());
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
          const auto* entry = reinterpret_cast<const dirent64*>(listing.data() + at);
          at += entry->d_reclen;
          if (is_dot_entry(entry->d_name)) continue;
          bool is_folder = entry->d_type == DT_DIR;
          if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            is_folder = ::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
          }
          const bool skip = is_folder && skipped(entry->d_name);
          if (report_found) deliver(ChangeKind::Create, {join(folder, entry->d_name)}, is_folder);
          if (is_folder && !skip && deeper) pending.emplace_back(join(folder, entry->d_name), !shallow(entry->d_name));
        }
      }
      ::close(dir_fd);
    }
    folder_count.store(folders.size(), std::memory_order_relaxed);
    return std::nullopt;
  }

  // Forgets the watches of `folder` and of everything below it.
  void forget_tree(const std::string& folder) {
    const std::string prefix = join(folder, "");
    for (auto it = folders.begin(); it != folders.end();) {
      if (it->second == folder || it->second.starts_with(prefix)) {
        ::inotify_rm_watch(inotify_fd, it->first);
        shallow_folders.erase(it->second);
        it = folders.erase(it);
      } else {
        ++it;
      }
    }
    folder_count.store(folders.size(), std::memory_order_relaxed);
  }

  // A folder moved inside the tree: the watches below it keep working, under
  // the new path.
  void rename_tree(const std::string& from, const std::string& to) {
    const std::string prefix = join(from, "");
    for (auto& [wd, path] : folders) {
      const bool was_shallow = shallow_folders.erase(path) > 0;
      if (path == from) {
        path = to;
      } else if (path.starts_with(prefix)) {
        path = join(to, std::string_view(path).substr(prefix.size()));
      }
      if (was_shallow) shallow_folders.insert(path);
    }
  }

  void deliver(ChangeKind kind, std::vector<std::filesystem::path> paths, bool is_directory) {
    callback(WatchItem(Change{kind, std::move(paths), is_directory}));
  }

  void new_folder(const std::string& parent, const std::string& path, std::string_view name) {
    if (skipped(name) || shallow_folders.contains(parent)) return;
    if (auto failed = watch_tree(path, /*report_found=*/true, !shallow(name));
        failed && failed->kind == IoErrorKind::StorageFull)
      callback(WatchItem(DeliveryError{fmt::format("{} is not watched: {}", path, failed->text), true}));
  }

  struct PendingMove {
    std::uint32_t cookie = 0;
    std::string path;
    bool is_directory = false;
  };

  // A move out of the tree (no matching arrival in the same read).
  void flush_move(std::optional<PendingMove>& pending) {
    if (!pending) return;
    if (pending->is_directory) forget_tree(pending->path);
    deliver(ChangeKind::Rename, {pending->path}, pending->is_directory);
    pending.reset();
  }

  void handle(const inotify_event& event, std::optional<PendingMove>& pending) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      flush_move(pending);
      callback(WatchItem(DeliveryError{std::string(kOverflowText)}));
      return;
    }
    const auto folder_it = folders.find(event.wd);
    if ((event.mask & IN_IGNORED) != 0) {
      if (folder_it != folders.end()) folders.erase(folder_it);
      folder_count.store(folders.size(), std::memory_order_relaxed);
      return;
    }
    if (folder_it == folders.end()) return;
    const std::string folder = folder_it->second;
    const bool is_directory = (event.mask & IN_ISDIR) != 0;
    const std::string_view name = event.len > 0 ? std::string_view(event.name) : std::string_view();
    const std::string path = name.empty() ? folder : join(folder, name);

    if ((event.mask & IN_MOVED_TO) != 0) {
      if (pending && pending->cookie == event.cookie) {
        if (is_directory) rename_tree(pending->path, path);
        deliver(ChangeKind::Rename, {pending->path, path}, is_directory);
        pending.reset();
      } else {
        flush_move(pending);
        if (is_directory) new_folder(folder, path, name);
        deliver(ChangeKind::Rename, {path}, is_directory);
      }
      return;
    }
    flush_move(pending);
    if ((event.mask & IN_MOVED_FROM) != 0) {
      pending = PendingMove{event.cookie, path, is_directory};
      return;
    }
    if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
      // The parent's watch reports the folder's removal; only the root has none.
      if (event.wd == root_wd) deliver(ChangeKind::Remove, {path}, true);
      return;
    }
    if ((event.mask & IN_CREATE) != 0) {
      if (is_directory) new_folder(folder, path, name);
      deliver(ChangeKind::Create, {path}, is_directory);
    } else if ((event.mask & IN_DELETE) != 0) {
      deliver(ChangeKind::Remove, {path}, is_directory);
    } else if ((event.mask & (IN_MODIFY | IN_CLOSE_WRITE)) != 0) {
      deliver(ChangeKind::Modify, {path}, is_directory);
    } else if ((event.mask & IN_ATTRIB) != 0) {
      deliver(ChangeKind::Attributes, {path}, is_directory);
    } else if ((event.mask & (IN_ACCESS | IN_OPEN | IN_CLOSE_NOWRITE)) != 0 && !is_directory) {
      // A folder opened for its listing (our own, as a folder is watched,
      // or anyone's) reads no file: only file reads are access.
      deliver(ChangeKind::Access, {path}, is_directory);
    }
  }

  void run() {
    alignas(inotify_event) std::array<char, 64 * 1024> buffer{};
    std::array<pollfd, 2> fds{{{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}}};
    for (;;) {
      fds[0].revents = 0;
      fds[1].revents = 0;
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if ((fds[1].revents & POLLIN) != 0) return;
      if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
      std::optional<PendingMove> pending;
      for (;;) {
        const ssize_t n = ::read(inotify_fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        if (fault::check(fault::Op::WatchQueue, root).error) {
          // As the kernel reports an overflow: the queued events are gone.
          flush_move(pending);
          callback(WatchItem(DeliveryError{std::string(kOverflowText)}));
          continue;
        }
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
          handle(*event, pending);
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
      flush_move(pending);
    }
  }
};

RecursiveWatcher::RecursiveWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

RecursiveWatcher::~RecursiveWatcher() { stop(); }

std::expected<std::unique_ptr<RecursiveWatcher>, IoError> RecursiveWatcher::start(const std::filesystem::path& root,
                                                                                  Callback callback,
                                                                                  WatchOptions options) {
  if (auto injected = fault::check(fault::Op::Watch, root.native()); injected.error)
    return std::unexpected(std::move(*injected.error));
  auto state = std::make_unique<State>();
  state->callback = std::move(callback);
  state->options = std::move(options);
  state->root = root.native();
  while (state->root.size() > 1 && state->root.back() == '/') state->root.pop_back();
  state->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->inotify_fd < 0) {
    if (errno == EMFILE) return std::unexpected(IoError::with_text(IoErrorKind::StorageFull, std::string(kLimitText)));
    return std::unexpected(IoError::last_os_error());
  }
  state->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state->wake_fd < 0) return std::unexpected(IoError::last_os_error());
  if (auto failed = state->watch_tree(state->root, /*report_found=*/false)) return std::unexpected(std::move(*failed));
  for (const auto& [wd, path] : state->folders) {
    if (path == state->root) state->root_wd = wd;
  }
  State* raw = state.get();
  state->thread = std::thread([raw] { raw->run(); });
  oslayer::thread::set_name(state->thread, "vesk-watch");
  return std::unique_ptr<RecursiveWatcher>(new RecursiveWatcher(std::move(state)));
}

void RecursiveWatcher::stop() noexcept {
  if (!state_ || state_->stopped) return;
  state_->stopped = true;
  const std::uint64_t one = 1;
  // The eventfd counter cannot overflow from one write; a failure would
  // leave poll waiting, so there is nothing better to do than to go on.
  (void)!::write(state_->wake_fd, &one, sizeof(one));
  if (state_->thread.joinable()) state_->thread.join();
}

std::size_t RecursiveWatcher::watched_folders() const noexcept {
  return state_ ? state_->folder_count.load(std::memory_order_relaxed) : 0;
}

}  // namespace oslayer::watch
