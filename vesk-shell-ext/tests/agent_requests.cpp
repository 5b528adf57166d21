// The extension's pipe client and its requests against the scripted agent.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "oslayer/env.hpp"
#include "oslayer/fault.hpp"
#include "oslayer/pipe.hpp"
#include "support/fake_agent.hpp"
#include "vesk-shell-ext/agent_client.hpp"
#include "vesk-shell-ext/overlay_cache.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace agent_requests_test {

using namespace std::chrono_literals;
namespace pb = vesk_core::ipc;
using vesk_shell_ext::ipc_client::AgentPipeClient;
using vesk_shell_ext::ipc_client::IdentityCalls;
using vesk_shell_ext::ipc_client::IpcErrorCategory;
using vesk_vfs::testing::Answer;
using vesk_vfs::testing::FakeAgent;
using Cat = IpcErrorCategory;

pb::IpcResponse overlays(std::vector<pb::PathOverlayInfo> items) {
  return pb::IpcResponse{.ok = true, .payload = pb::QueryOverlayBatchResponse{.items = std::move(items)}};
}

pb::PathOverlayInfo item(std::string path, std::int32_t state) {
  return pb::PathOverlayInfo{.fs_path = std::move(path), .state = state};
}

class ShellAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    oslayer::pipe::set_socket_dir(dir_.path());
    AgentPipeClient::set_clock_for_testing([this] { return oslayer::clock::MonotonicTime{} + 1h + now_ms_.load() * 1ms; });
    vesk_shell_ext::overlay::invalidate_overlay_cache({});
  }
  void TearDown() override {
    AgentPipeClient::set_clock_for_testing({});
    oslayer::pipe::set_socket_dir(std::nullopt);
  }
  // The default pipe (no override) made to be `name`.
  static oslayer::env::VariableMap default_pipe(const std::string& name) { return {{"VESK_AGENT_IPC", name}}; }

  vesk_testing::TempDir dir_{"sa"};
  std::atomic<std::int64_t> now_ms_{0};
  const std::vector<std::string> one_{"/ws/a.png"};
};

TEST_F(ShellAgent, RequestCarriesItsWireFormAndAnswersArePicked) {
  FakeAgent agent("wire");
  agent.push(Answer::reply(overlays({item("/ws/a.png", 2), item("/ws/b.png", 3)})));
  agent.push(Answer::reply(pb::IpcResponse{.ok = true, .payload = pb::GetContextMenuResponse{.inside_workspace = true}}));
  agent.push(Answer::reply(pb::IpcResponse{.ok = true, .payload = pb::VfsControlResponse{.files_affected = 7}}));
  agent.push(Answer::reply(overlays({})));

  const std::vector<std::string> paths{"C:/Work/A.png", "\\\\?\\C:\\b"};
  auto items = AgentPipeClient::query_overlays(agent.name(), paths);
  ASSERT_TRUE(items) << items.error().message;
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[1].fs_path, "/ws/b.png");
  auto menu = AgentPipeClient::get_context_menu(agent.name(), paths);
  ASSERT_TRUE(menu) << menu.error().message;
  EXPECT_TRUE(menu->inside_workspace);
  auto vfs = AgentPipeClient::vfs_control(agent.name(), 3, paths);
  ASSERT_TRUE(vfs) << vfs.error().message;
  EXPECT_EQ(vfs->files_affected, 7u);
  auto empty = AgentPipeClient::query_overlays(agent.name(), paths);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  const auto requests = agent.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].protocol_version, 2u);
    EXPECT_EQ(requests[i].client_version, "1.0.0");
    if (i > 0) {
      EXPECT_EQ(requests[i].request_id, requests[i - 1].request_id + 1);
    }
  }
  // Paths go out as given, not normalised.
  EXPECT_EQ(std::get<pb::QueryOverlaysRequest>(requests[0].payload).paths, paths);
  EXPECT_EQ(std::get<pb::GetContextMenuRequest>(requests[1].payload).paths, paths);
  const auto& vc = std::get<pb::VfsControlRequest>(requests[2].payload);
  EXPECT_EQ(vc.op, pb::VfsOp{3});
  EXPECT_EQ(vc.paths, paths);
}

