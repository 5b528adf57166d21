#include "vesk-client/updater/installer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "oslayer/env.hpp"
#include "oslayer/registry.hpp"
#include "oslayer/service.hpp"
#include "support/ed25519_signer.hpp"
#include "support/updater_fakes.hpp"
#include "vesk-client/updater/service.hpp"
#include "vesk-client/updater/signature.hpp"
#include "vesk-testing/captured_events.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace updater_installer_test {

namespace fs = std::filesystem;
namespace svc = oslayer::service;
using namespace vesk_client::updater;
using vesk_client::records::UpdaterServiceRequest;
using vesk_core::error::CoreErrorKind;
using namespace std::chrono_literals;
using vesk_client::test_support::FakeUpdaterWorld;
using vesk_client::test_support::wait_for_file;
using vesk_client::test_support::write_text;
using vesk_client::test_support::TestSigner;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A redirected registry with the fake service installed, its own pipe
// folder, a fake powershell.exe on PATH, and the client's folders.
class UpdaterHandoff : public ::testing::Test {
 protected:
  void install_fake(std::string_view mode, std::uint32_t start = svc::kStartDemand,
                    std::optional<fs::path> pipes = std::nullopt) {
    ASSERT_TRUE(world_.install_fake_service(mode, start, std::move(pipes)));
  }

  UpdaterServiceRequest request() const {
    UpdaterServiceRequest r;
    r.request_id = "0123456789abcdef0123456789abcdef";
    r.version = "1.2.3";
    r.msi_path = (dir_ / "Vesk-1.2.3-x64.msi").string();
    r.expected_sha256 = std::string(64, 'a');
    r.wait_pids = {4242};
    return r;
  }

  InstallerLaunchRequest launch_request() const {
    InstallerLaunchRequest r;
    r.installer_path = dir_ / "Vesk-1.2.3-x64.msi";
    r.version = " v1.2.3 ";
    r.expected_sha256 = FakeUpdaterWorld::installer_sha256();
    return r;
  }

  vesk_testing::TempDir dir_{"vesk-handoff"};
  FakeUpdaterWorld world_{dir_.path()};
  oslayer::env::ScopedVariables env_{world_.variables()};
};

TEST_F(UpdaterHandoff, LateSocketIsConnectedAndTheRequestIsCompactWithANullSignature) {
  install_fake("late");
  auto done = start_updater_service_and_request(request());
  ASSERT_TRUE(done.has_value()) << done.error().to_string();
  EXPECT_EQ(vesk_testing::read_file(dir_ / "record" / "request.json"),
            fmt::format(R"({{"request_id":"0123456789abcdef0123456789abcdef","version":"1.2.3","msi_path":"{}",)"
                        R"("expected_sha256":"{}","signature_ed25519":null,"wait_pids":[4242],)"
                        R"("restart_vesk_server_service":false}})",
                        (dir_ / "Vesk-1.2.3-x64.msi").string(), std::string(64, 'a')));
}

TEST_F(UpdaterHandoff, ResponsesAndTheirFailures) {
  struct Case {
    const char* mode;
    std::optional<CoreErrorKind> kind;  // none: accepted
    std::string_view text;              // the message, or its start
  };
  const Case cases[] = {
      {"largest", std::nullopt, ""},
      {"refuse", CoreErrorKind::AccessDenied, "Installer signature rejected"},
      {"no_message", CoreErrorKind::Serialization, "Decode updater response: "},
      {"other_id", CoreErrorKind::AccessDenied, "VeskUpdater answered for request 'ffffffffffffffffffffffffffffffff'"},
      {"zero", CoreErrorKind::Network, "Invalid response frame size from VeskUpdater"},
      {"too_large", CoreErrorKind::Network, "Invalid response frame size from VeskUpdater"},
      {"slow", CoreErrorKind::Network, "Timed out waiting for VeskUpdater verification response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The previous helper has served its connection before the next one listens.
    for (int i = 0; i < 500 && fs::exists(dir_ / "pipes" / "vesk-updater-v1"); ++i) std::this_thread::sleep_for(10ms);
    if (std::string_view(c.mode) == "slow") {
      auto s = updater_service_settings();
      s.response_timeout = 300ms;
      set_updater_service_settings(s);
    }
    oslayer::registry::set_root(dir_ / "registry" / c.mode);  // a fresh service each time
    install_fake(c.mode);
    auto done = start_updater_service_and_request(request());
    if (!c.kind) {
      EXPECT_TRUE(done.has_value()) << done.error().to_string();
    } else {
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error().kind(), *c.kind);
      EXPECT_EQ(done.error().message().substr(0, c.text.size()), c.text) << done.error().to_string();
    }
  }
}

