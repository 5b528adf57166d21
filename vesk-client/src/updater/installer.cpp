/*
 * Hands a downloaded installer over for installation and arranges for the program to be started
 * again. launch_installer checks the file once more, then tries the updater service and, if that
 * is not available or refuses, starts a PowerShell script that runs msiexec after the client has
 * exited. The scripts are put together from text pieces: a failure step, a relaunch step and a
 * last line that deletes the script. They run on after this process, so they report through files
 * and not through return values.
 */
#include "vesk-client/updater/installer.hpp"

#include <fmt/format.h>

#include "oslayer/dirs.hpp"
#include "oslayer/env.hpp"
#include "oslayer/events.hpp"
#include "oslayer/file.hpp"
#include "oslayer/process.hpp"
#include "oslayer/random.hpp"
#include "oslayer/text.hpp"
#include "vesk-client/shell/powershell.hpp"
#include "vesk-client/token_protection.hpp"
#include "vesk-client/updater/service.hpp"
#include "vesk-client/updater/signature.hpp"
#include "vesk-core/codec/utf8.hpp"
#include "vesk-core/fs_atomic.hpp"

namespace vesk_client::updater {

namespace {

using vesk_core::error::CoreError;
using vesk_core::CoreResult;
namespace fs = std::filesystem;
using shell::quote_powershell_literal;

constexpr std::string_view kTarget = "vesk_client::updater::installer";
// Goes last in both scripts. PowerShell reads a script in full before running it, so the file can
// be deleted while it runs.
constexpr std::string_view kRemoveSelf =
    "Remove-Item -LiteralPath $MyInvocation.MyCommand.Path -Force -ErrorAction SilentlyContinue\n";

// Characters that are not valid Unicode are replaced, so the text is for messages and scripts and
// may not name the same file as the path.
std::string path_text(const fs::path& p) { return vesk_core::codec::utf8::to_lossy(p.native()); }
// Gives only the escaped content; the single quotes around it are part of the script text at each
// place of use.
std::string quoted(const fs::path& p) { return quote_powershell_literal(path_text(p)); }

// Returns once PowerShell has been started, not when the script is done. Failures come back as I/O
// errors whatever their origin: other kinds from the write are wrapped, keeping their text.
CoreResult<void> write_and_start(const fs::path& script_path, std::string_view script) {
  if (auto w = vesk_core::fs_atomic::write_file_atomic(script_path, script, false); !w) {
    if (w.error().kind() == vesk_core::error::CoreErrorKind::Io) return vesk_core::fail(std::move(w.error()));
    return vesk_core::fail(CoreError::from_io(oslayer::IoError::with_text(oslayer::IoErrorKind::Other, w.error().to_string())));
  }
  // Bypass lets the script run where the execution policy would refuse script files.
  const std::vector<std::string> args{"-NoProfile", "-ExecutionPolicy", "Bypass", "-WindowStyle",
                                      "Hidden",     "-File",            path_text(script_path)};
  oslayer::process::LaunchOptions options;
  options.creation_flags = oslayer::process::kCreateNoWindow;
  if (auto started = oslayer::process::launch_detached("powershell.exe", args, options); !started) {
    return vesk_core::fail(CoreError::from_io(std::move(started.error())));
  }
  return {};
}

// The installer as the path names it now, checked against the digest the
// download was verified against and, with a pinned key, the release
// signature: a file that changed since (or one that was never checked) is
// not handed over. The handle is kept through the hand-off, and the path
// must still name the file it read.
CoreResult<oslayer::file::File> open_checked_installer(const InstallerLaunchRequest& request) {
  // The refusals that need no file come first and follow the same rules as in download_update, so
  // a caller that skipped the download meets them too.
  const auto expected = normalized_sha256_hex(request.expected_sha256);
  if (!expected) return vesk_core::fail(CoreError::invalid_argument(std::string(kInstallerNoChecksumText)));
  const PinnedKeyReading pinned = read_pinned_update_key();
  if (pinned.set && !pinned.key) return vesk_core::fail(CoreError::invalid_argument(std::string(kInstallerBadKeyText)));
  const bool has_signature = request.signature && !oslayer::text::trim_unicode_space(*request.signature).empty();
  if (pinned.key && !has_signature) return vesk_core::fail(CoreError::invalid_argument(std::string(kInstallerUnsignedText)));

  const std::string shown = path_text(request.installer_path);
  auto file = oslayer::file::File::open(request.installer_path, oslayer::file::OpenMode::ReadOnly);
  if (!file) return vesk_core::fail(vesk_core::error::io_error_with_context("open", shown, file.error()));
  // Reads through the open handle and not through the path, so the digest belongs to the very file
  // that is held.
  const FileDigest digest = VESK_TRY(sha256_file_hex(*file));
  if (digest.sha256_hex != *expected) return vesk_core::fail(CoreError::integrity_mismatch(*expected, digest.sha256_hex));
  if (pinned.key) {
    VESK_TRY(verify_release_signature(*pinned.key, request.version, digest.sha256_hex, digest.size, *request.signature));
  }
  // The path may have been given to another file while this one was hashed. An identity that
  // cannot be read counts as a mismatch as well.
  auto held = file->id();
  auto named = oslayer::file::file_id(request.installer_path);
  if (!held || !named || *held != *named) {
    return vesk_core::fail(CoreError::integrity_mismatch(shown, "another file under its name"));
  }
  return std::move(*file);
}

}  // namespace

std::string normalized_install_version(std::string_view version) {
  std::string_view v = oslayer::text::trim_unicode_space(version);
  while (!v.empty() && (v.front() == 'v' || v.front() == 'V')) v.remove_prefix(1);
  return std::string(v);
}

// Holds the latest result only, so a reader has to compare the request id to tell its own from an
// older one.
fs::path updater_result_file() {
  const fs::path base = oslayer::env::variable("ProgramData").value_or("C:\\ProgramData");
  return base / "Vesk" / "updates" / "last-result.json";
}

// Builds a step that adds one property to the state file and keeps the others; a missing file
// starts as an empty object, and -Force overwrites a version noted earlier. The depth is given
// because ConvertTo-Json stops at 2 levels by default and would flatten deeper values. The catch
// keeps a failure here from stopping the relaunch. Doubled braces are fmt's way of writing single
// ones.
std::string installer_failure_step(const fs::path& state_file, std::string_view version) {
  return fmt::format(
      "try {{\n"
      "$stPath = '{}'\n"
      "$obj = if (Test-Path -LiteralPath $stPath) {{ Get-Content -LiteralPath $stPath -Raw | ConvertFrom-Json }} "
      "else {{ [PSCustomObject]@{{}} }}\n"
      "$obj | Add-Member -NotePropertyName 'last_failed_install_version' -NotePropertyValue '{}' -Force\n"
      "$obj | ConvertTo-Json -Depth 6 | Set-Content -LiteralPath $stPath -Encoding UTF8\n"
      "}} catch {{}}",
      quoted(state_file), quote_powershell_literal(normalized_install_version(version)));
}

std::string installer_relaunch_step(const InstallerLaunchRequest& request) {
  // Without a program the step is empty and leaves a blank line in the script.
  if (!request.relaunch_program) return {};
  const std::string program = quoted(*request.relaunch_program);
  std::string args;
  // Arguments --a and b become -ArgumentList @('--a', 'b'). With none the parameter is left out,
  // because Start-Process does not accept an empty list.
  if (!request.relaunch_args.empty()) {
    std::string list;
    for (const auto& a : request.relaunch_args) {
      if (!list.empty()) list += ", ";
      list += fmt::format("'{}'", quote_powershell_literal(a));
    }
    args = fmt::format(" -ArgumentList @({})", list);
  }
  const std::string dir =
      request.relaunch_dir ? fmt::format(" -WorkingDirectory '{}'", quoted(*request.relaunch_dir)) : std::string();
  return fmt::format("if (Test-Path -LiteralPath '{0}') {{\nStart-Process -FilePath '{0}'{1}{2}\n}}", program, args,
                     dir);
}

// Builds a script that looks at the result file every 300 ms for up to 180 seconds and accepts
// only a result with its own request id, so one left by an earlier update is passed over. A file
// that cannot be parsed yet lands in the catch and is read again on the next turn. A timeout
// counts as failure and runs the failure step; the relaunch step runs either way.
std::string updater_service_script(const fs::path& result_file, std::string_view request_id,
                                   std::string_view failure_step, std::string_view relaunch_step) {
  return fmt::format(
      "$ErrorActionPreference = 'SilentlyContinue'\n"
      "$deadline = (Get-Date).AddSeconds(180)\n"
      "$ok = $false\n"
      "while ((Get-Date) -lt $deadline) {{\n"
      "if (Test-Path -LiteralPath '{0}') {{\n"
      "try {{\n"
      "$r = Get-Content -LiteralPath '{0}' -Raw | ConvertFrom-Json\n"
      "if ($r.request_id -eq '{1}') {{\n"
      "$ok = [bool]$r.success\n"
      "break\n"
      "}}\n"
      "}} catch {{}}\n"
      "}}\n"
      "Start-Sleep -Milliseconds 300\n"
      "}}\n"
      "if (-not $ok) {{\n"
      "{2}\n"
      "}}\n"
      "{3}\n"
      "{4}",
      quoted(result_file), quote_powershell_literal(request_id), failure_step, relaunch_step, kRemoveSelf);
}

// Builds a script that waits up to 30 seconds for the client to exit, so that its files can be
// replaced, and then goes on regardless. Get-FileHash prints upper-case hex, but -eq ignores case.
// The path has double quotes inside the single ones so that msiexec sees a path with spaces as one
// argument. Exit code 3010 means installed with a restart pending, so it counts as success. A file
// that cannot be opened or does not match leads to the failure step.
std::string fallback_installer_script(std::uint32_t pid, const fs::path& installer, std::string_view expected_sha256,
                                      std::string_view failure_step, std::string_view relaunch_step) {
  // The client's own check was made before it exited; the file is hashed
  // again here, through a handle that lets nobody write, rename or delete it
  // until msiexec has finished with it.
  return fmt::format(
      "$ErrorActionPreference = 'SilentlyContinue'\n"
      "$deadline = (Get-Date).AddSeconds(30)\n"
      "while ((Get-Process -Id {0} -ErrorAction SilentlyContinue) -and (Get-Date) -lt $deadline) {{\n"
      "Start-Sleep -Milliseconds 250\n"
      "}}\n"
      "$ok = $false\n"
      "$held = $null\n"
      "try {{ $held = [System.IO.File]::Open('{1}', 'Open', 'Read', 'Read') }} catch {{}}\n"
      "if ($held) {{\n"
      "$h = Get-FileHash -InputStream $held -Algorithm SHA256\n"
      "if ($h.Hash -eq '{2}') {{\n"
      "$p = Start-Process -FilePath 'msiexec.exe' -ArgumentList @('/i', '\"{1}\"', '/passive', '/norestart') -Wait "
      "-PassThru\n"
      "$ok = $p.ExitCode -eq 0 -or $p.ExitCode -eq 3010\n"
      "}}\n"
      "$held.Dispose()\n"
      "}}\n"
      "if (-not $ok) {{\n"
      "{3}\n"
      "}}\n"
      "{4}\n"
      "{5}",
      pid, quoted(installer), quote_powershell_literal(expected_sha256), failure_step, relaunch_step, kRemoveSelf);
}

// The result says which of the two ways was taken. Success means the installation was handed over
// or its script started, not that it has finished.
CoreResult<InstallerPath> launch_installer(const InstallerLaunchRequest& request) {
  // Tested ahead of the open so that a missing file is reported as not found and not as a general
  // I/O error.
  const auto installer = oslayer::file::status(request.installer_path);
  if (!installer || installer->kind == oslayer::file::FileStatus::Kind::None) {
    return vesk_core::fail(CoreError::not_found(fmt::format("Installer not found: {}", path_text(request.installer_path))));
  }
  // Held until the hand-off or the start has been made.
  const oslayer::file::File checked = VESK_TRY(open_checked_installer(request));
  const std::uint32_t pid = oslayer::env::process_id();
  const std::string failure =
      installer_failure_step(token_protection::client_config_dir() / "updater-state.json", request.version);
  const std::string relaunch = installer_relaunch_step(request);

  if (request.expected_sha256 && updater_service_available()) {
    records::UpdaterServiceRequest service_request;
    // A new id for each request, which is how the waiting script recognises its own result.
    service_request.request_id = oslayer::random::uuid_v4_simple();
    service_request.version = request.version;
    service_request.expected_sha256 = *request.expected_sha256;
    service_request.signature_ed25519 = request.signature;
    service_request.wait_pids = {pid};
    service_request.restart_vesk_server_service = request.restart_server_service;
    // The path goes over as it is: one the service cannot name exactly must
    // fail to encode rather than name some other file.
    service_request.msi_path = request.installer_path.native();
    auto handed = start_updater_service_and_request(service_request);
    if (handed) {
      // The service does the installing here, so the script is needed only to wait for the result
      // and start the program again.
      if (request.relaunch_program) {
        const fs::path script = oslayer::env::temp_dir() /
                                fmt::format("vesk-relaunch-{}-{}.ps1", pid, service_request.request_id);
        auto started = write_and_start(
            script, updater_service_script(updater_result_file(), service_request.request_id, failure, relaunch));
        if (!started) return vesk_core::fail(std::move(started.error()));
      }
      return InstallerPath::UpdaterService;
    }
    // A failed hand-off is logged and not returned, because the msiexec way below can still do the
    // update.
    oslayer::events::warn(kTarget, "VeskUpdater zero-UAC service handoff failed; falling back to msiexec",
                          {oslayer::events::field("error", handed.error().to_string())});
  }

  const fs::path script = oslayer::env::temp_dir() / fmt::format("vesk-self-update-{}.ps1", pid);
  // The checksum can be dereferenced without a test because open_checked_installer has already
  // refused a request where it does not normalize.
  auto started = write_and_start(script, fallback_installer_script(pid, request.installer_path,
                                                                   *normalized_sha256_hex(request.expected_sha256),
                                                                   failure, relaunch));
  if (!started) return vesk_core::fail(std::move(started.error()));
  return InstallerPath::WindowsInstaller;
}

// Does nothing when the program's own folder cannot be found; cleaning up must not keep the client
// from starting.
void updater_startup() {
  auto dir = oslayer::env::current_exe_dir();
  if (!dir) return;
  updater_startup(*dir);
}

// Removes files whose name contains ".updating." from the folder: x.updating.1 goes, while
// x.updating stays because the second dot is missing. Directories are skipped. A file that cannot
// be removed is passed over, and the next call meets it again.
void updater_startup(const fs::path& folder) {
  auto entries = oslayer::dirs::list_dir(folder);
  if (!entries) return;
  for (const auto& e : *entries) {
    if (e.kind == oslayer::file::FileStatus::Kind::Directory) continue;
    if (path_text(e.path.filename()).find(".updating.") == std::string::npos) continue;
    (void)oslayer::file::remove_file(e.path);
  }
}

}  // namespace vesk_client::updater
