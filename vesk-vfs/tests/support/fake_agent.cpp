/*
 * In its default mode, runs a pipe server on one background thread that reads one frame per
 * connection, records it, sends at most one answer and closes. The constructor queues the accept
 * loop, which starts a separate coroutine for each client, so one waiting client does not stop the
 * others. These coroutines and the test's own thread share data through one state object, whose
 * mutex guards all its fields. The answer is chosen only when it is due, so a test can change the
 * script or states while requests are held.
 */
#include "support/fake_agent.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "vesk-vfs/ipc.hpp"

namespace vesk_vfs::testing {

namespace {

// Puts the payload's size in front as four bytes, lowest first: 300 bytes give 2C 01 00 00 and
// then the payload. The result is never empty, even for an empty payload.
std::vector<std::uint8_t> framed(const std::vector<std::uint8_t>& payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace

// The announced and sent sizes are independent, so a test can cut a frame short: frame_of(10, 3)
// gives 0A 00 00 00 and three filler bytes, leaving seven owed when the stream closes.
Answer Answer::frame_of(std::uint32_t len, std::size_t sent) {
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                                  static_cast<std::uint8_t>(len >> 16), static_cast<std::uint8_t>(len >> 24)};
  bytes.resize(4 + sent, 0x5A);
  return raw_bytes(std::move(bytes));
}

struct FakeAgent::State {
  mutable std::mutex mu;
  std::deque<Answer> script;
  std::vector<std::vector<std::uint8_t>> frames;
  std::map<std::string, std::int32_t> overlay_states;
  std::optional<vesk_core::ipc::GetContextMenuResponse> menu;
  bool held = false;
  std::map<std::string, std::size_t> open_overlay_paths;
  std::size_t max_open_per_path = 0;

  // Counts the request's paths as open until the returned list is closed.
  std::vector<std::string> open_overlay_request(const std::optional<vesk_core::ipc::IpcRequest>& request) {
    std::vector<std::string> paths;
    if (!request) return paths;
    const auto* q = std::get_if<vesk_core::ipc::QueryOverlaysRequest>(&request->payload);
    if (q == nullptr) return paths;
    std::lock_guard lock(mu);
    // The maximum is never lowered: two overlapping requests for one path take its count from 0 to
    // 1 to 2, and the maximum stays 2 after both close.
    for (const auto& p : q->paths) max_open_per_path = std::max(max_open_per_path, ++open_overlay_paths[p]);
    return q->paths;
  }
  void close_overlay_request(const std::vector<std::string>& paths) {
    std::lock_guard lock(mu);
    for (const auto& p : paths) --open_overlay_paths[p];
  }

  Answer next(const std::optional<vesk_core::ipc::IpcRequest>& request) {
    using namespace vesk_core::ipc;
    std::lock_guard lock(mu);
    // A scripted answer wins over any state or menu set, whatever the request was, even one that
    // could not be read or decoded.
    if (!script.empty()) {
      Answer a = std::move(script.front());
      script.pop_front();
      return a;
    }
    if (request) {
      // Once any state is set, a query naming only unknown paths gets an empty batch; with none
      // set it falls through to the reply without payload.
      if (const auto* q = std::get_if<QueryOverlaysRequest>(&request->payload); q && !overlay_states.empty()) {
        QueryOverlayBatchResponse batch;
        for (const auto& path : q->paths) {
          if (auto it = overlay_states.find(path); it != overlay_states.end()) {
            batch.items.push_back(PathOverlayInfo{.fs_path = path, .state = it->second});
          }
        }
        return Answer::reply(IpcResponse{.ok = true, .payload = std::move(batch)});
      }
      if (std::holds_alternative<GetContextMenuRequest>(request->payload) && menu) {
        return Answer::reply(IpcResponse{.ok = true, .payload = *menu});
      }
    }
    return Answer::reply(IpcResponse{.ok = true});
  }