TEST_F(UpdaterHandoff, AServiceThatNeverListensTimesOutConnecting) {
  auto s = updater_service_settings();
  s.connect_timeout = 400ms;
  set_updater_service_settings(s);
  ASSERT_EQ(svc::install(kUpdaterServiceName, "/bin/true", svc::kStartDemand), 0);
  auto done = start_updater_service_and_request(request());
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind(), CoreErrorKind::Network);
  EXPECT_TRUE(done.error().message().starts_with("Timed out connecting to VeskUpdater pipe: ")) << done.error().to_string();
}

TEST_F(UpdaterHandoff, AServerOfAnotherUserIsRefused) {
  auto s = updater_service_settings();
  s.server_uid = ::geteuid() + 1;  // the fake now runs as the wrong user
  set_updater_service_settings(s);
  install_fake("accept");
  auto done = start_updater_service_and_request(request());
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind(), CoreErrorKind::AccessDenied);
  EXPECT_NE(done.error().message().find("not by the service"), std::string_view::npos);
}

TEST_F(UpdaterHandoff, APipeServedByAnotherUserIsRefusedAndTheFallbackTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the fake service as uid 65534";
  set_updater_service_settings(UpdaterServiceSettings{.connect_timeout = 10s});  // LocalSystem only
  // The other user's own pipe folder; the client's folder links the name to it.
  const fs::path theirs = dir_ / "nobody-pipes";
  fs::create_directories(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  fs::permissions(theirs, fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(dir_.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  fs::permissions(dir_ / "record", fs::perms::all, fs::perm_options::replace);
  fs::create_symlink(theirs / "vesk-updater-v1", dir_ / "pipes" / "vesk-updater-v1");
  install_fake("nobody", svc::kStartDemand, theirs);
  vesk_testing::CapturedEvents events;
  auto path = launch_installer(launch_request());
  ASSERT_TRUE(path.has_value()) << path.error().to_string();
  EXPECT_EQ(*path, InstallerPath::WindowsInstaller);
  const auto warnings = events.matching("falling back to msiexec");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].field("error")->find("served by user 65534"), std::string::npos) << *warnings[0].field("error");
  EXPECT_TRUE(fs::exists(dir_ / "tmp" / fmt::format("vesk-self-update-{}.ps1", oslayer::env::process_id())));
}

TEST_F(UpdaterHandoff, AvailabilityAndServiceControlFailures) {
  EXPECT_FALSE(updater_service_available());
  auto missing = start_updater_service_and_request(request());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), CoreErrorKind::NotFound);
  EXPECT_EQ(missing.error().message(), "Service 'VeskUpdater' is not available: Win32 error 1060");

  install_fake("accept", svc::kStartDisabled);
  EXPECT_TRUE(updater_service_available());  // disabled still exists
  auto disabled = start_updater_service_and_request(request());
  ASSERT_FALSE(disabled.has_value());
  EXPECT_EQ(disabled.error().kind(), CoreErrorKind::AccessDenied);
  EXPECT_EQ(disabled.error().message(), "Failed starting VeskUpdater: Win32 error 1058");

  svc::set_denied_rights(0, svc::kServiceQueryConfig);
  EXPECT_TRUE(updater_service_available());  // status alone is enough
  svc::set_denied_rights(0, svc::kServiceQueryStatus);
  EXPECT_FALSE(updater_service_available());
  svc::set_denied_rights(svc::kScManagerConnect, 0);
  EXPECT_FALSE(updater_service_available());
  auto denied = start_updater_service_and_request(request());
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().message(), "OpenSCManagerW failed: Win32 error 5");
}

