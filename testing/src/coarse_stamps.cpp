/*
 * Provides a folder whose file times have whole-second resolution, by making an ext2 image,
 * mounting it through a loop device and undoing both on destruction. Each step needs the one
 * before it, and a step that fails ends the setup with a text saying why. The mount normally needs
 * privileges, so a refusal is an ordinary result here.
 */
#include "vesk-testing/coarse_stamps.hpp"

#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <system_error>
#include <cstdio>

#include "vesk-testing/child_process.hpp"

namespace vesk_testing {

namespace {

namespace fs = std::filesystem;

// Gives a full path because run_program does not search PATH.
std::optional<std::string> system_program(const char* name) {
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    const fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// Prefers standard error and falls back to standard output when that is empty.
std::string first_line(const ProgramResult& run) {
  std::string text = run.err.empty() ? run.out : run.err;
  if (const auto lf = text.find('\n'); lf != std::string::npos) text.resize(lf);
  return text;
}

}  // namespace

std::expected<std::unique_ptr<CoarseStampMount>, std::string> CoarseStampMount::mount(const fs::path& folder) {
  const auto mkfs = system_program("mkfs.ext2");
  const auto mount_program = system_program("mount");
  if (!mkfs || !mount_program) return std::unexpected(std::string("mkfs.ext2 or mount is not installed"));
  std::error_code ec;
  fs::create_directories(folder / "mnt", ec);
  if (ec) return std::unexpected("cannot make the mount point: " + ec.message());
  const fs::path image = folder / "stamps.img";
  {
    // A sparse 64 MiB image: room for the chunk-free files and the
    // workspace databases of a few checkouts.
    std::FILE* f = std::fopen(image.c_str(), "wb");
    if (f == nullptr) return std::unexpected(std::string("cannot make the image file"));
    std::fclose(f);
    // Growing the empty file to 64 * 1048576 = 67108864 bytes takes up almost no disk space until
    // data is written.
    fs::resize_file(image, 64u << 20, ec);
    if (ec) return std::unexpected("cannot size the image file: " + ec.message());
  }
  const ProgramResult made =
      run_program(*mkfs, {"-q", "-F", "-I", "128", image.string()}, {}, std::chrono::seconds(60));
  if (made.code != 0) return std::unexpected("mkfs.ext2 failed: " + first_line(made));
  const fs::path root = folder / "mnt";
  const ProgramResult mounted =
      run_program(*mount_program, {"-o", "loop", "-t", "ext2", image.string(), root.string()}, {},
                  std::chrono::seconds(60));
  if (mounted.code != 0) {
    fs::remove(image, ec);
    return std::unexpected("mounting is refused here: " + first_line(mounted));
  }
  return std::unique_ptr<CoarseStampMount>(new CoarseStampMount(image, root));
}

// MNT_DETACH takes the mount out of the tree even while files on it are open. Errors are dropped,
// as a destructor must not throw.
CoarseStampMount::~CoarseStampMount() {
  // The loop device was set to clear itself once the last mount is gone.
  (void)::umount2(root_.c_str(), MNT_DETACH);
  std::error_code ec;
  fs::remove(image_, ec);
}

}  // namespace vesk_testing
