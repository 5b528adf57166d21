#pragma once
// The process's place in the system: environment variables, known folders,
// the running program, the user, the machine.
//
// Every variable is read through one replaceable source: the process
// environment, or a map a test installs for a scope (ScopedVariables), so
// tests never change the real environment. Values come back as the raw bytes;
// callers that need valid Unicode ask unicode_variable (or oslayer::utf8).
//
// Known folders, Windows name -> what stands in for it (empty variables count
// as unset; nothing is created):
//   LocalAppData    $LOCALAPPDATA, else $XDG_DATA_HOME, else $HOME/.local/share
//   RoamingAppData  $APPDATA, else $XDG_CONFIG_HOME, else $HOME/.config
//   temporary       $TMPDIR, else /tmp
//   Profile         $HOME, else the home folder of the user's passwd entry
//   Documents       $XDG_DOCUMENTS_DIR, else $HOME/Documents
// Without HOME the data folders are "." (the current folder); the profile and
// documents folders are then reported unavailable instead.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "oslayer/io_error.hpp"

namespace oslayer::env {

using VariableMap = std::map<std::string, std::string, std::less<>>;

// While alive, every read of this layer sees exactly these variables instead
// of the process environment (process-wide, all threads). Scopes nest and
// must end in the reverse order of their start. Programs started by
// oslayer::process still inherit the real environment.
class ScopedVariables {
 public:
  explicit ScopedVariables(VariableMap variables);
  ~ScopedVariables();
  ScopedVariables(const ScopedVariables&) = delete;
  ScopedVariables& operator=(const ScopedVariables&) = delete;

 private:
  VariableMap variables_;
  const VariableMap* previous_;
};

// The variable's value as it is (possibly empty), nullopt when unset.
std::optional<std::string> variable(std::string_view name);
// The value when it is set and valid UTF-8, else nullopt.
std::optional<std::string> unicode_variable(std::string_view name);

std::filesystem::path local_app_data();
std::filesystem::path roaming_app_data();
std::filesystem::path temp_dir();
// nullopt when unavailable (see above).
std::optional<std::filesystem::path> profile_dir();
std::optional<std::filesystem::path> documents_dir();

// While alive, the passwd entry's home folder reads as `home` (nullopt: the
// user has no entry), so tests reach the fallbacks without the real user
// database. Not nested.
class ScopedPasswdHome {
 public:
  explicit ScopedPasswdHome(std::optional<std::string> home);
  ~ScopedPasswdHome();
  ScopedPasswdHome(const ScopedPasswdHome&) = delete;
  ScopedPasswdHome& operator=(const ScopedPasswdHome&) = delete;
};

// The absolute folders of PATH in order. Entries are separated by ":"; empty
// entries, which POSIX reads as the current folder, and relative ones (".",
// "bin"), which resolve against it, are dropped, so a bare program name is
// never found through the current folder.
std::vector<std::filesystem::path> path_folders();

// The running program (the procfs self link) and its folder.
IoResult<std::filesystem::path> current_exe();
IoResult<std::filesystem::path> current_exe_dir();

// True exactly when WELMO_HEADLESS is "1" (no trimming): the client then runs
// without a window and shows no dialogs.
bool is_headless();

// The Windows program attaches to its parent's console to print; a process
// here always has the standard streams it inherited, so there is nothing to do.
inline void attach_parent_console() {}

// Writing into a pipe whose reader has gone fails with EPIPE instead of
// ending the process: a program printing into `| head` exits as it chooses.
void ignore_broken_pipe();

// The program's command-line arguments after its name (procfs cmdline);
// empty when they cannot be read.
std::vector<std::string> command_line_args();

// USERNAME, else USER; nullopt when neither is set (or both are empty).
std::optional<std::string> current_user_name();

std::uint32_t process_id();

// The systemd machine id (/etc/machine-id, else the D-Bus copy): its first
// line, nullopt when neither file has one.
std::optional<std::string> machine_id();

}  // namespace oslayer::env