TEST_F(UpdaterHandoff, ARequestThatIsNotUtf8FailsToEncode) {
  install_fake("accept");
  auto r = request();
  r.msi_path = "C:\\bad\xff.msi";
  auto done = start_updater_service_and_request(r);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind(), CoreErrorKind::Serialization);
  EXPECT_EQ(done.error().message(), "Encode updater request: msi_path is not valid UTF-8");
}

TEST(InstallerScripts, GoldenTextsForAFixedRequest) {
  InstallerLaunchRequest r;
  r.installer_path = "/srv/Team's Builds/Vesk\xE2\x80\x99s-1.2.3-x64.msi";
  r.version = " v1.2.3 ";
  r.relaunch_program = "/opt/vesk/vesk.exe";
  r.relaunch_args = {"a", "b'c"};
  r.relaunch_dir = "/opt/vesk";
  const std::string failure = installer_failure_step("/cfg/updater-state.json", r.version);
  EXPECT_EQ(failure,
            "try {\n"
            "$stPath = '/cfg/updater-state.json'\n"
            "$obj = if (Test-Path -LiteralPath $stPath) { Get-Content -LiteralPath $stPath -Raw | ConvertFrom-Json } "
            "else { [PSCustomObject]@{} }\n"
            "$obj | Add-Member -NotePropertyName 'last_failed_install_version' -NotePropertyValue '1.2.3' -Force\n"
            "$obj | ConvertTo-Json -Depth 6 | Set-Content -LiteralPath $stPath -Encoding UTF8\n"
            "} catch {}");
  const std::string relaunch = installer_relaunch_step(r);
  EXPECT_EQ(relaunch,
            "if (Test-Path -LiteralPath '/opt/vesk/vesk.exe') {\n"
            "Start-Process -FilePath '/opt/vesk/vesk.exe' -ArgumentList @('a', 'b''c') -WorkingDirectory '/opt/vesk'\n"
            "}");
  EXPECT_EQ(updater_service_script("C:\\ProgramData/Vesk/updates/last-result.json", "0123abcd", failure, relaunch),
            "$ErrorActionPreference = 'SilentlyContinue'\n"
            "$deadline = (Get-Date).AddSeconds(180)\n"
            "$ok = $false\n"
            "while ((Get-Date) -lt $deadline) {\n"
            "if (Test-Path -LiteralPath 'C:\\ProgramData/Vesk/updates/last-result.json') {\n"
            "try {\n"
            "$r = Get-Content -LiteralPath 'C:\\ProgramData/Vesk/updates/last-result.json' -Raw | ConvertFrom-Json\n"
            "if ($r.request_id -eq '0123abcd') {\n"
            "$ok = [bool]$r.success\n"
            "break\n"
            "}\n"
            "} catch {}\n"
            "}\n"
            "Start-Sleep -Milliseconds 300\n"
            "}\n"
            "if (-not $ok) {\n" +
                failure +
                "\n}\n" + relaunch +
                "\n"
                "Remove-Item -LiteralPath $MyInvocation.MyCommand.Path -Force -ErrorAction SilentlyContinue\n");
  EXPECT_EQ(fallback_installer_script(77, r.installer_path, std::string(64, 'a'), failure, ""),
            "$ErrorActionPreference = 'SilentlyContinue'\n"
            "$deadline = (Get-Date).AddSeconds(30)\n"
            "while ((Get-Process -Id 77 -ErrorAction SilentlyContinue) -and (Get-Date) -lt $deadline) {\n"
            "Start-Sleep -Milliseconds 250\n"
            "}\n"
            "$ok = $false\n"
            "$held = $null\n"
            "try { $held = [System.IO.File]::Open("
            "'/srv/Team''s Builds/Vesk\xE2\x80\x99\xE2\x80\x99s-1.2.3-x64.msi', 'Open', 'Read', 'Read') } catch {}\n"
            "if ($held) {\n"
            "$h = Get-FileHash -InputStream $held -Algorithm SHA256\n"
            "if ($h.Hash -eq '" + std::string(64, 'a') + "') {\n"
            "$p = Start-Process -FilePath 'msiexec.exe' -ArgumentList @('/i', "
            "'\"/srv/Team''s Builds/Vesk\xE2\x80\x99\xE2\x80\x99s-1.2.3-x64.msi\"', '/passive', '/norestart') "
            "-Wait -PassThru\n"
            "$ok = $p.ExitCode -eq 0 -or $p.ExitCode -eq 3010\n"
            "}\n"
            "$held.Dispose()\n"
            "}\n"
            "if (-not $ok) {\n" +
                failure +
                "\n}\n"
                "\n"
                "Remove-Item -LiteralPath $MyInvocation.MyCommand.Path -Force -ErrorAction SilentlyContinue\n");

  r.relaunch_args.clear();
  r.relaunch_dir.reset();
  EXPECT_EQ(installer_relaunch_step(r),
            "if (Test-Path -LiteralPath '/opt/vesk/vesk.exe') {\nStart-Process -FilePath '/opt/vesk/vesk.exe'\n}");
  r.relaunch_program.reset();
  EXPECT_EQ(installer_relaunch_step(r), "");
  EXPECT_EQ(normalized_install_version("\tVv2.0 "), "2.0");
}

