#include "vesk-client/workspace/files.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "oslayer/clock.hpp"
#include "oslayer/dirs.hpp"
#include "oslayer/events.hpp"
#include "oslayer/file.hpp"
#include "oslayer/symlink.hpp"
#include "oslayer/utf8.hpp"
#include "vesk-core/fs_atomic.hpp"

namespace vesk_client::workspace {

namespace {

namespace fs = std::filesystem;
namespace attrs = oslayer::attributes;
using oslayer::file::File;
using oslayer::file::OpenMode;
using vesk_core::error::CoreError;
using vesk_core::fail;

constexpr const char* kLogTarget = "vesk_client::workspace";

CoreResult<void> ensure_parent(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return {};
  if (auto r = oslayer::dirs::create_dir_all(parent); !r) return fail(CoreError::from_io(std::move(r.error())));
  return {};
}

// Invalid UTF-8 sequences become U+FFFD, as a lossy text conversion does.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto check = oslayer::utf8::check(bytes);
    if (check.ok) {
      out += bytes;
      break;
    }
    out += bytes.substr(0, check.valid_up_to);
    out += "\xEF\xBF\xBD";
    const std::size_t bad = check.error_len.value_or(bytes.size() - check.valid_up_to);
    bytes.remove_prefix(check.valid_up_to + std::max<std::size_t>(bad, 1));
  }
  return out;
}

std::string forward_slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

void remove_temp(const fs::path& tmp) {
  if (oslayer::file::remove_file(tmp)) return;
  (void)attrs::set_readonly(tmp, false);
  (void)oslayer::file::remove_file(tmp);
}

CoreResult<void> fill_sparse(File& file, const fs::path& path, std::uint64_t size) {
  if (auto sparse = oslayer::file::mark_sparse(file); !sparse && size > kSparseThresholdBytes) {
    return fail(CoreError::vfs(fmt::format(
        "Volume hosting '{}' does not support NTFS sparse files (FSCTL_SET_SPARSE failed: {}); "
        "refusing to allocate {} zero bytes",
        path.native(), sparse.error().text, size)));
  }
  if (auto r = file.set_len(size); !r) return fail(CoreError::from_io(std::move(r.error())));
  if (auto r = file.sync_all(); !r) return fail(CoreError::from_io(std::move(r.error())));
  if (auto r = file.close(); !r) return fail(CoreError::from_io(std::move(r.error())));
  return {};
}

}  // namespace

FileMeta FileMeta::from_attributes(const attrs::FileAttributes& a) {
  return FileMeta{a.windows_bits(), a.size};
}

CoreResult<FileMeta> FileMeta::of_entry(const fs::path& path) {
  auto a = attrs::get_attributes(path, false);
  if (!a) return fail(CoreError::from_io(std::move(a.error())));
  return from_attributes(*a);
}

bool FileMeta::is_placeholder_or_readonly() const {
  if ((attributes & attrs::kPlaceholderMask) != 0) return true;
  if (size != 0) return false;
  return (attributes & attrs::kReadonlyBit) != 0;
}

CoreResult<void> set_file_readonly(const fs::path& path, bool readonly) {
  if (auto r = attrs::set_file_readonly(path, readonly); !r) return fail(CoreError::from_io(std::move(r.error())));
  return {};
}

CoreResult<void> write_symlink(const fs::path& link, std::string_view target) {
  VESK_TRY(ensure_parent(link));
  if (attrs::get_attributes(link, true) || attrs::get_attributes(link, false)) {
    (void)set_file_readonly(link, false);
    (void)oslayer::file::remove_file(link);
  }
  // '/' is this platform's separator and links need no file/folder flag here.
  auto created = oslayer::symlink::create_symlink(fs::path(std::string(target)), link);
  if (created) return {};

  oslayer::events::warn(kLogTarget,
                        fmt::format("NTFS symlink fallback for {}: {}", link.native(), created.error().text),
                        {oslayer::events::field("path", link.native()),
                         oslayer::events::field("error", created.error().text)});
  const std::string placeholder = std::string(kSymlinkPlaceholderPrefix) + std::string(target);
  auto file = File::open(link, OpenMode::CreateAlways);
  if (!file) return fail(CoreError::from_io(std::move(file.error())));
  if (auto w = file->write_all(std::span(reinterpret_cast<const std::uint8_t*>(placeholder.data()),
                                         placeholder.size()));
      !w) {
    return fail(CoreError::from_io(std::move(w.error())));
  }
  if (auto c = file->close(); !c) return fail(CoreError::from_io(std::move(c.error())));
  return {};
}

std::optional<std::string> read_symlink_target(const fs::path& path) {
  auto entry = attrs::get_attributes(path, false);
  if (!entry) return std::nullopt;
  if (entry->symlink) {
    auto target = oslayer::symlink::read_symlink(path);
    if (!target) return std::nullopt;
    return forward_slashes(utf8_lossy(target->native()));
  }
  if (entry->directory || entry->size > kSymlinkPlaceholderMaxBytes) return std::nullopt;
  auto file = File::open(path, OpenMode::ReadOnly);
  if (!file) return std::nullopt;
  auto bytes = file->read_to_end();
  if (!bytes) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!oslayer::utf8::is_valid(text) || !text.starts_with(kSymlinkPlaceholderPrefix))
    return std::nullopt;
  return forward_slashes(std::string(text.substr(kSymlinkPlaceholderPrefix.size())));
}

CoreResult<void> create_sparse_file(const fs::path& path, std::uint64_t size, bool readonly) {
  VESK_TRY(ensure_parent(path));
  // Through set_file_readonly, so a link at the path never has its target changed.
  (void)set_file_readonly(path, false);
  const fs::path tmp = vesk_core::fs_atomic::temp_path_for(path);
  auto file = File::open(tmp, OpenMode::CreateNew);
  if (!file) return fail(CoreError::from_io(std::move(file.error())));
  if (auto filled = fill_sparse(*file, path, size); !filled) {
    *file = File();
    remove_temp(tmp);
    return filled;
  }
  if (auto replaced = vesk_core::fs_atomic::atomic_replace(tmp, path); !replaced) {
    remove_temp(tmp);
    return replaced;
  }
  return set_file_readonly(path, readonly);
}

unsigned __int128 unix_now_nanos() {
  const std::int64_t ns = oslayer::clock::unix_now_nanos();
  return ns < 0 ? 0 : static_cast<unsigned __int128>(ns);
}

}  // namespace vesk_client::workspace
