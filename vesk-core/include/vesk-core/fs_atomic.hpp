#pragma once
// Atomic replacement of files that are rewritten in place.
//
// New content goes into a temporary sibling (".{name}.{32 hex}.tmp"), is
// flushed, then renamed over the target, so a reader sees the old file or the
// new one, never a torn one, even when the writer dies midway. The rename
// retries for a while when another process briefly holds the target (the
// Windows classes access denied and sharing violation):
//
//   attempt 0..9; first access denial: make both files writable, retry at once;
//   sharing violation or a repeated denial: wait (attempt + 1) x 15 ms;
//   anything else: fail at once. At most 10 renames, at most 675 ms of waits.
//
// Sibling names:
//   temporary   ".{name}.{uuid, 32 hex}.tmp"       ("vesk-file" for a nameless or non-UTF-8 path)
//   lock        the full path + ".lock"            (credentials.json -> credentials.json.lock)
//   quarantined "{name}.corrupt.{unix secs}.{8 hex}" ("corrupt-file" in place of a missing name)

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "vesk-core/error.hpp"

namespace vesk_core::fs_atomic {

// A new temporary sibling name on every call.
std::filesystem::path temp_path_for(const std::filesystem::path& target);
std::filesystem::path lock_path_for(const std::filesystem::path& path);

// Writes bytes to `path` through a temporary file and one rename. Missing
// parent folders are created. With `harden` the file is owner-only from its
// first byte (used for the saved server logins). On failure the target keeps
// its old content (or stays absent) and the temporary file is removed.
CoreResult<void> write_file_atomic(const std::filesystem::path& path,
                                   std::span<const std::uint8_t> bytes, bool harden);
CoreResult<void> write_file_atomic(const std::filesystem::path& path, std::string_view text,
                                   bool harden);
// The same for a program: the file may be run (0777 before the umask), as a
// copy of an executable must be.
CoreResult<void> write_program_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Renames `from` over `to` with the retry rule above. Failure:
// Io "atomic replace '{to}': {last error}".
CoreResult<void> atomic_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves an unreadable file aside in its folder instead of deleting it. The new
// path, or nothing when the file does not exist.
CoreResult<std::optional<std::filesystem::path>> quarantine_corrupt_file(
    const std::filesystem::path& path);

// Best effort: clears the read-only attribute and gives the owner full access.
void force_writable(const std::filesystem::path& path);

// Best effort owner-only access (0600 files, 0700 folders); always succeeds.
CoreResult<void> restrict_acl_to_owner(const std::filesystem::path& path);

// The waits between rename attempts go through this function. Tests install a
// recorder to see the schedule without sleeping; nullptr restores the real
// sleep. Returns the previous function (nullptr when it was the real sleep).
using RetrySleepFn = void (*)(std::chrono::milliseconds);
RetrySleepFn set_retry_sleep(RetrySleepFn fn);

}  // namespace vesk_core::fs_atomic
