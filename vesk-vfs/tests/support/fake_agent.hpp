#pragma once
// A scripted agent on a local pipe, for tests and benchmarks of the agent
// pipe client and its callers. It runs on a thread of its own; each
// connection takes the next scripted answer; when the script is empty, a
// QueryOverlays is answered from the per-path states set (the paths that have
// one, in the request's order), a GetContextMenu with the menu set, and
// anything else (or with nothing set) by the default: `ok` with the request's
// id and no payload. Every frame it received is recorded, length bytes
// included. While held, requests are read and recorded but not answered.
//
//   vesk_vfs::testing::FakeAgent agent("agent-under-test");
//   agent.push(Answer::reply(IpcResponse{.ok = true, .payload = status}));
//   auto r = run(vesk_vfs::ipc::agent_status(agent.name()));

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>

#include "oslayer/pipe.hpp"
#include "vesk-core/ipc/ipc.hpp"

namespace vesk_vfs::testing {

struct Answer {
  enum class Kind : std::uint8_t {
    Reply,  // the response; request_id 0 in it is replaced by the request's id
    Exact,  // the response exactly as given (for wrong ids and id 0)
    Raw,    // these bytes as they are, then close
    Close,  // read the request, answer nothing, close
  };
  Kind kind = Kind::Reply;
  vesk_core::ipc::IpcResponse response{};
  std::vector<std::uint8_t> raw{};
  std::chrono::milliseconds delay{0};  // waited after reading the request

  static Answer reply(vesk_core::ipc::IpcResponse r, std::chrono::milliseconds delay = {}) {
    return {Kind::Reply, std::move(r), {}, delay};
  }
  static Answer exact(vesk_core::ipc::IpcResponse r) { return {Kind::Exact, std::move(r), {}, {}}; }
  static Answer raw_bytes(std::vector<std::uint8_t> bytes) { return {Kind::Raw, {}, std::move(bytes), {}}; }
  static Answer close() { return {Kind::Close, {}, {}, {}}; }
  // A frame header announcing `len` bytes followed by `sent` bytes of filler.
  static Answer frame_of(std::uint32_t len, std::size_t sent);
};

class FakeAgent {
 public:
  enum class Mode : std::uint8_t {
    Answering,
    Busy,  // listens but never accepts; its queue is full, so clients get busy
  };

  explicit FakeAgent(std::string name, Mode mode = Mode::Answering);
  ~FakeAgent();
  FakeAgent(const FakeAgent&) = delete;
  FakeAgent& operator=(const FakeAgent&) = delete;

  const std::string& name() const { return name_; }
  void push(Answer answer);
  void set_overlay_state(const std::string& path, std::int32_t state);
  void set_menu(vesk_core::ipc::GetContextMenuResponse menu);
  // Requests wait after being read until release().
  void hold();
  void release();
  // Every frame received so far, in arrival order.
  std::vector<std::vector<std::uint8_t>> frames() const;
  // The requests of those frames, decoded (frames that do not decode are left out).
  std::vector<vesk_core::ipc::IpcRequest> requests() const;
  // The most QueryOverlays requests naming one path that were open at one
  // time (read and not yet answered).
  std::size_t max_open_overlay_requests_per_path() const;

 struct State;

 private:
  std::string name_;
  std::shared_ptr<State> state_;
  asio::io_context io_;
  std::optional<oslayer::pipe::Listener> listener_;
  std::vector<oslayer::pipe::Stream> fillers_;
  std::thread thread_;
};

// A server that listens on the pipe as uid 65534 (the test must run as
// root): a forked process binds the socket, drops to that user and listens.
// received() tells how many bytes a client sent it before closing.
class ForeignAgent {
 public:
  explicit ForeignAgent(std::string name);
  ~ForeignAgent();
  ForeignAgent(const ForeignAgent&) = delete;
  ForeignAgent& operator=(const ForeignAgent&) = delete;
  static bool can_run();
  const std::string& name() const { return name_; }
  // Call after the client is done; -1 when the server failed.
  long received();

 private:
  std::string name_;
  struct Child;
  std::unique_ptr<Child> child_;
};

}  // namespace vesk_vfs::testing