TEST_F(ShellAgent, AnswersThatFailTheChecks) {
  struct Case {
    const char* what;
    Answer answer;
    int request;  // 0 overlays, 1 menu, 2 vfs control
    Cat category;
    std::string message;  // "{id}" stands for the id sent
  };
  const std::vector<Case> cases{
      {"overlays with a vfs answer", Answer::reply(pb::IpcResponse{.ok = true, .payload = pb::VfsControlResponse{}}), 0,
       Cat::InvalidData, "Unexpected IPC payload for QueryOverlays"},
      {"overlays with no payload", Answer::reply(pb::IpcResponse{.ok = true}), 0, Cat::InvalidData,
       "Unexpected IPC payload for QueryOverlays"},
      {"menu with no payload", Answer::reply(pb::IpcResponse{.ok = true}), 1, Cat::InvalidData,
       "Unexpected IPC payload for GetContextMenu"},
      {"vfs with an overlay answer", Answer::reply(overlays({})), 2, Cat::InvalidData,
       "Unexpected IPC payload for VfsControl"},
      {"agent error", Answer::reply(pb::IpcResponse{.ok = false, .error = "no such workspace"}), 0, Cat::Other,
       "no such workspace"},
      {"agent error without text", Answer::reply(pb::IpcResponse{.ok = false}), 1, Cat::Other,
       "IPC agent returned error"},
      {"other id", Answer::exact(pb::IpcResponse{.request_id = 99999, .ok = true}), 0, Cat::InvalidData,
       "IPC response request_id mismatch: expected {id}, got 99999"},
      {"other id with error", Answer::exact(pb::IpcResponse{.request_id = 99999, .ok = false, .error = "busy"}), 0,
       Cat::InvalidData, "IPC response request_id mismatch (expected {id}, got 99999): busy"},
      {"other id, refused without text", Answer::exact(pb::IpcResponse{.request_id = 99999, .ok = false}), 0,
       Cat::InvalidData, "IPC response request_id mismatch: expected {id}, got 99999"},
      {"empty frame", Answer::frame_of(0, 0), 0, Cat::InvalidData, "IPC response frame must not be empty"},
      {"frame above 16 MiB", Answer::frame_of(16'777'217, 0), 0, Cat::InvalidData, "IPC response exceeds 16 MiB"},
      {"closed inside the frame", Answer::frame_of(100, 10), 0, Cat::UnexpectedEof,
       "IPC pipe closed before frame completed"},
      {"closed without an answer", Answer::close(), 1, Cat::UnexpectedEof, "IPC pipe closed before frame completed"},
      {"too slow for 150 ms", Answer::reply(overlays({}), 400ms), 0, Cat::TimedOut, "IPC pipe read timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeAgent agent("checks");
    agent.push(c.answer);
    std::optional<vesk_shell_ext::ipc_client::IpcClientError> error;
    switch (c.request) {
      case 0: if (auto r = AgentPipeClient::query_overlays(agent.name(), one_); !r) error = r.error(); break;
      case 1: if (auto r = AgentPipeClient::get_context_menu(agent.name(), one_); !r) error = r.error(); break;
      default: if (auto r = AgentPipeClient::vfs_control(agent.name(), 1, one_); !r) error = r.error(); break;
    }
    ASSERT_TRUE(error);
    const auto requests = agent.requests();
    ASSERT_EQ(requests.size(), 1u);
    std::string expected = c.message;
    if (auto at = expected.find("{id}"); at != std::string::npos) {
      expected.replace(at, 4, std::to_string(requests[0].request_id));
    }
    EXPECT_EQ(error->category, c.category);
    EXPECT_EQ(error->message, expected);
  }
}

TEST_F(ShellAgent, FrameOfExactlyTheMaximumIsReadAndDecoded) {
  FakeAgent agent("big");
  agent.push(Answer::frame_of(16'777'216, 16'777'216));
  auto r = AgentPipeClient::request(agent.name(), pb::AgentStatusRequest{}, 10, 0);
  ASSERT_FALSE(r);
  // Read whole: what fails is the decoding of the filler, not the length.
  EXPECT_EQ(r.error().category, Cat::InvalidData);
  EXPECT_NE(r.error().message, "IPC response exceeds 16 MiB");
  EXPECT_NE(r.error().message.find("Protobuf"), std::string::npos) << r.error().message;
}

TEST_F(ShellAgent, TransportFailures) {
  {
    // No pipe: at once, and the shell's form gives nothing.
    auto r = AgentPipeClient::get_context_menu(std::string("nobody-here"), one_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().category, Cat::NotConnected);
    EXPECT_FALSE(vesk_shell_ext::ipc_client::try_get_context_menu(std::string("nobody-here"), one_));
    EXPECT_FALSE(vesk_shell_ext::ipc_client::try_query_overlays(std::string("nobody-here"), one_));
  }
  {
    FakeAgent busy("busy", FakeAgent::Mode::Busy);
    auto r = AgentPipeClient::query_overlays(busy.name(), one_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().category, Cat::TimedOut);
    EXPECT_TRUE(r.error().message.starts_with("Timed out waiting for busy pipe: ")) << r.error().message;
  }
  {
    FakeAgent agent("broken");
    oslayer::fault::Guard faults;
    faults.arm(oslayer::fault::Op::PipeWrite, oslayer::fault::Script().fail(109).on_path(agent.name()));
    auto r = AgentPipeClient::query_overlays(agent.name(), one_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().category, Cat::UnexpectedEof);
    EXPECT_TRUE(r.error().message.starts_with("WriteFile: ")) << r.error().message;
  }
  {
    FakeAgent agent("read-fault");
    oslayer::fault::Guard faults;
    faults.arm(oslayer::fault::Op::PipeRead, oslayer::fault::Script().fail(5).on_path(agent.name()));
    auto r = AgentPipeClient::query_overlays(agent.name(), one_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().category, Cat::Other);
    EXPECT_TRUE(r.error().message.starts_with("ReadFile failed: ")) << r.error().message;
  }
}

TEST(ShellPipeIo, ErrorsAndBusyWaits) {
  using vesk_shell_ext::ipc_client::busy_wait_ms;
  using vesk_shell_ext::ipc_client::pipe_io_error;
  for (std::int32_t code : {38, 109, 233}) {
    const auto e = pipe_io_error("ReadFile", code);
    EXPECT_EQ(e.category, Cat::UnexpectedEof);
    EXPECT_TRUE(e.message.starts_with("ReadFile: ")) << e.message;
  }
  const auto other = pipe_io_error("GetOverlappedResult write", 5);
  EXPECT_EQ(other.category, Cat::Other);
  EXPECT_TRUE(other.message.starts_with("GetOverlappedResult write failed: ")) << other.message;

  struct Wait {
    std::chrono::nanoseconds remaining;
    std::uint32_t ms;
  };
  for (const Wait& w : std::vector<Wait>{{3ms, 3}, {400us, 1}, {1ms, 1}, {3900us, 3}, {25ms, 25}, {2s, 25}}) {
    EXPECT_EQ(busy_wait_ms(w.remaining), w.ms) << w.remaining.count();
  }
}

TEST_F(ShellAgent, BreakerRefusesOverlayQueriesForTwoSecondsAfterAFailure) {
  const std::string name = "breaker";
  oslayer::env::ScopedVariables env{default_pipe(name)};
  auto first = AgentPipeClient::query_overlays(std::nullopt, one_);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().category, Cat::NotConnected);

  FakeAgent agent(name);
  for (std::int64_t t : {0, 1, 1999}) {
    now_ms_ = t;
    auto r = AgentPipeClient::query_overlays(std::nullopt, one_);
    ASSERT_FALSE(r) << t;
    EXPECT_EQ(r.error().category, Cat::WouldBlock);
    EXPECT_EQ(r.error().message, "IPC circuit breaker cooldown active");
  }
  EXPECT_TRUE(agent.frames().empty());  // refused without touching the pipe
  // An override is neither refused nor counted.
  agent.push(Answer::reply(overlays({item("/ws/a.png", 1)})));
  EXPECT_TRUE(AgentPipeClient::query_overlays(name, one_));
  EXPECT_FALSE(AgentPipeClient::query_overlays(std::nullopt, one_));

  now_ms_ = 2000;
  agent.push(Answer::reply(overlays({item("/ws/a.png", 1)})));
  EXPECT_TRUE(AgentPipeClient::query_overlays(std::nullopt, one_));
  EXPECT_EQ(agent.frames().size(), 2u);
  // Closed by that exchange: the next query goes out at once.
  agent.push(Answer::reply(overlays({})));
  EXPECT_TRUE(AgentPipeClient::query_overlays(std::nullopt, one_));
}

