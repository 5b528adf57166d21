#pragma once
// The client activity lock: every background workspace or server operation
// holds "client-activity.lock" shared while it runs, and installing an update
// takes it exclusive, which it only gets once no operation of any client
// window of this user is running. Only the whole-file lock matters; the
// file's content is never read or written, and the file is never deleted.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "oslayer/file.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::updater {

// How long wait_exclusive sleeps between two tries.
inline constexpr std::chrono::milliseconds kActivityLockRetry{150};

// client_config_dir() / "updates" / "client-activity.lock".
std::filesystem::path client_activity_lock_path();

// Creates the "updates" folder with its missing parents and opens the lock
// file for reading and writing, created when missing, never truncated. Io on
// any failure.
vesk_core::CoreResult<oslayer::file::File> open_client_activity_lock();

// Holds the lock while alive; dropping it closes the file and so releases it.
class ClientActivityLock {
 public:
  // An empty guard, holding nothing (what a moved-from guard becomes).
  ClientActivityLock() = default;
  ClientActivityLock(ClientActivityLock&&) noexcept = default;
  ClientActivityLock& operator=(ClientActivityLock&&) noexcept = default;
  ClientActivityLock(const ClientActivityLock&) = delete;
  ClientActivityLock& operator=(const ClientActivityLock&) = delete;
  ~ClientActivityLock() = default;

  // Shared; blocks the calling thread while an exclusive holder exists.
  static vesk_core::CoreResult<ClientActivityLock> acquire();
  // Exclusive without waiting: nullopt when someone else holds the file
  // locked, Io for any other failure.
  static vesk_core::CoreResult<std::optional<ClientActivityLock>> try_acquire_exclusive();
  // Exclusive, trying every kActivityLockRetry on the task's executor (the
  // thread is never blocked) until `timeout_seconds` have passed: then
  // Network "Timed out after {}s waiting for active Vesk client operations
  // to finish before updating".
  static runtime::Task<vesk_core::CoreResult<ClientActivityLock>> wait_exclusive(std::uint64_t timeout_seconds);

  bool held() const { return file_.is_open(); }

  // The retry period; tests shorten nothing else (nullopt restores it).
  static void set_retry_for_tests(std::optional<std::chrono::milliseconds> retry);

 private:
  explicit ClientActivityLock(oslayer::file::File file) : file_(std::move(file)) {}
  oslayer::file::File file_;
};

}  // namespace vesk_client::updater
