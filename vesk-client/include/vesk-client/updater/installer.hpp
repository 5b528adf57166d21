#pragma once
// Handing a verified installer over for installation, and the start-up
// clean-up of files an update leaves beside the program.
//
// The updater service is preferred (no elevation prompt); without the
// service, or when the exchange fails, a hidden PowerShell script runs
// msiexec instead. Either way a generated script can record a failed
// install in "updater-state.json" and restart the client. Scripts are
// started directly as "powershell.exe" with an argument vector, never
// through a command line.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-core/error.hpp"

namespace vesk_client::updater {

struct InstallerLaunchRequest {
  std::filesystem::path installer_path;  // the verified MSI file
  std::string version;
  std::optional<std::filesystem::path> relaunch_program;
  std::vector<std::string> relaunch_args;
  std::optional<std::filesystem::path> relaunch_dir;
  std::optional<std::string> expected_sha256;
  std::optional<std::string> signature;
  bool restart_server_service = false;
};

enum class InstallerPath : std::uint8_t { UpdaterService, WindowsInstaller };

// Blocking (up to about a minute in the service exchange); not from a
// runtime worker. NotFound "Installer not found: {}", Io when a script
// cannot be written or started.
//
// Right before either path the file is hashed from an open handle and must
// match `expected_sha256` (and, with a pinned release key, `signature`), so
// nothing is handed over or started that was not checked: InvalidArgument
// (kInstallerNoChecksumText, kInstallerBadKeyText, kInstallerUnsignedText)
// before the file is read, IntegrityMismatch or the signature's error after.
// Here the installer is started by path once the client has gone (no handle
// can reach it), so the path must still name the file that was hashed, and
// the script hashes it again right before it starts msiexec.
vesk_core::CoreResult<InstallerPath> launch_installer(const InstallerLaunchRequest& request);

inline constexpr std::string_view kInstallerNoChecksumText =
    "Refusing to start the installer without a valid 64-hex SHA-256 checksum";
inline constexpr std::string_view kInstallerBadKeyText =
    "Refusing to start the installer: VESK_UPDATE_PUBKEY_HEX is set but is not a valid Ed25519 public key";
inline constexpr std::string_view kInstallerUnsignedText =
    "Refusing to start the installer: pinned Ed25519 release public key is configured, but the release has no "
    "signature_ed25519";

// Deletes every entry whose name contains ".updating." in the program's
// folder (or `folder`); ignores every failure.
void updater_startup();
void updater_startup(const std::filesystem::path& folder);

// The pieces of the scripts, for tests and for launch_installer.
// Trimmed, without its leading 'v'/'V'.
std::string normalized_install_version(std::string_view version);
// %ProgramData% (else "C:\ProgramData") / "Vesk" / "updates" / "last-result.json".
std::filesystem::path updater_result_file();
std::string installer_failure_step(const std::filesystem::path& state_file, std::string_view version);
// Empty without a relaunch program.
std::string installer_relaunch_step(const InstallerLaunchRequest& request);
std::string updater_service_script(const std::filesystem::path& result_file, std::string_view request_id,
                                   std::string_view failure_step, std::string_view relaunch_step);
// Starts msiexec once process `pid` has gone (or 30 s have passed), only if
// the installer's SHA-256 is still `expected_sha256` (lower-case hex); any
// other outcome runs the failure step. The relaunch step runs either way.
std::string fallback_installer_script(std::uint32_t pid, const std::filesystem::path& installer,
                                      std::string_view expected_sha256, std::string_view failure_step,
                                      std::string_view relaunch_step);

}  // namespace vesk_client::updater