TEST_F(ShellAgent, ContextMenuStillConnectsAndClosesTheBreaker) {
  const std::string name = "breaker-menu";
  oslayer::env::ScopedVariables env{default_pipe(name)};
  ASSERT_FALSE(AgentPipeClient::query_overlays(std::nullopt, one_));
  FakeAgent agent(name);
  now_ms_ = 500;
  ASSERT_EQ(AgentPipeClient::query_overlays(std::nullopt, one_).error().category, Cat::WouldBlock);
  // The default answer has no payload: the menu fails its check, yet the
  // exchange went through and closed the breaker.
  auto menu = AgentPipeClient::get_context_menu(std::nullopt, one_);
  ASSERT_FALSE(menu);
  EXPECT_EQ(menu.error().message, "Unexpected IPC payload for GetContextMenu");
  agent.push(Answer::reply(overlays({})));
  EXPECT_TRUE(AgentPipeClient::query_overlays(std::nullopt, one_));
}

TEST_F(ShellAgent, OverrideFailuresDoNotOpenTheBreaker) {
  const std::string name = "breaker-override";
  oslayer::env::ScopedVariables env{default_pipe(name)};
  auto missing = AgentPipeClient::query_overlays(std::string("elsewhere"), one_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().category, Cat::NotConnected);
  FakeAgent agent(name);
  agent.push(Answer::reply(overlays({})));
  EXPECT_TRUE(AgentPipeClient::query_overlays(std::nullopt, one_));
}

