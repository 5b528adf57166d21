/*
 * Guards files shared between processes with an advisory lock on a lock file, and tells missing
 * files from corrupt ones. LockedJsonFile::acquire polls for the exclusive lock, and the returned
 * object holds it until destroyed. The reading and quarantine helpers take no lock themselves, so
 * a caller that needs exclusion must hold one around them.
 */
#include "vesk-client/locked_json.hpp"

#include <thread>

#include <fmt/format.h>

#include "oslayer/attributes.hpp"
#include "oslayer/clock.hpp"
#include "oslayer/dirs.hpp"
#include "oslayer/lock.hpp"

namespace vesk_client::locked_json {

using vesk_core::error::CoreError;
using vesk_core::CoreResult;

LockedJsonFile::~LockedJsonFile() {
  // A failed unlock changes nothing: closing the handle releases the lock.
  if (file_.is_open()) (void)oslayer::lock::unlock(file_);
}

CoreResult<LockedJsonFile> LockedJsonFile::acquire(const std::filesystem::path& lock_path,
                                                   std::chrono::milliseconds timeout) {
  const std::filesystem::path parent = lock_path.parent_path();
  // A bare file name has an empty parent, and then there is no directory to create.
  if (!parent.empty()) {
    if (auto made = oslayer::dirs::create_dir_all(parent); !made) {
      return vesk_core::fail(
          vesk_core::error::io_error_with_context("create lock parent dir", parent.string(), made.error()));
    }
  }
  auto file = oslayer::file::File::open(lock_path, oslayer::file::OpenMode::OpenAlways);
  if (!file) {
    return vesk_core::fail(
        vesk_core::error::io_error_with_context("open advisory lock", lock_path.string(), file.error()));
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto locked = oslayer::lock::try_lock(*file, oslayer::lock::LockKind::Exclusive);
    if (locked) return LockedJsonFile(lock_path, std::move(*file));
    // Only contention is waited out; any other lock error is returned at once.
    if (!oslayer::lock::is_lock_contended(locked.error())) {
      return vesk_core::fail(
          vesk_core::error::io_error_with_context("lock advisory file", lock_path.string(), locked.error()));
    }
    // Checked after an attempt, so a zero timeout still tries once. The last sleep can carry the
    // wait past the deadline by about one poll interval.
    if (std::chrono::steady_clock::now() >= deadline) {
      return vesk_core::fail(CoreError::database(fmt::format(
          "Timed out acquiring lock `{}` (held by another Vesk process)", lock_path.string())));
    }
    std::this_thread::sleep_for(kLockPollInterval);
  }
}

std::string debug_optional_path(const std::optional<std::filesystem::path>& path) {
  if (!path) return "None";
  std::string out = "Some(\"";
  for (const char c : path->string()) {
    // Quotes and backslashes are escaped, so C:\x comes out as Some("C:\\x").
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out += "\")";
  return out;
}

CoreResult<std::optional<std::vector<std::uint8_t>>> read_existing_file(const std::filesystem::path& path) {
  // An empty optional stands for a missing file, while an existing file of zero bytes gives an
  // empty vector. A file that disappears after this check is an error.
  if (!oslayer::attributes::get_attributes(path, true)) return std::optional<std::vector<std::uint8_t>>{};
  auto file = VESK_TRY_IO(oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly));
  auto bytes = VESK_TRY_IO(file.read_to_end());
  return std::optional<std::vector<std::uint8_t>>(std::move(bytes));
}

CoreError quarantine_unparsable(const std::filesystem::path& path, std::string_view label,
                                std::string_view reader_message) {
  auto moved = vesk_core::fs_atomic::quarantine_corrupt_file(path);
  // If the file cannot be moved aside, that error is returned in place of the corruption report.
  if (!moved) return std::move(moved).error();
  return CoreError::serialization(
      fmt::format("Corrupt {} quarantined at {}: {}", label, debug_optional_path(*moved), reader_message));
}

}  // namespace vesk_client::locked_json
