#include "vesk-shell-ext/agent_client.hpp"

#include "oslayer/env.hpp"
#include "oslayer/sid.hpp"
#include "oslayer/text.hpp"

namespace vesk_shell_ext::ipc_client {

std::optional<std::string> current_user_sid_string() {
  return oslayer::sid::to_string(oslayer::sid::current_user(), oslayer::sid::HexCase::Lower);
}

std::string AgentPipeClient::pipe_suffix_for(const std::optional<std::string>& sid,
                                             const std::optional<std::string>& user_name) {
  if (sid) return *sid;
  if (user_name) {
    std::string kept;
    for (char c : *user_name) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
          c == '_')
        kept.push_back(c);
    }
    if (!kept.empty()) return kept;
  }
  return "default";
}

const std::string& AgentPipeClient::pipe_suffix() {
  static const std::string suffix =
      pipe_suffix_for(current_user_sid_string(), oslayer::env::unicode_variable("USERNAME"));
  return suffix;
}

std::string AgentPipeClient::pipe_name() {
  if (auto v = oslayer::env::unicode_variable("VESK_AGENT_IPC")) {
    const std::string_view trimmed = oslayer::text::trim_unicode_space(*v);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return "\\\\.\\pipe\\vesk-agent-" + pipe_suffix();
}

}  // namespace vesk_shell_ext::ipc_client