// The installer is hashed again right before the hand-off: one that changed
// since its download, one without a digest to check it by, or one whose
// signature a pinned key refuses is neither handed to the service nor
// started, and nothing is written.
TEST_F(UpdaterHandoff, AnInstallerIsCheckedRightBeforeEitherPath) {
  const TestSigner signer;
  const std::string digest = FakeUpdaterWorld::installer_sha256();
  const auto signature = [&](std::string_view version, std::string_view bytes) {
    return signer.sign_hex(release_signed_message(version, digest, bytes.size()));
  };
  struct Case {
    const char* name;
    std::string content;  // the installer's bytes at the hand-off
    std::optional<std::string> sha;
    std::optional<std::string> signature;
    std::optional<std::string> key;
    std::optional<CoreErrorKind> refused;  // nullopt: launched
  };
  const Case cases[] = {
      {"changed since its download", "msi, swapped", digest, std::nullopt, std::nullopt, CoreErrorKind::IntegrityMismatch},
      {"without a digest", "msi", std::nullopt, std::nullopt, std::nullopt, CoreErrorKind::InvalidArgument},
      {"a malformed digest", "msi", std::string(63, 'a'), std::nullopt, std::nullopt, CoreErrorKind::InvalidArgument},
      {"pinned key, no signature", "msi", digest, std::nullopt, signer.key_hex(), CoreErrorKind::InvalidArgument},
      {"pinned key, another release's signature", "msi", digest, signature("1.2.4", "msi"), signer.key_hex(),
       CoreErrorKind::IntegrityMismatch},
      {"a key that is no key", "msi", digest, signature("1.2.3", "msi"), std::string(64, 'z'),
       CoreErrorKind::InvalidArgument},
      {"digest in upper case", "msi", "  " + upper(digest) + " ", std::nullopt, std::nullopt, std::nullopt},
      {"pinned key, its signature", "msi", digest, signature("1.2.3", "msi"), signer.key_hex(), std::nullopt},
  };
  const fs::path script = dir_ / "tmp" / fmt::format("vesk-self-update-{}.ps1", oslayer::env::process_id());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    install_fake("accept");
    write_text(world_.installer(), c.content);
    auto r = launch_request();
    r.expected_sha256 = c.sha;
    r.signature = c.signature;
    oslayer::env::VariableMap key;
    if (c.key) key[std::string(kUpdatePublicKeyVariable)] = *c.key;
    oslayer::env::ScopedVariables pinned(key);
    auto path = launch_installer(r);
    if (!c.refused) {
      ASSERT_TRUE(path.has_value()) << path.error().to_string();
      EXPECT_EQ(*path, InstallerPath::UpdaterService);
      EXPECT_TRUE(wait_for_file(dir_ / "record" / "request.json"));
    } else {
      ASSERT_FALSE(path.has_value());
      EXPECT_EQ(path.error().kind(), *c.refused) << path.error().to_string();
      EXPECT_FALSE(fs::exists(dir_ / "record" / "request.json"));
      EXPECT_FALSE(fs::exists(script));
      EXPECT_FALSE(fs::exists(dir_ / "record" / "argv.txt"));
    }
    // The next case starts with a fresh service and nothing recorded.
    oslayer::registry::set_root(dir_ / fmt::format("registry-{}", &c - cases));
    for (int i = 0; i < 500 && fs::exists(dir_ / "pipes" / "vesk-updater-v1"); ++i) std::this_thread::sleep_for(10ms);
    fs::remove(dir_ / "record" / "request.json");
  }
  write_text(world_.installer(), "msi");

  // The fallback checks as the service path does.
  auto r = launch_request();
  r.expected_sha256.reset();
  auto refused = launch_installer(r);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), kInstallerNoChecksumText);
  EXPECT_FALSE(fs::exists(script));
}

