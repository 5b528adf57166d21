/*
 * Fetches an update installer and gives it its final name only after its SHA-256 and, with a
 * pinned key, its Ed25519 signature have been checked. download_update first refuses bad input,
 * then takes a lock for the version, returns an installer already on disk if it still matches, and
 * otherwise streams the response into a .part file while hashing it. The two atomics hold limits
 * shared by all downloads. The checks must come before the move, because a file under the final
 * name is what later calls look for.
 */
#include "vesk-client/updater/download.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

#include <fmt/format.h>

#include "oslayer/dirs.hpp"
#include "oslayer/file.hpp"
#include "oslayer/lock.hpp"
#include "oslayer/text.hpp"
#include "vesk-client/token_protection.hpp"
#include "vesk-client/updater/http.hpp"
#include "vesk-client/updater/signature.hpp"
#include "vesk-core/fs_atomic.hpp"

namespace vesk_client::updater {

namespace {

using vesk_core::error::CoreError;
using vesk_core::CoreResult;
namespace fs = std::filesystem;

// Read again on each turn of the lock wait, so a change also reaches a download that is already
// waiting.
std::atomic<std::int64_t> g_lock_poll_ms{25};
std::atomic<std::uint64_t> g_backstop_bytes{kInstallerBackstopBytes};

// Longer than any one download may take, so a waiter only gives up on a
// holder that hangs.
constexpr auto kLockWaitLimit = kDownloadTimeout + std::chrono::seconds(60);

void report(const DownloadProgressSink& sink, std::string_view stage, std::uint64_t received, std::uint64_t total,
            std::uint8_t percent) {
  if (sink) sink(DownloadProgress{stage, received, total, percent});
}

// The result is dropped because callers already have an error to return, and a failed delete must
// not replace it.
void remove_quietly(const fs::path& path) { (void)oslayer::file::remove_file(path); }

}  // namespace

fs::path updates_dir() { return token_protection::client_config_dir() / "updates"; }

// Drops whatever is outside the kept set, path separators included, so the result can be part of a
// file name: 1.2.0+b/7 becomes 1.2.0b7. Two versions can end up with one name, which is why
// download_update goes by the digest and not by the name when it reuses a file.
std::string installer_file_version(std::string_view version) {
  std::string out;
  for (const char c : version) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (keep) out.push_back(c);
  }
  return out;
}

fs::path installer_path(std::string_view version) {
  return updates_dir() / fmt::format("Vesk-{}-x64.msi", installer_file_version(version));
}

// Stops at 95 to leave room for the verifying and verified stages. 50 of 200 bytes gives 4750 /
// 200 = 23; 300 of 200 gives 142, cut to 95. An unknown total reads as a fixed 50, which also
// avoids dividing by zero. For huge counts the product saturates instead of wrapping.
std::uint8_t download_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return 50;
  const std::uint64_t scaled =
      received > std::numeric_limits<std::uint64_t>::max() / 95 ? std::numeric_limits<std::uint64_t>::max() : received * 95;
  const std::uint64_t pct = scaled / total;
  return static_cast<std::uint8_t>(pct > 95 ? 95 : pct);
}

// Zero or a negative value becomes 1 ms, so a waiting download still sleeps between tries.
void set_download_lock_poll(std::chrono::milliseconds poll) { g_lock_poll_ms = poll.count() > 0 ? poll.count() : 1; }

void set_installer_backstop(std::optional<std::uint64_t> bytes) {
  g_backstop_bytes = bytes.value_or(kInstallerBackstopBytes);
}

