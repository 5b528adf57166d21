// The agent pipe client against the scripted agent.

#include "vesk-vfs/ipc.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "oslayer/env.hpp"
#include "oslayer/sid.hpp"
#include "support/fake_agent.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
namespace ipc = vesk_vfs::ipc;
namespace pb = vesk_core::ipc;
using vesk_core::error::CoreErrorKind;
using vesk_core::CoreResult;
using vesk_vfs::testing::Answer;
using vesk_vfs::testing::FakeAgent;

// Drives one coroutine to its end on a context of its own: io.run() returns once no work is left,
// so get() does not block, and it rethrows whatever the coroutine threw.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto fut = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return fut.get();
}

// The pipe client's view of one process: the id sequence starts at 1.
VESK_TEST_HELPER(ten_requests) {
  // This runs in a child process, which does not share the parent's setting, so the directory must
  // be set again before the first connection.
  oslayer::pipe::set_socket_dir(std::filesystem::path(args.at(0)));
  const std::string name = args.at(1);
  // The later results are joined with &=, which does not short-circuit: all ten requests are sent
  // even after one has gone wrong, and the parent can count them.
  bool ok = run(ipc::agent_status(name)).has_value();
  // Nine rounds give three of each kind. A bare ok satisfies notify, while the other two need a
  // payload and are expected to fail.
  for (int i = 0; i < 9; ++i) {
    switch (i % 3) {
      case 0: ok &= run(ipc::notify_paths_changed(name, "/ws", {"a.txt"})).has_value(); break;
      case 1: ok &= !run(ipc::query_dirty_paths(name, "/ws")).has_value(); break;  // no payload scripted
      default: ok &= !run(ipc::vfs_control(name, pb::VfsOp::Pin, {"/ws/a"})).has_value(); break;
    }
  }
  return ok ? 0 : 1;
}

// Gives each test its own socket directory. TearDown runs before the members are destroyed, so the
// setting is gone before the directory object is.
class AgentPipe : public ::testing::Test {
 protected:
  void SetUp() override { oslayer::pipe::set_socket_dir(dir_.path()); }
  void TearDown() override { oslayer::pipe::set_socket_dir(std::nullopt); }
  vesk_testing::TempDir dir_{"va"};
};

TEST_F(AgentPipe, IdsStartAtOneAndTheFirstStatusRequestHasItsWireForm) {
  FakeAgent agent("ids");
  agent.push(Answer::reply({.ok = true, .payload = pb::AgentStatusResponse{.pid = 7}}));
  // The id counter is process-wide and other tests here may already have advanced it; only a new
  // process is sure to start at 1.
  auto child = vesk_testing::ChildProcess::spawn_self("ten_requests", {dir_.path().string(), agent.name()});
  EXPECT_EQ(child.wait(), 0);
  const auto frames = agent.frames();
  ASSERT_EQ(frames.size(), 10u);
  // The complete frame is compared, length prefix included, so a change in the encoding or in the
  // client's versions shows up here.
  const std::vector<std::uint8_t> first{0x0F, 0x00, 0x00, 0x00, 0x08, 0x01, 0x2A, 0x00, 0xA0, 0x01,
                                        0x02, 0xAA, 0x01, 0x05, 0x31, 0x2E, 0x30, 0x2E, 0x30};
  EXPECT_EQ(frames[0], first);
  const auto requests = agent.requests();
  ASSERT_EQ(requests.size(), 10u);
  for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].request_id, i + 1);
}

