#pragma once
// The installer hand-off's stand-ins, for the updater's tests and for the
// client program's install tasks: a fake VeskUpdater service (this test
// program re-run in helper mode, serving one connection on the updater pipe
// and recording the request), a fake "powershell.exe" on PATH that records
// its arguments (and, when asked, carries out the fallback installer script
// with a fake msiexec.exe), and the folders both work in.
//
//   vesk_testing::TempDir dir{"vesk-handoff"};
//   FakeUpdaterWorld world(dir.path());
//   oslayer::env::ScopedVariables env(world.variables());
//   ASSERT_TRUE(world.install_fake_service("accept"));
//   ... launch_installer(...) ...
//   ASSERT_TRUE(wait_for_file(world.argv_file()));
//
// The world redirects process-wide state (registry root, pipe folder,
// updater service settings) while it lives; one at a time.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "oslayer/env.hpp"
#include "oslayer/service.hpp"

namespace vesk_client::test_support {

void write_text(const std::filesystem::path& p, std::string_view text);
// Waits for a file a detached or helper process writes (atomically renamed).
bool wait_for_file(const std::filesystem::path& p, std::chrono::milliseconds limit = std::chrono::seconds(20));

class FakeUpdaterWorld {
 public:
  // Under `dir`: pipes/ (the pipe folder), record/ (what the fakes record),
  // bin/powershell.exe, tmp/, cfg/ (the client configuration folder) and the
  // installer "Vesk-1.2.3-x64.msi"; the registry under registry/. The
  // service settings trust a server of this test's own user.
  explicit FakeUpdaterWorld(std::filesystem::path dir);
  ~FakeUpdaterWorld();
  FakeUpdaterWorld(const FakeUpdaterWorld&) = delete;
  FakeUpdaterWorld& operator=(const FakeUpdaterWorld&) = delete;

  // PATH (bin/ only), TMPDIR, VESK_CONFIG_DIR and HOME, for the test's
  // ScopedVariables.
  [[nodiscard]] oslayer::env::VariableMap variables() const;

  // Installs the fake service in the current registry root. Its modes:
  // "accept", "late" (listens after 400 ms), "nobody" (runs as uid 65534),
  // "refuse", "no_message", "other_id", "largest", "zero", "too_large",
  // "slow" (answers after 3 s).
  [[nodiscard]] bool install_fake_service(std::string_view mode,
                                          std::uint32_t start = oslayer::service::kStartDemand,
                                          std::optional<std::filesystem::path> pipes = std::nullopt) const;

  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }
  [[nodiscard]] std::filesystem::path record_dir() const { return dir_ / "record"; }
  // The arguments the fake powershell.exe was started with, one a line.
  [[nodiscard]] std::filesystem::path argv_file() const { return dir_ / "record" / "argv.txt"; }
  [[nodiscard]] std::filesystem::path installer() const { return dir_ / "Vesk-1.2.3-x64.msi"; }
  // From now on the fake powershell.exe also carries out the fallback
  // installer script it is given (see run_installer_script), writing
  // script_done_file() when it has finished. The script's wait for the
  // client ends at client_gone() (the test's own process never exits).
  void run_scripts() const;
  void client_gone() const;
  [[nodiscard]] std::filesystem::path script_done_file() const { return dir_ / "record" / "script-done.txt"; }
  // What the fake msiexec.exe was given: its argument list as the script
  // wrote it, and the installer's bytes when it started.
  [[nodiscard]] std::filesystem::path msiexec_file() const { return dir_ / "record" / "msiexec.txt"; }
  [[nodiscard]] std::filesystem::path installed_file() const { return dir_ / "record" / "installed.msi"; }
  // The SHA-256 of the installer as the world wrote it.
  [[nodiscard]] static std::string installer_sha256();

 private:
  std::filesystem::path dir_;
};

}  // namespace vesk_client::test_support