// Without the service the client checks the installer, hands it to a
// script and exits; the script hashes the file again once the client has
// gone, right before msiexec would start. One that changed or went away
// meanwhile is not installed, and the failure is recorded as a failed
// install is.
TEST_F(UpdaterHandoff, TheFallbackScriptChecksTheInstallerAgainRightBeforeItStarts) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // the installer once the client has gone; nullopt: removed
    bool installed;
  };
  const Case cases[] = {
      {"unchanged", "msi", true},
      {"changed since its download", "msi, swapped", false},
      {"removed since its download", std::nullopt, false},
  };
  const fs::path script = dir_ / "tmp" / fmt::format("vesk-self-update-{}.ps1", oslayer::env::process_id());
  const fs::path state = dir_ / "cfg" / "updater-state.json";
  world_.run_scripts();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(world_.installer(), "msi");
    auto path = launch_installer(launch_request());
    ASSERT_TRUE(path.has_value()) << path.error().to_string();
    EXPECT_EQ(*path, InstallerPath::WindowsInstaller);
    // The client's own check has passed; the script is waiting for it to exit.
    if (c.content) {
      write_text(world_.installer(), *c.content);
    } else {
      fs::remove(world_.installer());
    }
    world_.client_gone();
    ASSERT_TRUE(wait_for_file(world_.script_done_file()));
    const fs::path unknown = dir_ / "record" / "script-unknown.txt";
    EXPECT_EQ(vesk_testing::read_file(world_.script_done_file()), "0")
        << "stopped at: " << (fs::exists(unknown) ? vesk_testing::read_file(unknown) : "");
    if (c.installed) {
      EXPECT_EQ(vesk_testing::read_file(world_.msiexec_file()),
                fmt::format("'/i', '\"{}\"', '/passive', '/norestart'", world_.installer().string()));
      EXPECT_EQ(vesk_testing::read_file(world_.installed_file()), "msi");
      EXPECT_FALSE(fs::exists(state));
    } else {
      EXPECT_FALSE(fs::exists(world_.msiexec_file()));
      EXPECT_EQ(vesk_testing::read_file(state), R"({"last_failed_install_version":"1.2.3"})");
    }
    EXPECT_FALSE(fs::exists(script));
    for (const char* name : {"script-done.txt", "client-gone", "msiexec.txt", "installed.msi", "argv.txt"}) {
      fs::remove(dir_ / "record" / name);
    }
    fs::remove(state);
  }
}

TEST_F(UpdaterHandoff, WithoutTheServiceTheFallbackScriptStartsTheCheckedInstaller) {
  auto r = launch_request();
  auto path = launch_installer(r);
  ASSERT_TRUE(path.has_value()) << path.error().to_string();
  EXPECT_EQ(*path, InstallerPath::WindowsInstaller);
  const fs::path script = dir_ / "tmp" / fmt::format("vesk-self-update-{}.ps1", oslayer::env::process_id());
  ASSERT_TRUE(wait_for_file(dir_ / "record" / "argv.txt"));
  EXPECT_EQ(vesk_testing::read_file(dir_ / "record" / "argv.txt"),
            fmt::format("-NoProfile\n-ExecutionPolicy\nBypass\n-WindowStyle\nHidden\n-File\n{}\n", script.string()));
  EXPECT_EQ(vesk_testing::read_file(script),
            fallback_installer_script(oslayer::env::process_id(), r.installer_path, *r.expected_sha256,
                                      installer_failure_step(dir_ / "cfg" / "updater-state.json", "1.2.3"), ""));
}

