// The agent pipe client against the scripted agent.

#include "vesk-vfs/ipc.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "oslayer/env.hpp"
#include "support/fake_agent.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
namespace ipc = vesk_vfs::ipc;
namespace pb = vesk_core::ipc;
using vesk_core::CoreErrorKind;
using vesk_vfs::testing::Answer;
using vesk_vfs::testing::FakeAgent;

template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto fut = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return fut.get();
}

// The pipe client's view of one process: the id sequence starts at 1.
VESK_TEST_HELPER(ten_requests) {
  oslayer::pipe::set_socket_dir(std::filesystem::path(args.at(0)));
  const std::string name = args.at(1);
  bool ok = run(ipc::agent_status(name)).has_value();
  for (int i = 0; i < 9; ++i) {
    switch (i % 3) {
      case 0: ok &= run(ipc::notify_paths_changed(name, "/ws", {"a.txt"})).has_value(); break;
      case 1: ok &= !run(ipc::query_dirty_paths(name, "/ws")).has_value(); break;  // no payload scripted
      default: ok &= !run(ipc::vfs_control(name, pb::VfsOp::Pin, {"/ws/a"})).has_value(); break;
    }
  }
  return ok ? 0 : 1;
}

class AgentPipe : public ::testing::Test {
 protected:
  void SetUp() override { oslayer::pipe::set_socket_dir(dir_.path()); }
  void TearDown() override { oslayer::pipe::set_socket_dir(std::nullopt); }
  vesk_testing::TempDir dir_{"va"};
};

TEST_F(AgentPipe, IdsStartAtOneAndTheFirstStatusRequestHasItsWireForm) {
  FakeAgent agent("ids");
  agent.push(Answer::reply({.ok = true, .payload = pb::AgentStatusResponse{.pid = 7}}));
  auto child = vesk_testing::ChildProcess::spawn_self("ten_requests", {dir_.path().string(), agent.name()});
  EXPECT_EQ(child.wait(), 0);
  const auto frames = agent.frames();
  ASSERT_EQ(frames.size(), 10u);
  const std::vector<std::uint8_t> first{0x0F, 0x00, 0x00, 0x00, 0x08, 0x01, 0x2A, 0x00, 0xA0, 0x01,
                                        0x02, 0xAA, 0x01, 0x05, 0x31, 0x2E, 0x30, 0x2E, 0x30};
  EXPECT_EQ(frames[0], first);
  const auto requests = agent.requests();
  ASSERT_EQ(requests.size(), 10u);
  for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].request_id, i + 1);
}

}  // namespace
