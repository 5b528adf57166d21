#pragma once
// The installer download: fetch the installer an update check found, hash it
// as it streams into "Vesk-{version}-x64.msi.part" in the updates folder,
// verify its SHA-256 (and, with a pinned key, its release signature), and
// move it over "Vesk-{version}-x64.msi". A verified installer already there
// is returned without any request.
//
// Two downloads of one version share the partial file, so they run one
// after the other: each holds the lock file beside the partial file, and the
// second one then normally finds the first one's verified installer.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vesk-client/runtime/runtime.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::updater {

inline constexpr std::chrono::seconds kDownloadTimeout{300};

struct DownloadProgress {
  std::string_view stage;   // "downloading", "verifying" or "verified"
  std::uint64_t received = 0;
  std::uint64_t total = 0;  // 0 when unknown
  std::uint8_t percent = 0;
};

// Called in order from the downloading task; must not block.
using DownloadProgressSink = std::function<void(const DownloadProgress&)>;

// `client_config_dir` / "updates".
std::filesystem::path updates_dir();
// The version with everything but ASCII letters, digits, '-' and '.' removed.
std::string installer_file_version(std::string_view version);
// "Vesk-{file-name version}-x64.msi" in the updates folder.
std::filesystem::path installer_path(std::string_view version);

// 95 x received / total capped at 95 (the product saturating), 50 when the
// total is unknown.
std::uint8_t download_percent(std::uint64_t received, std::uint64_t total);

// The path of the verified installer. InvalidArgument for a refused
// address, digest, or key and signature pair, before anything is requested
// or written; Network, Io or IntegrityMismatch on the way. The body may not
// pass the size the update check carried (`expected_size`; none or 0 when
// the feed gave none), the response's Content-Length, nor the backstop: the
// chunk that would ends the download with IntegrityMismatch (the bound, at
// least the size it would make) and the partial file is removed.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<std::filesystem::path>> download_update(
    std::string version, std::string url, std::optional<std::string> expected_sha256,
    std::optional<std::string> signature, DownloadProgressSink progress,
    std::optional<std::uint64_t> expected_size = std::nullopt);

// The two sides of the IntegrityMismatch of a body longer than its bound.
inline constexpr const char* kInstallerBoundText = "{} bytes";
inline constexpr const char* kInstallerBeyondText = "at least {} bytes";

// The most any installer body may hold, announced or not: the largest
// file Windows Installer opens.
inline constexpr std::uint64_t kInstallerBackstopBytes = std::uint64_t{2} << 30;
// Another backstop for tests (nullopt: kInstallerBackstopBytes again).
void set_installer_backstop(std::optional<std::uint64_t> bytes);

// How often a download waiting for another one of the same version looks
// again (25 ms unless set).
void set_download_lock_poll(std::chrono::milliseconds poll);

}  // namespace vesk_client::updater
