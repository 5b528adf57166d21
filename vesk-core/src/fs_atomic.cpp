#include "vesk-core/fs_atomic.hpp"

#include <atomic>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "oslayer/attributes.hpp"
#include "oslayer/clock.hpp"
#include "oslayer/dirs.hpp"
#include "oslayer/file.hpp"
#include "oslayer/random.hpp"
#include "oslayer/utf8.hpp"

namespace vesk_core::fs_atomic {

namespace {

namespace fs = std::filesystem;
using oslayer::file::File;
using oslayer::file::OpenMode;

constexpr int kMaxRenameAttempts = 10;
constexpr std::chrono::milliseconds kRenameWaitStep{15};

std::atomic<RetrySleepFn> retry_sleep{nullptr};

void sleep_before_retry(std::chrono::milliseconds wait) {
  if (RetrySleepFn fn = retry_sleep.load(std::memory_order_acquire)) {
    fn(wait);
    return;
  }
  std::this_thread::sleep_for(wait);
}

// The final name as UTF-8 text; nothing for "", "." and ".." or invalid UTF-8.
std::optional<std::string> utf8_file_name(const fs::path& path) {
  const fs::path name = path.filename();
  const std::string& text = name.native();
  if (text.empty() || text == "." || text == "..") return std::nullopt;
  if (!oslayer::utf8::is_valid(text)) return std::nullopt;
  return text;
}

fs::path sibling(const fs::path& path, const std::string& name) {
  const fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(name) : parent / name;
}

// Removes a temporary file of ours; a second try after making it writable.
// Failures are ignored: the caller reports its own error.
void remove_temp(const fs::path& tmp) {
  auto removed = oslayer::file::remove_file(tmp);
  if (removed || removed.error().kind == oslayer::IoErrorKind::NotFound) return;
  force_writable(tmp);
  (void)oslayer::file::remove_file(tmp);
}

CoreResult<void> fill_temp(File& file, const fs::path& tmp, std::span<const std::uint8_t> bytes) {
  if (auto w = file.write_all(bytes); !w)
    return fail(error::io_error_with_context("write temp file", tmp.string(), w.error()));
  if (auto s = file.sync_all(); !s)
    return fail(error::io_error_with_context("sync temp file", tmp.string(), s.error()));
  if (auto c = file.close(); !c)
    return fail(error::io_error_with_context("sync temp file", tmp.string(), c.error()));
  return {};
}

}  // namespace

fs::path temp_path_for(const fs::path& target) {
  const std::string name = utf8_file_name(target).value_or("vesk-file");
  return sibling(target, fmt::format(".{}.{}.tmp", name, oslayer::random::uuid_v4_simple()));
}

fs::path lock_path_for(const fs::path& path) {
  fs::path lock = path;
  lock += ".lock";
  return lock;
}

static CoreResult<void> write_file_atomic_as(const fs::path& path, std::span<const std::uint8_t> bytes,
                                      bool harden, std::uint32_t permissions) {
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    if (auto r = oslayer::dirs::create_dir_all(parent); !r)
      return fail(error::io_error_with_context("create parent dir", parent.string(), r.error()));
  }
  const fs::path tmp = temp_path_for(path);
  // A hardened file is created 0600, so its content is never readable by
  // others, not even between the create and the permission change.
  auto file = File::open(tmp, OpenMode::CreateNew, harden ? 0600 : permissions);
  if (!file) {
    // Nothing was created, and a file that already has this name is not ours.
    return fail(error::io_error_with_context("create temp file", tmp.string(), file.error()));
  }
  if (auto filled = fill_temp(*file, tmp, bytes); !filled) {
    *file = File();
    remove_temp(tmp);
    return filled;
  }
  if (harden) (void)restrict_acl_to_owner(tmp);
  if (auto replaced = atomic_replace(tmp, path); !replaced) {
    remove_temp(tmp);
    return replaced;
  }
  return {};
}

CoreResult<void> write_file_atomic(const fs::path& path, std::span<const std::uint8_t> bytes,
                                   bool harden) {
  return write_file_atomic_as(path, bytes, harden, 0666);
}

CoreResult<void> write_program_atomic(const fs::path& path, std::span<const std::uint8_t> bytes) {
  return write_file_atomic_as(path, bytes, false, 0777);
}

CoreResult<void> write_file_atomic(const fs::path& path, std::string_view text, bool harden) {
  return write_file_atomic(
      path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), harden);
}

CoreResult<void> atomic_replace(const fs::path& from, const fs::path& to) {
  bool denied_before = false;
  oslayer::IoError last;
  for (int attempt = 0; attempt < kMaxRenameAttempts; ++attempt) {
    auto moved = oslayer::file::move_replace(from, to);
    if (moved) return {};
    last = std::move(moved.error());
    const bool denied = last.os_code == oslayer::win_error::kAccessDenied;
    if (denied && !denied_before) {
      // Usually a read-only or locked-down file: fix it and retry at once.
      denied_before = true;
      force_writable(to);
      force_writable(from);
      continue;
    }
    if (!denied && last.os_code != oslayer::win_error::kSharingViolation) break;
    // Another process (scanner, indexer, Explorer) holds the file for a moment.
    if (attempt + 1 == kMaxRenameAttempts) break;
    sleep_before_retry(kRenameWaitStep * (attempt + 1));
  }
  return fail(error::io_error_with_context("atomic replace", to.string(), std::move(last)));
}

CoreResult<std::optional<fs::path>> quarantine_corrupt_file(const fs::path& path) {
  if (!oslayer::attributes::get_attributes(path, true)) return std::optional<fs::path>();
  const std::string name = utf8_file_name(path).value_or("corrupt-file");
  const fs::path target =
      sibling(path, fmt::format("{}.corrupt.{}.{}", name, oslayer::clock::unix_now_secs(),
                                oslayer::random::uuid_v4_simple().substr(0, 8)));
  VESK_TRY(atomic_replace(path, target));
  return std::optional<fs::path>(target);
}

void force_writable(const fs::path& path) {
  auto attrs = oslayer::attributes::get_attributes(path, true);
  if (!attrs) return;
  if (attrs->readonly) (void)oslayer::attributes::set_readonly(path, false);
  // The stand-in for granting the user full control: owner read and write.
  (void)oslayer::attributes::grant_owner_full(path);
}

CoreResult<void> restrict_acl_to_owner(const fs::path& path) {
  // Applied whatever the user name: the mode bits name the owner themselves.
  (void)oslayer::attributes::restrict_to_owner(path);
  return {};
}

RetrySleepFn set_retry_sleep(RetrySleepFn fn) { return retry_sleep.exchange(fn, std::memory_order_acq_rel); }

}  // namespace vesk_core::fs_atomic