TEST(AgentPipeName, EnvironmentOverridesThenIdentifierThenUserName) {
  {
    // The blank first variable counts as unset and lets the second one through, which is trimmed.
    oslayer::env::ScopedVariables env({{"VESK_AGENT_IPC", "  \t "}, {"VESK_VFS_IPC_PIPE", "  second \n"}});
    EXPECT_EQ(ipc::agent_pipe_name(), "second");
  }
  {
    // With both set the first wins, and its value is used without an added prefix.
    oslayer::env::ScopedVariables env({{"VESK_AGENT_IPC", "  \\\\.\\pipe\\mine  "}, {"VESK_VFS_IPC_PIPE", "x"}});
    EXPECT_EQ(ipc::agent_pipe_name(), "\\\\.\\pipe\\mine");
  }
  {
    // USERNAME is present but must lose to the user identifier. The expected value dereferences
    // that identifier, so this block needs a system that can supply it.
    oslayer::env::ScopedVariables env(oslayer::env::VariableMap{{"USERNAME", "ignored"}});
    EXPECT_EQ(ipc::agent_pipe_name(),
              "\\\\.\\pipe\\vesk-agent-" + *oslayer::sid::to_string(oslayer::sid::current_user()));
  }
  // The space and both bytes of the accented letter drop out, while the hyphen, underscore and dot
  // stay.
  EXPECT_EQ(ipc::pipe_name_for_user("Jo \xC3\xA9l-42_a.b"), "\\\\.\\pipe\\vesk-agent-Jol-42_a.b");
  EXPECT_EQ(ipc::pipe_name_for_user("\xC3\xA9\xC3\xA8"), "\\\\.\\pipe\\vesk-agent-default");
  EXPECT_EQ(ipc::pipe_name_for_user(std::nullopt), "\\\\.\\pipe\\vesk-agent-default");
}

// Uses the default limits, so this test takes at least two seconds.
TEST_F(AgentPipe, BusyPipeIsRetriedWithBackOffUntilTheWaitEnds) {
  FakeAgent agent("busy", FakeAgent::Mode::Busy);
  std::vector<std::chrono::milliseconds> waits;
  ipc::IpcSettings settings;
  settings.on_busy_wait = [&](std::chrono::milliseconds w) { waits.push_back(w); };
  const auto start = std::chrono::steady_clock::now();
  auto r = run(ipc::agent_status(agent.name(), settings));
  ASSERT_FALSE(r);
  // Only a lower bound is checked, since timers may fire late but the client must not give up
  // early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(r.error().kind(), CoreErrorKind::Network);
  EXPECT_EQ(r.error().message(), "Timed out connecting to busy vesk agent pipe 'busy'");
  // The first six waits add up to 56 ms of the 2000, which leaves ample room for more at the cap
  // even on a slow machine.
  ASSERT_GT(waits.size(), 6u);
  const std::vector<std::chrono::milliseconds> start_of{1ms, 2ms, 4ms, 8ms, 16ms, 25ms};
  EXPECT_EQ(std::vector(waits.begin(), waits.begin() + 6), start_of);
  // The last wait is left out because it is cut to the time remaining and may be shorter than 25
  // ms.
  for (std::size_t i = 6; i + 1 < waits.size(); ++i) EXPECT_EQ(waits[i], 25ms);
}

