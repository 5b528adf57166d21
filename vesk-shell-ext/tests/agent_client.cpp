#include "vesk-shell-ext/agent_client.hpp"

#include <gtest/gtest.h>

#include "oslayer/env.hpp"
#include "vesk-vfs/ipc.hpp"

namespace agent_client_test {

using vesk_shell_ext::ipc_client::AgentPipeClient;

TEST(ShellAgentPipeName, OverrideVariableElseThePerUserDefault) {
  struct Case {
    oslayer::env::VariableMap vars;
    std::string expected;
  };
  const std::string fallback = "\\\\.\\pipe\\vesk-agent-" + AgentPipeClient::pipe_suffix();
  const std::vector<Case> cases{
      {{}, fallback},
      {{{"VESK_AGENT_IPC", "\\\\.\\pipe\\custom"}}, "\\\\.\\pipe\\custom"},
      {{{"VESK_AGENT_IPC", "  padded\t"}}, "padded"},
      {{{"VESK_AGENT_IPC", " \t "}}, fallback},
      {{{"VESK_AGENT_IPC", "bad\xFF"}}, fallback},
      {{{"VESK_VFS_IPC_PIPE", "not-read-here"}}, fallback},
  };
  for (const Case& c : cases) {
    oslayer::env::ScopedVariables env{c.vars};
    EXPECT_EQ(AgentPipeClient::pipe_name(), c.expected);
  }
  // The desktop client finds the same pipe in the same environment.
  oslayer::env::ScopedVariables none{{}};
  EXPECT_EQ(AgentPipeClient::pipe_name(), vesk_vfs::ipc::agent_pipe_name());
  EXPECT_EQ(AgentPipeClient::pipe_suffix(), vesk_shell_ext::ipc_client::current_user_sid_string().value());
}

TEST(ShellAgentPipeName, SuffixFallsBackToTheFilteredUserNameThenDefault) {
  struct Case {
    std::optional<std::string> sid, user;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"S-1-5-21-0-0-0-1000", "ignored", "S-1-5-21-0-0-0-1000"},
      {std::nullopt, "Jane Doe (Art)", "JaneDoeArt"},
      {std::nullopt, "a.b-c_d/e\\f", "a.b-c_de" "f"},
      {std::nullopt, "\xC3\xA9\xC3\xA8 !", "default"},
      {std::nullopt, "", "default"},
      {std::nullopt, std::nullopt, "default"},
  };
  for (const Case& c : cases) EXPECT_EQ(AgentPipeClient::pipe_suffix_for(c.sid, c.user), c.expected);
}

}  // namespace agent_client_test
