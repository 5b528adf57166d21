// Relative paths handed to the backup and restore of modified files: every
// text is refused or names a path below the workspace root, whose existing
// part does not lead out of the root through a link.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unistd.h>

#include "vesk-oplog/backup.hpp"

namespace {

namespace fs = std::filesystem;

// A workspace with a folder, a link inside it and a link out of it; made once
// per process and never written to by the target.
struct Fixture {
  fs::path base;
  fs::path root;
  Fixture() {
    base = fs::temp_directory_path() / ("vesk-fuzz-backup-path-" + std::to_string(::getpid()));
    root = base / "ws";
    std::error_code ec;
    fs::create_directories(root / "d" / "e", ec);
    fs::create_directories(base / "outside", ec);
    fs::create_symlink(base / "outside", root / "out", ec);
    fs::create_symlink("d", root / "in", ec);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

bool inside(const fs::path& path, const fs::path& root) {
  const fs::path rel = path.lexically_normal().lexically_relative(root);
  return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  const std::string_view rel(reinterpret_cast<const char*>(data), size);
  auto resolved = vesk_oplog::backup::resolve_backup_path(fixture.root, rel);
  if (!resolved) {
    if (resolved.error().kind() != vesk_core::error::CoreErrorKind::InvalidPath) std::abort();
    return 0;
  }
  if (!inside(*resolved, fixture.root)) std::abort();
  // The deepest existing part resolves inside the workspace.
  fs::path probe = *resolved;
  std::error_code ec;
  while (!fs::exists(probe, ec) && probe.has_parent_path() && probe != probe.parent_path()) probe = probe.parent_path();
  const fs::path real = fs::canonical(probe, ec);
  if (!ec && !inside(real / "x", fs::canonical(fixture.root))) std::abort();
  return 0;
}
