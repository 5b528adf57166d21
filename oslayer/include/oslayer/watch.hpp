#pragma once
// A recursive watch of a folder tree: every change below the root, delivered
// on the watcher's own thread as {kind, paths} items, or a delivery error
// when the system lost events.
//
//   auto watcher = RecursiveWatcher::start(root, [&](const WatchItem& item) { ... }, {.skip_names = {".git"}});
//   // ... the callback runs on the watcher's thread until:
//   watcher->reset();   // stop() and join: no call after this returns
//
// On Linux this is inotify with one watch per folder: the folders of the
// tree are watched when the watch starts, folders created or moved in later
// are watched as they appear. Files are never watched one by one. The
// system's limit on watches (fs.inotify.max_user_watches) bounds the folders
// one user can watch; reaching it while starting fails the start.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "oslayer/io_error.hpp"

namespace oslayer::watch {

enum class ChangeKind : std::uint8_t {
  Access,      // opened, read, or closed without writing
  Create,      // a file or folder appeared
  Modify,      // written (also closed after writing)
  Remove,      // a file or folder went away (the watched folder itself too)
  Rename,      // moved: the old and the new path when both are below the root
  Attributes,  // permissions, times, owner, links
};

struct Change {
  ChangeKind kind = ChangeKind::Modify;
  std::vector<std::filesystem::path> paths;  // absolute, below the root
  bool is_directory = false;
};

// Events were lost (the system's queue overflowed, or a new folder could
// not be watched); what changed is then unknown.
struct DeliveryError {
  std::string text;
  // The watch limit left a folder unwatched: its later changes go unseen
  // too, not only the ones lost now.
  bool limit_reached = false;
};

using WatchItem = std::variant<Change, DeliveryError>;
using Callback = std::function<void(const WatchItem&)>;

// The text of the watch limit's refusals, naming the system's setting.
inline constexpr std::string_view kWatchLimitText =
    "the system's limit of watched folders (fs.inotify.max_user_watches) is reached";

struct WatchOptions {
  // Folders with one of these names (whole name, exact bytes) are not
  // watched, nor anything below them; their own creation and removal in a
  // watched folder is still reported.
  std::vector<std::string> skip_names{};
  // Folders with one of these names are watched, their entries reported,
  // but no folder below them is.
  std::vector<std::string> shallow_names{};
};

class RecursiveWatcher {
 public:
  // Watches every folder of the tree, then starts the thread. Fails when the
  // root is not a folder that can be watched, when the watch limit is
  // reached (kWatchLimitText), or when the fault hook (Op::Watch, on the
  // root's path) says so. Folders below the root that cannot be read are
  // left out. A failure the fault hook Op::WatchQueue gives one read of the
  // queue is that read overflowing: its events are dropped for the
  // overflow's delivery error.
  [[nodiscard]] static std::expected<std::unique_ptr<RecursiveWatcher>, IoError> start(
      const std::filesystem::path& root, Callback callback, WatchOptions options = {});

  ~RecursiveWatcher();
  RecursiveWatcher(const RecursiveWatcher&) = delete;
  RecursiveWatcher& operator=(const RecursiveWatcher&) = delete;

  // Ends the thread and waits for it; the callback is not called after
  // this returns. Called by the destructor; a second call does nothing.
  void stop() noexcept;

  // Folders watched now (changes on the watcher's thread as folders come
  // and go).
  [[nodiscard]] std::size_t watched_folders() const noexcept;

  struct State;

 private:
  explicit RecursiveWatcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace oslayer::watch