TEST_F(AgentPipe, MissingPipeFailsAtOnce) {
  auto r = run(ipc::agent_status("nobody-listens"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreErrorKind::Network);
  // Only the start is compared; the rest of the message is the text of the connection error.
  EXPECT_TRUE(r.error().message().starts_with("Failed connecting to vesk agent pipe 'nobody-listens': "))
      << r.error().message();
}

// Every broken or unexpected answer, and the answers that must pass.
TEST_F(AgentPipe, AnswersAreFramedCheckedAndMatched) {
  // The operation matters to the outcome: it sets which payload kind is accepted and which time
  // limit applies.
  enum class Op { Status, Notify, Dirty, Control };
  struct Case {
    std::string what;
    Answer answer;
    Op op;
    std::optional<CoreErrorKind> kind;  // nullopt: succeeds
    std::string message;                // prefix of the error text
  };
  // The limits are chosen around the delays in the table: 300 ms exceeds the 250 ms for status,
  // while 2000 ms fits within the 3000 ms for control and would fail under the shorter limit.
  ipc::IpcSettings fast;  // the product's limits scaled down
  fast.other_timeout = 250ms;
  fast.vfs_control_timeout = 3000ms;
  // Rows made with exact carry their own id, while those made with reply are expected to match the
  // request's. The order counts, because the check of requests[8] at the end relies on the "wrong
  // id" row being the ninth.
  const std::vector<Case> cases{
      {"close without answer", Answer::close(), Op::Status, CoreErrorKind::Network, "Agent closed IPC pipe"},
      {"two length bytes", Answer::raw_bytes({0x0A, 0x00}), Op::Status, CoreErrorKind::Io, ""},
      {"short payload", Answer::frame_of(10, 4), Op::Status, CoreErrorKind::Io,
       "Truncated IPC frame payload: expected 10 bytes, got 4"},
      {"length 0", Answer::frame_of(0, 0), Op::Status, CoreErrorKind::InvalidArgument,
       "Empty IPC frame (len == 0) rejected"},
      {"length above the maximum", Answer::frame_of(16'777'217, 0), Op::Status, CoreErrorKind::InvalidArgument,
       "IPC frame length 16777217 exceeds maximum 16777216 bytes"},
      {"undecodable", Answer::raw_bytes({0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF}), Op::Status,
       CoreErrorKind::Serialization, "failed to decode Protobuf message"},
      {"id 0 with error", Answer::exact({.request_id = 0, .ok = false, .error = "bad request"}), Op::Status,
       CoreErrorKind::Vfs, "bad request"},
      {"id 0 without error", Answer::exact({.request_id = 0, .ok = false, .protocol_version = 2}), Op::Status, CoreErrorKind::Network,
       "IPC response request_id mismatch: expected "},
      {"wrong id", Answer::exact({.request_id = 999'999, .ok = true}), Op::Notify, CoreErrorKind::Network,
       "IPC response request_id mismatch: expected "},
      {"agent refuses", Answer::reply({.ok = false, .error = "not mounted"}), Op::Control, CoreErrorKind::Vfs,
       "not mounted"},
      {"ok without payload: notify", Answer::reply({.ok = true}), Op::Notify, std::nullopt, ""},
      {"ok without payload: dirty", Answer::reply({.ok = true}), Op::Dirty, CoreErrorKind::Network,
       "Unexpected IPC response"},
      {"wrong payload kind", Answer::reply({.ok = true, .payload = pb::VfsControlResponse{}}), Op::Status,
       CoreErrorKind::Network, "Unexpected IPC response"},
      {"dirty paths", Answer::reply({.ok = true, .payload = pb::QueryDirtyPathsResponse{.tracked = true}}), Op::Dirty,
       std::nullopt, ""},
      {"slow status", Answer::reply({.ok = true, .payload = pb::AgentStatusResponse{}}, 300ms), Op::Status,
       CoreErrorKind::Network, "Timed out reading IPC response from 'answers'"},
      {"slow control within its longer limit",
       Answer::reply({.ok = true, .payload = pb::VfsControlResponse{.files_affected = 3}}, 2000ms), Op::Control,
       std::nullopt, ""},
  };
  FakeAgent agent("answers");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    agent.push(c.answer);
    // The typed results are reduced to success or error so that one set of checks serves all
    // operations; their contents are checked inside the switch.
    CoreResult<void> r{};
    switch (c.op) {
      case Op::Status: {
        auto s = run(ipc::agent_status(agent.name(), fast));
        if (!s) r = std::unexpected(s.error());
        break;
      }
      case Op::Notify: r = run(ipc::notify_paths_changed(agent.name(), "/ws", {"a/b.txt"}, fast)); break;
      case Op::Dirty: {
        auto d = run(ipc::query_dirty_paths(agent.name(), "/ws", fast));
        if (!d) r = std::unexpected(d.error());
        else EXPECT_TRUE(d->tracked);
        break;
      }
      case Op::Control: {
        auto v = run(ipc::vfs_control(agent.name(), pb::VfsOp::Hydrate, {"/ws/x"}, fast));
        if (!v) r = std::unexpected(v.error());
        else EXPECT_EQ(v->files_affected, 3u);
        break;
      }
    }
    if (!c.kind) {
      EXPECT_TRUE(r.has_value()) << r.error().to_string();
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), *c.kind) << r.error().to_string();
    // I/O errors are compared by the text of their inner error, the others by their message.
    const std::string text = r.error().io() ? r.error().io()->text : std::string(r.error().message());
    EXPECT_TRUE(text.starts_with(c.message)) << text;
    if (r.error().io()) {
      // The two I/O rows are both answers cut short, one within the length and one within the
      // payload. This also pins down the first, whose expected text is empty and would match
      // anything.
      EXPECT_EQ(r.error().io()->kind, oslayer::IoErrorKind::UnexpectedEof);
    }
  }
  const auto requests = agent.requests();
  // One request for each row also shows that the client does not resend after a broken answer.
  ASSERT_EQ(requests.size(), cases.size());
  for (const auto& q : requests) {
    EXPECT_EQ(q.client_version, "1.0.0");
    EXPECT_EQ(q.protocol_version, 2u);
  }
  EXPECT_EQ(std::get<pb::NotifyPathsChangedRequest>(requests[8].payload).rel_paths,
            std::vector<std::string>{"a/b.txt"});
}

TEST_F(AgentPipe, MismatchNamesTheIdSent) {
  FakeAgent agent("mismatch");
  agent.push(Answer::exact({.request_id = 0, .ok = false, .protocol_version = 2}));
  auto request = ipc::make_ipc_request(pb::AgentStatusRequest{});
  // Kept before the request is moved away. Building the request here is what makes the id known;
  // the table above can only compare the start of this message.
  const auto id = request.request_id;
  auto r = run(ipc::agent_request(agent.name(), std::move(request)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), fmt::format("IPC response request_id mismatch: expected {}, got 0", id));
}

// Together with the row for 16777217 this fixes the limit as inclusive. The frame functions are
// called directly, so the payload need not decode as a response.
TEST_F(AgentPipe, FrameOfExactlyTheMaximumIsRead) {
  FakeAgent agent("big");
  agent.push(Answer::frame_of(16'777'216, 16'777'216));
  // The coroutine reaches its captures through the lambda object, a temporary that lives until the
  // end of this full expression. Since run() finishes within it, the captures stay valid; storing
  // the task and running it later would leave them dangling.
  auto frame = run([&]() -> asio::awaitable<CoreResult<std::optional<std::vector<std::uint8_t>>>> {
    auto s = oslayer::pipe::connect(co_await asio::this_coro::executor, agent.name());
    if (!s) co_return std::unexpected(vesk_core::error::CoreError::from_io(s.error()));
    // Stands in for a request: one byte is the smallest payload the writer accepts.
    const std::vector<std::uint8_t> one{1};
    if (auto w = co_await ipc::write_ipc_frame(*s, one); !w) co_return std::unexpected(w.error());
    co_return co_await ipc::read_ipc_frame(*s, ipc::kMaxFrameLen);
  }());
  ASSERT_TRUE(frame) << frame.error().to_string();
  ASSERT_TRUE(frame->has_value());
  EXPECT_EQ((*frame)->size(), 16'777'216u);
}

TEST_F(AgentPipe, EmptyFrameIsNotWritten) {
  FakeAgent agent("empty");
  auto r = run([&]() -> asio::awaitable<CoreResult<void>> {
    auto s = oslayer::pipe::connect(co_await asio::this_coro::executor, agent.name());
    if (!s) co_return std::unexpected(vesk_core::error::CoreError::from_io(s.error()));
    // The braces make an empty span, which is refused before the pipe is used.
    co_return co_await ipc::write_ipc_frame(*s, {});
  }());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Cannot write empty IPC frame");
}

TEST_F(AgentPipe, ServerOfAnotherUserIsRefusedBeforeAnyByte) {
  if (!vesk_vfs::testing::ForeignAgent::can_run()) GTEST_SKIP() << "needs root to listen as another user";
  vesk_vfs::testing::ForeignAgent foreign("foreign");
  auto r = run(ipc::agent_status(foreign.name()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreErrorKind::Network);
  EXPECT_EQ(r.error().message(), "IPC pipe server SID does not match current user");
  // The message alone would not prove the order of steps; a count of zero shows that the identity
  // check came before the write.
  EXPECT_EQ(foreign.received(), 0);
}

}  // namespace