TEST_F(UpdaterHandoff, ARefusingServiceWarnsAndFallsBack) {
  install_fake("refuse");
  vesk_testing::CapturedEvents events;
  auto path = launch_installer(launch_request());
  ASSERT_TRUE(path.has_value()) << path.error().to_string();
  EXPECT_EQ(*path, InstallerPath::WindowsInstaller);
  const auto warnings = events.matching("VeskUpdater zero-UAC service handoff failed; falling back to msiexec");
  ASSERT_EQ(warnings.size(), 1u);
  ASSERT_NE(warnings[0].field("error"), nullptr);
  EXPECT_NE(warnings[0].field("error")->find("Installer signature rejected"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir_ / "tmp" / fmt::format("vesk-self-update-{}.ps1", oslayer::env::process_id())));
}

TEST_F(UpdaterHandoff, AForeignServerLeadsToTheFallback) {
  auto s = updater_service_settings();
  s.server_uid = ::geteuid() + 1;
  set_updater_service_settings(s);
  install_fake("accept");
  vesk_testing::CapturedEvents events;
  auto path = launch_installer(launch_request());
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, InstallerPath::WindowsInstaller);
  EXPECT_EQ(events.matching("falling back to msiexec").size(), 1u);
  EXPECT_TRUE(fs::exists(dir_ / "tmp" / fmt::format("vesk-self-update-{}.ps1", oslayer::env::process_id())));
}

TEST_F(UpdaterHandoff, AnAcceptedHandoffWritesTheRelaunchScriptOnlyWithARelaunchProgram) {
  install_fake("accept");
  auto path = launch_installer(launch_request());
  ASSERT_TRUE(path.has_value()) << path.error().to_string();
  EXPECT_EQ(*path, InstallerPath::UpdaterService);
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));

  oslayer::registry::set_root(dir_ / "registry2");
  for (int i = 0; i < 500 && fs::exists(dir_ / "pipes" / "vesk-updater-v1"); ++i) std::this_thread::sleep_for(10ms);
  fs::remove(dir_ / "record" / "request.json");
  install_fake("accept");
  auto r = launch_request();
  r.relaunch_program = dir_ / "vesk.exe";
  r.signature = "sig";
  path = launch_installer(r);
  ASSERT_TRUE(path.has_value()) << path.error().to_string();
  EXPECT_EQ(*path, InstallerPath::UpdaterService);
  const std::string sent = vesk_testing::read_file(dir_ / "record" / "request.json");
  EXPECT_NE(sent.find(R"("signature_ed25519":"sig")"), std::string::npos);
  EXPECT_NE(sent.find(fmt::format(R"("wait_pids":[{}])", oslayer::env::process_id())), std::string::npos);
  const std::string id = sent.substr(sent.find("\"request_id\":\"") + 14, 32);
  const fs::path script = dir_ / "tmp" / fmt::format("vesk-relaunch-{}-{}.ps1", oslayer::env::process_id(), id);
  EXPECT_EQ(vesk_testing::read_file(script), updater_service_script(updater_result_file(), id,
                                                      installer_failure_step(dir_ / "cfg" / "updater-state.json", "1.2.3"),
                                                      installer_relaunch_step(r)));
  ASSERT_TRUE(wait_for_file(dir_ / "record" / "argv.txt"));
  EXPECT_NE(vesk_testing::read_file(dir_ / "record" / "argv.txt").find(script.string()), std::string::npos);
}

TEST_F(UpdaterHandoff, MissingInstallerAndStartupCleanUp) {
  auto r = launch_request();
  r.installer_path = dir_ / "gone.msi";
  auto path = launch_installer(r);
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().kind(), CoreErrorKind::NotFound);
  EXPECT_EQ(path.error().message(), fmt::format("Installer not found: {}", (dir_ / "gone.msi").string()));

  const fs::path program = dir_ / "program";
  fs::create_directories(program / "dir.updating.old");
  for (const char* name : {"app.exe.updating.old", "updating.exe", "app.exe"}) write_text(program / name, "x");
  updater_startup(program);
  EXPECT_FALSE(fs::exists(program / "app.exe.updating.old"));
  EXPECT_TRUE(fs::exists(program / "updating.exe"));
  EXPECT_TRUE(fs::exists(program / "app.exe"));
  EXPECT_TRUE(fs::exists(program / "dir.updating.old"));
  updater_startup(dir_ / "no-such-folder");  // nothing to report
}

}  // namespace updater_installer_test