TEST_F(ShellAgent, ServerIdentityRefusalsAndAcceptances) {
  FakeAgent agent("identity");
  auto pipe = oslayer::pipe::connect_sync(agent.name());
  ASSERT_TRUE(pipe) << pipe.error().text;

  const oslayer::pipe::PeerIdentity other{424242, 4242};
  const vesk_shell_ext::ipc_client::TokenUser own{28, oslayer::sid::for_uid(1000)};
  const vesk_shell_ext::ipc_client::TokenUser short_own{15, oslayer::sid::for_uid(1000)};
  // A table of calls that accept another process of the same user; each case
  // breaks one of them.
  auto base = [&] {
    IdentityCalls c;
    c.server_process_id = [&](const oslayer::pipe::SyncStream&) -> std::expected<oslayer::pipe::PeerIdentity, std::int32_t> {
      return other;
    };
    c.current_process_id = [] { return 1; };
    c.open_process = [](const oslayer::pipe::PeerIdentity&) { return 0; };
    c.open_process_token = [](const oslayer::pipe::PeerIdentity&) { return 0; };
    c.token_user = [](const oslayer::pipe::PeerIdentity&, std::size_t) {
      return IdentityCalls::TokenQuery{0, 0, {28, oslayer::sid::for_uid(1000)}};
    };
    c.current_token_user = [&] { return &own; };
    return c;
  };
  struct Case {
    const char* what;
    std::function<void(IdentityCalls&)> change;
    std::string message;  // empty: accepted
  };
  auto token = [](IdentityCalls::TokenQuery first, std::optional<IdentityCalls::TokenQuery> second = std::nullopt) {
    return [=](IdentityCalls& c) {
      c.token_user = [=](const oslayer::pipe::PeerIdentity&, std::size_t size) {
        return size == 256 || !second ? first : *second;
      };
    };
  };
  const std::vector<Case> cases{
      {"same user", [](IdentityCalls&) {}, ""},
      {"same process, whatever its user", [&](IdentityCalls& c) {
         c.current_process_id = [] { return 424242; };
         c.token_user = [](const oslayer::pipe::PeerIdentity&, std::size_t) { return IdentityCalls::TokenQuery{5, 0, {}}; };
       }, ""},
      {"local system", token({0, 0, {20, oslayer::sid::local_system()}}), ""},
      {"second query at the size asked for", token({122, 300, {}}, IdentityCalls::TokenQuery{0, 0, {28, oslayer::sid::for_uid(1000)}}), ""},
      {"no server pid", [](IdentityCalls& c) {
         c.server_process_id = [](const oslayer::pipe::SyncStream&) -> std::expected<oslayer::pipe::PeerIdentity, std::int32_t> {
           return std::unexpected(5);
         };
       }, "GetNamedPipeServerProcessId failed: Access is denied. (os error 5)"},
      {"process not opened", [](IdentityCalls& c) { c.open_process = [](const oslayer::pipe::PeerIdentity&) { return 5; }; },
       "Failed to inspect IPC pipe server process 424242: Access is denied. (os error 5)"},
      {"token not opened", [](IdentityCalls& c) { c.open_process_token = [](const oslayer::pipe::PeerIdentity&) { return 5; }; },
       "Failed to open IPC pipe server token: Access is denied. (os error 5)"},
      {"size asked for is 0", token({122, 0, {}}), "Failed to query IPC pipe server token user"},
      {"size asked for above 4096", token({122, 4097, {}}), "Failed to query IPC pipe server token user"},
      {"second query fails", token({122, 300, {}}, IdentityCalls::TokenQuery{5, 0, {}}),
       "GetTokenInformation failed for IPC server: Access is denied. (os error 5)"},
      {"short record", token({0, 0, {15, oslayer::sid::for_uid(1000)}}), "IPC pipe server token buffer invalid"},
      {"own record unreadable", [](IdentityCalls& c) { c.current_token_user = [] { return nullptr; }; },
       "Failed to resolve current user SID for pipe verification"},
      {"own record short", [&](IdentityCalls& c) { c.current_token_user = [&] { return &short_own; }; },
       "Current user SID buffer invalid"},
      {"another user", token({0, 0, {28, oslayer::sid::for_uid(1001)}}), "IPC pipe server SID does not match current user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IdentityCalls calls = base();
    c.change(calls);
    const auto r = vesk_shell_ext::ipc_client::verify_pipe_server(*pipe, calls);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << r.error().message;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().category, Cat::PermissionDenied);
      EXPECT_EQ(r.error().message, c.message);
    }
  }
  // The real calls: the agent thread is this process.
  EXPECT_TRUE(vesk_shell_ext::ipc_client::verify_pipe_server(*pipe));
}