// The strings are taken by value because the coroutine suspends, and a caller's temporaries could
// be gone when it resumes.
runtime::Task<CoreResult<fs::path>> download_update(std::string version, std::string url,
                                                    std::optional<std::string> expected_sha256,
                                                    std::optional<std::string> signature,
                                                    DownloadProgressSink progress,
                                                    std::optional<std::uint64_t> expected_size) {
  // Checks that need nothing written or requested come first.
  const PinnedKeyReading pinned = read_pinned_update_key();
  auto address = require_https_update_url(url);
  if (!address) co_return std::unexpected(std::move(address).error());
  const auto expected = normalized_sha256_hex(expected_sha256);
  if (!expected) {
    co_return vesk_core::fail(
        CoreError::invalid_argument("Refusing update download without a valid 64-hex SHA-256 checksum"));
  }
  if (pinned.set && !pinned.key) {
    // A mistyped key must not turn signature checking off.
    co_return vesk_core::fail(CoreError::invalid_argument(
        "Refusing update download: VESK_UPDATE_PUBKEY_HEX is set but is not a valid Ed25519 public key"));
  }
  // A signature of nothing but spaces counts as missing. Without a pinned key the signature is not
  // looked at.
  const bool has_signature = signature && !oslayer::text::trim_unicode_space(*signature).empty();
  if (pinned.key && !has_signature) {
    co_return vesk_core::fail(CoreError::invalid_argument(
        "Refusing update download: pinned Ed25519 release public key is configured, but release feed has no "
        "signature_ed25519"));
  }

  const fs::path folder = updates_dir();
  if (auto made = oslayer::dirs::create_dir_all(folder); !made) {
    co_return vesk_core::fail(vesk_core::error::io_error_with_context("create folder", folder.string(), made.error()));
  }
  const fs::path installer = installer_path(version);
  // Kept in the installer's own folder, so the final move does not cross volumes.
  const fs::path part = fs::path(installer.string() + ".part");

  // One download of a version at a time; waited for on a timer, so the
  // worker stays free.
  const fs::path lock_path = vesk_core::fs_atomic::lock_path_for(part);
  // Declared outside the loop so that the lock is held until the coroutine ends, covering the
  // reuse check, the writing and the final move.
  oslayer::lock::FileLock lock;
  const auto wait_until = std::chrono::steady_clock::now() + kLockWaitLimit;
  for (;;) {
    auto taken = oslayer::lock::FileLock::try_acquire(lock_path, oslayer::lock::LockKind::Exclusive);
    if (taken) {
      lock = std::move(*taken);
      break;
    }
    // Only contention is worth another try; other lock errors end the download at once.
    if (!oslayer::lock::is_lock_contended(taken.error()) || std::chrono::steady_clock::now() >= wait_until) {
      co_return vesk_core::fail(vesk_core::error::io_error_with_context("lock", lock_path.string(), taken.error()));
    }
    co_await runtime::sleep_for(std::chrono::milliseconds(g_lock_poll_ms.load()));
  }

  // A verified installer from an earlier download needs no request.
  if (auto existing = oslayer::file::status(installer); existing && existing->is_regular()) {
    // The file is hashed anew, as it may have changed since it was stored. A waiter also lands
    // here once the previous holder has finished. A digest or signature that does not fit is no
    // error: the code goes on to a new download.
    if (auto digest = sha256_file_hex(installer); digest && digest->sha256_hex == *expected) {
      const bool signed_ok = !pinned.key || verify_release_signature(*pinned.key, version, digest->sha256_hex,
                                                                     digest->size, *signature)
                                                .has_value();
      if (signed_ok) {
        report(progress, "verified", digest->size, digest->size, 100);
        co_return installer;
      }
    }
  }

  auto client = update_http_client(kDownloadTimeout);
  if (!client) co_return std::unexpected(std::move(client).error());
  auto response = co_await client->get(*address);
  if (!response) {
    co_return vesk_core::fail(CoreError::network(fmt::format("Failed downloading update: {}", response.error())));
  }
  if (response->status() < 200 || response->status() > 299) {
    co_return vesk_core::fail(CoreError::network(fmt::format("Update download returned HTTP {}", response->status())));
  }
  const std::uint64_t total = response->content_length().value_or(0);
  // A body may run on for ever: the smallest of what the check and the
  // response announced and the backstop bounds what is written to disk. A
  // feed that gives no size (or 0) announced nothing.
  std::uint64_t bound = g_backstop_bytes.load();
  // With a feed size of 80 MB, a Content-Length of 90 MB and a larger backstop, the bound is 80
  // MB.
  for (const std::optional<std::uint64_t>& announced : {expected_size, response->content_length()}) {
    if (announced && *announced > 0) bound = std::min(bound, *announced);
  }

  auto file = oslayer::file::File::open(part, oslayer::file::OpenMode::CreateAlways);
  if (!file) co_return vesk_core::fail(vesk_core::error::io_error_with_context("create", part.string(), file.error()));
  report(progress, "downloading", 0, total, 0);

  Sha256 hash;
  std::uint64_t received = 0;
  for (;;) {
    auto chunk = co_await response->next_chunk();
    if (!chunk) co_return vesk_core::fail(CoreError::network(fmt::format("Stream read error: {}", chunk.error())));
    if (!*chunk) break;
    // Written as a subtraction so that a sum cannot wrap; received stays at or below bound, so the
    // difference is not negative. With a bound of 100 and 90 received, 10 more bytes pass and 11
    // are refused before they are written.
    if ((*chunk)->size() > bound - received) {
      (void)file->close();
      // The file is closed first because Windows may refuse to delete a file that is open.
      remove_quietly(part);
      co_return vesk_core::fail(CoreError::integrity_mismatch(fmt::format(kInstallerBoundText, bound),
                                                              fmt::format(kInstallerBeyondText, received + (*chunk)->size())));
    }
    if (auto written = file->write_all(**chunk); !written) {
      co_return vesk_core::fail(vesk_core::error::io_error_with_context("write", part.string(), written.error()));
    }
    hash.update(**chunk);
    received += (*chunk)->size();
    report(progress, "downloading", received, total, download_percent(received, total));
  }
  if (auto closed = file->close(); !closed) {
    co_return vesk_core::fail(vesk_core::error::io_error_with_context("close", part.string(), closed.error()));
  }
  report(progress, "verifying", received, total, 97);

  const std::string actual = hash.finish_hex();
  // This also catches a body that ended early, since its digest differs.
  if (actual != *expected) {
    remove_quietly(part);
    co_return vesk_core::fail(CoreError::integrity_mismatch(*expected, actual));
  }
  if (pinned.key) {
    if (auto verified = verify_release_signature(*pinned.key, version, actual, received, *signature); !verified) {
      remove_quietly(part);
      co_return std::unexpected(std::move(verified).error());
    }
  }
  if (auto moved = vesk_core::fs_atomic::atomic_replace(part, installer); !moved) {
    remove_quietly(part);
    co_return std::unexpected(std::move(moved).error());
  }
  report(progress, "verified", received, total, 100);
  co_return installer;
}

}  // namespace vesk_client::updater
