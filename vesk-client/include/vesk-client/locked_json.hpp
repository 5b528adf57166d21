#pragma once
// JSON documents that several processes and threads change
// (credentials.json, mounted-workspaces.json, pending-locks.json).
//
// Every change is one read-modify-write under an exclusive lock on a sibling
// lock file ("{name}.lock", never written or removed), and the new document
// replaces the old one atomically. Readers that only read take no lock: they
// see the old or the new file, never a torn one.
//
//   auto r = with_locked_json_file(lock_path_for(file), 5s, [&]() -> CoreResult<T> {
//     auto doc = VESK_TRY(read_strict_document<Doc>(file, "credentials.json"));
//     ...change doc...
//     VESK_TRY(write_pretty_document(file, doc, /*harden=*/true));
//     return ...;
//   });
//
// Locks belong to the operation's own open handle (flock), so two threads of
// one process exclude each other just like two processes do. A crashed holder
// never blocks anyone: closing the handle (or the process ending) drops it.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "oslayer/file.hpp"
#include "vesk-core/codec/json.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/fs_atomic.hpp"

namespace vesk_client::locked_json {

// What every caller of the system passes.
inline constexpr std::chrono::milliseconds kDefaultLockTimeout{5000};
inline constexpr std::chrono::milliseconds kLockPollInterval{10};

// One held lock on a lock file. Destroying it unlocks and closes the handle.
class LockedJsonFile {
 public:
  LockedJsonFile(LockedJsonFile&&) noexcept = default;
  LockedJsonFile& operator=(LockedJsonFile&&) noexcept = default;
  LockedJsonFile(const LockedJsonFile&) = delete;
  LockedJsonFile& operator=(const LockedJsonFile&) = delete;
  ~LockedJsonFile();

  // Creates the lock file's folder and the lock file when missing, then
  // tries the lock at once and every 10 ms until `timeout` has passed
  // (counted from after the open).
  // Failures:
  //   Io "create lock parent dir '{dir}': ...", "open advisory lock '{path}': ...",
  //      "lock advisory file '{path}': ..."
  //   Database "Timed out acquiring lock `{path}` (held by another Vesk process)"
  static vesk_core::CoreResult<LockedJsonFile> acquire(const std::filesystem::path& lock_path,
                                                       std::chrono::milliseconds timeout);

  const std::filesystem::path& lock_path() const { return lock_path_; }

 private:
  LockedJsonFile(std::filesystem::path lock_path, oslayer::file::File file)
      : lock_path_(std::move(lock_path)), file_(std::move(file)) {}
  std::filesystem::path lock_path_;
  oslayer::file::File file_;
};

template <class F>
using BodyValue = typename std::invoke_result_t<F&>::value_type;

// Takes the lock, runs `body` once while it is held, releases the lock and
// returns the body's result. When the lock cannot be had the body never runs.
template <class F>
vesk_core::CoreResult<BodyValue<F>> with_locked_json_file(const std::filesystem::path& lock_path,
                                                          std::chrono::milliseconds timeout,
                                                          F&& body) {
  auto lock = LockedJsonFile::acquire(lock_path, timeout);
  if (!lock) return std::unexpected(std::move(lock).error());
  return body();
}

// The debug notation of an optional path used in quarantine messages:
// Some("C:\\dir\\file") with quotes and backslashes escaped, or None.
std::string debug_optional_path(const std::optional<std::filesystem::path>& path);

// Whole file as bytes; nullopt when its metadata cannot be read (no file).
vesk_core::CoreResult<std::optional<std::vector<std::uint8_t>>> read_existing_file(
    const std::filesystem::path& path);

// Moves an unparsable file aside and builds the error the strict read
// reports: Serialization "Corrupt {label} quarantined at {Some(..)|None}: {reader}".
// When the move itself fails, its error is returned instead.
vesk_core::error::CoreError quarantine_unparsable(const std::filesystem::path& path, std::string_view label,
                                           std::string_view reader_message);

// The strict read of a document with a `schema_version` member:
//   no file                -> the default document (version 1)
//   unreadable             -> Io
//   does not parse         -> moved aside, Serialization (quarantine_unparsable)
//   schema_version above 1 -> UnsupportedFormatVersion {label, found, 1, 1}
// Versions 0 and 1 are accepted and kept.
template <class Doc>
vesk_core::CoreResult<Doc> read_strict_document(const std::filesystem::path& path,
                                                std::string_view label) {
  auto bytes = VESK_TRY(read_existing_file(path));
  if (!bytes) return Doc{};
  auto doc = vesk_core::codec::read_json<Doc>(std::span<const std::uint8_t>(*bytes));
  if (!doc) return vesk_core::fail(quarantine_unparsable(path, label, doc.error().to_string()));
  if (doc->schema_version > 1) {
    return vesk_core::fail(vesk_core::error::CoreError::unsupported_format_version(
        std::string(label), doc->schema_version, 1, 1));
  }
  return std::move(*doc);
}

// The write step: pretty JSON (two-space layout, no final line feed) stored
// with write_file_atomic; `harden` makes the file owner-only.
template <class Doc>
vesk_core::CoreResult<void> write_pretty_document(const std::filesystem::path& path, const Doc& doc,
                                                  bool harden) {
  const std::string text = vesk_core::codec::to_json(doc, vesk_core::codec::JsonStyle::Pretty);
  return vesk_core::fs_atomic::write_file_atomic(path, std::string_view(text), harden);
}

}  // namespace vesk_client::locked_json
