#pragma once
// A file system whose time stamps have whole seconds: a small ext2 image
// (128-byte inodes keep no fraction of a second) loop-mounted for one test,
// so that two writes within one second leave a file's times as they were,
// as they do on such file systems in the field.
//
//   auto mounted = CoarseStampMount::mount(dir_ / "coarse");
//   if (!mounted) GTEST_SKIP() << mounted.error();
//   ... files below (*mounted)->root() ...
//
// Mounting needs the right to (root, loop devices, mkfs.ext2 and mount on
// the machine); where any of it is missing the reason says which, for the
// test to skip. The mount goes with the object (a lazy unmount, so a file
// still open never keeps it).

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace vesk_testing {

class CoarseStampMount {
 public:
  // The image and the mount point go below `folder` (created when missing).
  static std::expected<std::unique_ptr<CoarseStampMount>, std::string> mount(const std::filesystem::path& folder);

  ~CoarseStampMount();
  CoarseStampMount(const CoarseStampMount&) = delete;
  CoarseStampMount& operator=(const CoarseStampMount&) = delete;

  const std::filesystem::path& root() const { return root_; }

 private:
  CoarseStampMount(std::filesystem::path image, std::filesystem::path root)
      : image_(std::move(image)), root_(std::move(root)) {}
  std::filesystem::path image_;
  std::filesystem::path root_;
};

}  // namespace vesk_testing
