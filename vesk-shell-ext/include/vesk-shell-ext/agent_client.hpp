#pragma once
// The shell extension's client of the per-user agent pipe: which pipe it
// talks to. (The framing and the deadlines are the extension's own; only the
// pipe layer and the messages are shared with the desktop client.)

#include <optional>
#include <string>
#include <string_view>

namespace vesk_shell_ext::ipc_client {

// The SID of the current process's user as text (authorities beyond 32 bits
// in lower-case hex), or nullopt when it cannot be had.
std::optional<std::string> current_user_sid_string();

struct AgentPipeClient {
  // VESK_AGENT_IPC when it is set, valid UTF-8 and not blank (trimmed), else
  // "\\.\pipe\vesk-agent-" followed by pipe_suffix().
  static std::string pipe_name();
  // The per-user part of the default name, computed once per process.
  static const std::string& pipe_suffix();
  // The suffix rule on its own: the SID text; else USERNAME keeping only
  // ASCII letters, digits, '-', '.' and '_', when anything is left; else
  // "default".
  static std::string pipe_suffix_for(const std::optional<std::string>& sid,
                                     const std::optional<std::string>& user_name);
};

}  // namespace vesk_shell_ext::ipc_client
