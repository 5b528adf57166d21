#include "vesk-client/updater/activity_lock.hpp"

#include <atomic>

#include <fmt/format.h>

#include "oslayer/dirs.hpp"
#include "oslayer/lock.hpp"
#include "vesk-client/token_protection.hpp"

namespace vesk_client::updater {

namespace {

using vesk_core::error::CoreError;
using vesk_core::CoreResult;
namespace fs = std::filesystem;
using oslayer::lock::LockKind;

std::atomic<std::int64_t> g_retry_ms{kActivityLockRetry.count()};

}  // namespace

fs::path client_activity_lock_path() {
  return token_protection::client_config_dir() / "updates" / "client-activity.lock";
}

CoreResult<oslayer::file::File> open_client_activity_lock() {
  const fs::path path = client_activity_lock_path();
  if (auto made = oslayer::dirs::create_dir_all(path.parent_path()); !made) {
    return vesk_core::fail(CoreError::from_io(std::move(made.error())));
  }
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::OpenAlways);
  if (!file) return vesk_core::fail(CoreError::from_io(std::move(file.error())));
  return std::move(*file);
}

CoreResult<ClientActivityLock> ClientActivityLock::acquire() {
  auto file = open_client_activity_lock();
  if (!file) return vesk_core::fail(std::move(file.error()));
  if (auto locked = oslayer::lock::lock(*file, LockKind::Shared); !locked) {
    return vesk_core::fail(CoreError::from_io(std::move(locked.error())));
  }
  return ClientActivityLock(std::move(*file));
}

CoreResult<std::optional<ClientActivityLock>> ClientActivityLock::try_acquire_exclusive() {
  auto file = open_client_activity_lock();
  if (!file) return vesk_core::fail(std::move(file.error()));
  if (auto locked = oslayer::lock::try_lock(*file, LockKind::Exclusive); !locked) {
    // The file opened here closes on return.
    if (oslayer::lock::is_lock_contended(locked.error())) return std::optional<ClientActivityLock>{};
    return vesk_core::fail(CoreError::from_io(std::move(locked.error())));
  }
  return std::optional<ClientActivityLock>(ClientActivityLock(std::move(*file)));
}

runtime::Task<CoreResult<ClientActivityLock>> ClientActivityLock::wait_exclusive(std::uint64_t timeout_seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    auto got = try_acquire_exclusive();
    if (!got) co_return vesk_core::fail(std::move(got.error()));
    if (*got) co_return std::move(**got);
    if (std::chrono::steady_clock::now() >= deadline) {
      co_return vesk_core::fail(CoreError::network(fmt::format(
          "Timed out after {}s waiting for active Vesk client operations to finish before updating",
          timeout_seconds)));
    }
    co_await runtime::sleep_for(std::chrono::milliseconds(g_retry_ms.load()));
  }
}

void ClientActivityLock::set_retry_for_tests(std::optional<std::chrono::milliseconds> retry) {
  g_retry_ms.store(retry.value_or(kActivityLockRetry).count());
}

}  // namespace vesk_client::updater