  bool is_held() const {
    std::lock_guard lock(mu);
    return held;
  }
};

namespace {

asio::awaitable<void> serve(std::shared_ptr<FakeAgent::State> state, oslayer::pipe::Stream stream) {
  using vesk_core::ipc::IpcRequest;
  auto frame = co_await ipc::read_ipc_frame(stream, 0xFFFF'FFFFu);
  std::uint64_t id = 0;
  std::optional<IpcRequest> request;
  if (frame && *frame) {
    if (auto req = IpcRequest::decode(**frame)) {
      id = req->request_id;
      request = std::move(*req);
    }
    // This lock must end with the block, since open_overlay_request locks the same non-recursive
    // mutex.
    std::lock_guard lock(state->mu);
    state->frames.push_back(framed(**frame));
  }
  const auto open_paths = state->open_overlay_request(request);
  // release() only clears a flag, so it is polled; awaiting the timer frees the single thread to
  // read other connections meanwhile.
  while (state->is_held()) {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(2));
    co_await timer.async_wait(asio::use_awaitable);
  }
  // Taken after the hold, so the script is handed out in the order requests get here, not the
  // order they connected.
  Answer a = state->next(request);
  if (a.delay.count() > 0) {
    asio::steady_timer timer(co_await asio::this_coro::executor, a.delay);
    co_await timer.async_wait(asio::use_awaitable);
  }
  std::vector<std::uint8_t> out;
  switch (a.kind) {
    case Answer::Kind::Reply:
      // With request id 7, a response carrying 0 goes out as 7 and one carrying 9 stays 9.
      if (a.response.request_id == 0) a.response.request_id = id;
      out = framed(vesk_core::pb::encode_to_vector(a.response));
      break;
    case Answer::Kind::Exact: out = framed(vesk_core::pb::encode_to_vector(a.response)); break;
    case Answer::Kind::Raw: out = std::move(a.raw); break;
    case Answer::Kind::Close: break;
  }
  // Empty only for Close, or for Raw without bytes.
  if (!out.empty()) {
    const oslayer::file::Bytes part(out);
    (void)co_await stream.write_all(std::span(&part, 1));
  }
  state->close_overlay_request(open_paths);
  stream.close();
}

asio::awaitable<void> accept_loop(std::shared_ptr<FakeAgent::State> state, oslayer::pipe::Listener& listener) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto s = co_await listener.accept();
    if (!s) co_return;
    asio::co_spawn(ex, serve(state, std::move(*s)), asio::detached);
  }
}

}  // namespace

FakeAgent::FakeAgent(std::string name, Mode mode) : name_(std::move(name)), state_(std::make_shared<State>()) {
  auto l = oslayer::pipe::Listener::create(io_.get_executor(), name_, mode == Mode::Busy ? 0 : 128);
  if (!l) throw std::runtime_error("fake agent cannot listen: " + l.error().text);
  listener_.emplace(std::move(*l));
  if (mode == Mode::Busy) {
    // Fill the queue of pending connections; nobody ever accepts them.
    for (int i = 0; i < 64; ++i) {
      auto s = oslayer::pipe::connect(io_.get_executor(), name_);
      if (!s) break;
      // Kept open so that the queue stays full. No thread starts in this mode, hence the
      // joinable() check in the destructor.
      fillers_.push_back(std::move(*s));
    }
    return;
  }
  asio::co_spawn(io_, accept_loop(state_, *listener_), asio::detached);
  thread_ = std::thread([this] {
    auto guard = asio::make_work_guard(io_);
    io_.run();
  });
}

FakeAgent::~FakeAgent() {
  // Ends run() even while requests are held. The join must come before the listener is reset,
  // because accept_loop uses it by reference.
  io_.stop();
  if (thread_.joinable()) thread_.join();
  fillers_.clear();
  listener_.reset();
}

void FakeAgent::push(Answer answer) {
  std::lock_guard lock(state_->mu);
  state_->script.push_back(std::move(answer));
}

void FakeAgent::set_overlay_state(const std::string& path, std::int32_t state) {
  std::lock_guard lock(state_->mu);
  state_->overlay_states[path] = state;
}

void FakeAgent::set_menu(vesk_core::ipc::GetContextMenuResponse menu) {
  std::lock_guard lock(state_->mu);
  state_->menu = std::move(menu);
}

void FakeAgent::hold() {
  std::lock_guard lock(state_->mu);
  state_->held = true;
}

void FakeAgent::release() {
  std::lock_guard lock(state_->mu);
  state_->held = false;
}

std::vector<std::vector<std::uint8_t>> FakeAgent::frames() const {
  std::lock_guard lock(state_->mu);
  return state_->frames;
}

std::size_t FakeAgent::max_open_overlay_requests_per_path() const {
  std::lock_guard lock(state_->mu);
  return state_->max_open_per_path;
}

std::vector<vesk_core::ipc::IpcRequest> FakeAgent::requests() const {
  std::vector<vesk_core::ipc::IpcRequest> out;
  for (const auto& f : frames()) {
    // Skips the four length bytes that framed() put in front.
    if (auto r = vesk_core::ipc::IpcRequest::decode(std::span(f).subspan(4))) out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace vesk_vfs::testing
