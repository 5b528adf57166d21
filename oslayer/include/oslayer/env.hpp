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
// Without HOME the data folders are "." (the current folder).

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