TEST_F(ShellAgent, ServerOfAnotherUserIsRefusedBeforeAnyByte) {
  if (!vesk_vfs::testing::ForeignAgent::can_run()) GTEST_SKIP() << "needs root to listen as another user";
  vesk_vfs::testing::ForeignAgent foreign("foreign");
  auto r = AgentPipeClient::query_overlays(foreign.name(), one_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().category, Cat::PermissionDenied);
  EXPECT_EQ(r.error().message, "IPC pipe server SID does not match current user");
  EXPECT_EQ(foreign.received(), 0);
}

TEST_F(ShellAgent, AgentAnswersFromItsPathStatesAndMenu) {
  FakeAgent agent("states");
  agent.set_overlay_state("/ws/a.png", 2);
  agent.set_overlay_state("/ws/c.png", 5);
  auto items = AgentPipeClient::query_overlays(agent.name(), std::vector<std::string>{"/ws/c.png", "/ws/b.png", "/ws/a.png"});
  ASSERT_TRUE(items) << items.error().message;
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].fs_path, "/ws/c.png");
  EXPECT_EQ((*items)[0].state, 5);
  EXPECT_EQ((*items)[1].fs_path, "/ws/a.png");

  agent.set_menu(pb::GetContextMenuResponse{
      .inside_workspace = true,
      .actions = {pb::ContextMenuAction{.action_id = "checkout", .label = "Check out", .enabled = true}}});
  auto menu = vesk_shell_ext::ipc_client::try_get_context_menu(agent.name(), one_);
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->actions.size(), 1u);
  EXPECT_EQ(menu->actions[0].label, "Check out");

  // An agent that does not answer: nothing, once the 500 ms have run out.
  agent.hold();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(vesk_shell_ext::ipc_client::try_get_context_menu(agent.name(), one_));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 490ms);
  agent.release();
}

TEST_F(ShellAgent, VfsControlClearsCachedOverlaysOfItsPaths) {
  namespace ov = vesk_shell_ext::overlay;
  FakeAgent agent("cache");
  oslayer::env::ScopedVariables env{default_pipe(agent.name())};
  const std::vector<std::string> paths{"C:\\Work\\a.png", "C:\\Work\\b.png", "C:\\Work\\c.png"};
  for (const auto& p : paths) agent.set_overlay_state(p, 2);
  auto fill = [&] {
    ov::invalidate_overlay_cache({});
    for (const auto& p : paths) ASSERT_TRUE(ov::overlay_state_cached(std::nullopt, p));
    ASSERT_EQ(ov::process_overlay_cache().size(), 3u);
  };
  auto vfs_ok = [] { return Answer::reply(pb::IpcResponse{.ok = true, .payload = pb::VfsControlResponse{}}); };

  fill();
  agent.push(vfs_ok());
  // Other spellings of two of them.
  const std::vector<std::string> two{"c:/work/A.PNG", "\\\\?\\C:\\Work\\b.png"};
  ASSERT_TRUE(AgentPipeClient::vfs_control(std::nullopt, 3, two));
  EXPECT_EQ(ov::process_overlay_cache().size(), 1u);

  struct Case {
    const char* what;
    std::uint32_t op;
    bool no_paths;
    Answer answer;
    std::size_t left;
  };
  const std::vector<Case> cases{
      {"prune clears all", 5, false, vfs_ok(), 0},
      {"no paths clears all", 1, true, vfs_ok(), 0},
      {"operation 0 clears nothing", 0, false, vfs_ok(), 3},
      {"a failed request clears nothing", 3, false, Answer::close(), 3},
      {"a wrong answer clears nothing", 3, false, Answer::reply(overlays({})), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fill();
    agent.push(c.answer);
    const std::vector<std::string> none;
    (void)AgentPipeClient::vfs_control(std::nullopt, c.op, c.no_paths ? none : two);
    EXPECT_EQ(ov::process_overlay_cache().size(), c.left);
  }
}

}  // namespace agent_requests_test
