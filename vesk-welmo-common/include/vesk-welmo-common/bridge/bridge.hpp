#pragma once
// The one road between the UI thread and background work. The bridge owns
// the background runtime (4 named workers and a blocking pool), the result
// channel the work reports back on, and the wake handle through which
// finished work makes the main window draw a frame.
//
//   auto bridge = Bridge<Event>::make();                // before the window exists
//   bridge->spawn(load_history(bridge->runtime(), root)); // a Task<Event>, never awaited
//   bridge->set_repaint(window, alive);                   // once the window exists
//   for (Event& e : bridge->drain()) apply(std::move(e)); // every frame, never waits
//
// The UI thread never waits on the bridge: spawning and draining take the
// channel's mutex for a push or a swap only. A task owns copies of its
// inputs and reports through its one event; it never touches the UI's state.
// Dropping the bridge stops the runtime: unfinished tasks are abandoned (their
// frames destroyed, so their RAII guards run) and send nothing; events still
// queued are discarded.
//
// A template over the event type, since the events carry command results of
// the client program above this component.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

#include "vesk-client/runtime/runtime.hpp"
#include "welmo-core/task_pool.hpp"
#include "welmo-platform/records.hpp"

namespace vesk_welmo_common::bridge {

using WakeHandle = welmo_platform::WakeHandle;
using WakeCallback = welmo_core::task_pool::WakeCallback;

// The runtime's shape: the workers that run every task, and a blocking pool
// large enough that a refresh's twelve loads waiting on the client-activity
// lock leave threads for everything else.
inline constexpr std::size_t kBridgeWorkers = 4;
inline constexpr std::size_t kBridgeBlockingThreads = 16;
// What tools show for the workers (at most 15 characters).
inline constexpr std::string_view kBridgeWorkerName = "vesk-ui-bridge";
inline constexpr std::string_view kRuntimeFailureFormat = "Failed to start the async runtime: {}";

// Whether a finished task posts the wake message: a window, and no alive
// flag or a set one. The flag is read once, just before the post.
[[nodiscard]] inline bool should_wake(const WakeHandle& wake) {
  if (!wake.window || *wake.window == 0) return false;
  return !wake.alive || wake.alive->load(std::memory_order_acquire);
}

template <class Event>
class EventSender;

namespace detail {

// The unbounded multi-producer queue. `open` falls when the receiving bridge
// goes; sends after that fail and drop their event.
template <class Event>
struct Channel {
  std::mutex mutex;
  std::deque<Event> queue;
  bool open = true;
};

}  // namespace detail

// A producing end of the result channel; copies share the channel.
template <class Event>
class EventSender {
 public:
  EventSender() = default;

  // False when the receiver is gone: the event is dropped. Never blocks
  // beyond the push itself.
  bool send(Event event) const {
    if (!channel_) return false;
    std::lock_guard lock(channel_->mutex);
    if (!channel_->open) return false;
    channel_->queue.push_back(std::move(event));
    return true;
  }

 private:
  template <class>
  friend class Bridge;
  explicit EventSender(std::shared_ptr<detail::Channel<Event>> channel) : channel_(std::move(channel)) {}
  std::shared_ptr<detail::Channel<Event>> channel_;
};

// The end of every task's send: the event goes on the channel (a failed send
// drops it), then the wake message is posted when `should_wake`, whether or
// not the send succeeded. Detached tasks end each of their sends with it.
template <class Event>
bool send_and_wake(const EventSender<Event>& sender, const WakeHandle& wake, const WakeCallback& post, Event event) {
  const bool sent = sender.send(std::move(event));
  if (post && should_wake(wake)) post(*wake.window);
  return sent;
}

template <class Event>
class Bridge {
 public:
  using Runtime = vesk_client::runtime::Runtime;
  using RuntimeFactory = std::function<std::shared_ptr<Runtime>()>;

  // The runtime (4 named workers, its blocking pool), then the channel. The
  // wake message goes through `post` (the platform's wake_ui unless a test
  // records it). "Failed to start the async runtime: {system error}" when a
  // thread cannot start; nothing else is then created. `factory` builds the
  // runtime (tests make it fail).
  [[nodiscard]] static std::expected<Bridge, std::string> make(WakeCallback post = welmo_platform::wake_callback(),
                                                               RuntimeFactory factory = {}) {
    std::shared_ptr<Runtime> runtime;
    try {
      runtime = factory ? factory()
                        : std::make_shared<Runtime>(kBridgeWorkers, kBridgeBlockingThreads,
                                                    std::string(kBridgeWorkerName));
    } catch (const std::system_error& e) {
      return std::unexpected(fmt::format(fmt::runtime(kRuntimeFailureFormat), e.what()));
    } catch (const std::exception& e) {
      return std::unexpected(fmt::format(fmt::runtime(kRuntimeFailureFormat), e.what()));
    }
    if (!runtime) return std::unexpected(fmt::format(fmt::runtime(kRuntimeFailureFormat), "no runtime"));
    return Bridge(std::move(runtime), std::move(post));
  }

  Bridge(Bridge&&) noexcept = default;
  Bridge& operator=(Bridge&& other) noexcept {
    if (this != &other) {
      close();
      sender_ = std::move(other.sender_);
      receiver_ = std::move(other.receiver_);
      runtime_ = std::move(other.runtime_);
      wake_ = std::move(other.wake_);
      post_ = std::move(other.post_);
    }
    return *this;
  }
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;
  ~Bridge() { close(); }

  // Starts `work` (a lazy Task<Event> that owns copies of its inputs) on the
  // runtime with a clone of the sender and a copy of the current wake
  // handle; when it yields its event, the event is sent and the window woken.
  // Nobody awaits, joins or cancels the task.
  void spawn(vesk_client::runtime::Task<Event> work) {
    asio::co_spawn(runtime_->executor(), run_to_event(std::move(work), sender_, wake_, post_), asio::detached);
  }

  // Starts `work` with no wrapper: it sends its own events through a sender
  // and wake handle its starter took with event_sender and wake_handle.
  void spawn_detached(vesk_client::runtime::Task<void> work) {
    asio::co_spawn(runtime_->executor(), std::move(work), asio::detached);
  }

  // Every event waiting, in arrival order; empty when none. Never waits for
  // an event.
  [[nodiscard]] std::vector<Event> drain() {
    std::deque<Event> taken;
    {
      std::lock_guard lock(receiver_->mutex);
      taken.swap(receiver_->queue);
    }
    std::vector<Event> out;
    out.reserve(taken.size());
    for (Event& e : taken) out.push_back(std::move(e));
    return out;
  }

  // Replaces the stored wake handle (window 0: none); the old one's flag
  // reference is released. Tasks spawned earlier keep the copy they took.
  void set_repaint(std::uintptr_t window, welmo_platform::WindowAlive alive) {
    WakeHandle next;
    if (window != 0) next.window = window;
    next.alive = std::move(alive);
    wake_ = std::move(next);
  }

  [[nodiscard]] EventSender<Event> event_sender() const { return sender_; }
  [[nodiscard]] WakeHandle wake_handle() const { return wake_; }
  // The wake message's post, for detached tasks' send_and_wake.
  [[nodiscard]] const WakeCallback& wake_callback() const { return post_; }

  // The runtime the operations run on; the bridge holds the only reference
  // and it lives as long as the bridge.
  [[nodiscard]] Runtime& runtime() const { return *runtime_; }

 private:
  Bridge(std::shared_ptr<Runtime> runtime, WakeCallback post)
      : sender_(std::make_shared<detail::Channel<Event>>()),
        receiver_(sender_.channel_),
        runtime_(std::move(runtime)),
        post_(std::move(post)) {}

  // A coroutine of its own (not a lambda) so that its inputs live in its
  // frame: g++ 12 mishandles lambda captures across co_await.
  static vesk_client::runtime::Task<void> run_to_event(vesk_client::runtime::Task<Event> work,
                                                       EventSender<Event> sender, WakeHandle wake, WakeCallback post) {
    Event event = co_await std::move(work);
    send_and_wake(sender, wake, post, std::move(event));
  }

  // The receiver goes first, so that tasks finishing during the runtime's
  // stop drop their events; then the runtime stops and abandons the rest.
  void close() noexcept {
    if (receiver_) {
      std::deque<Event> discarded;
      {
        std::lock_guard lock(receiver_->mutex);
        receiver_->open = false;
        discarded.swap(receiver_->queue);
      }
      receiver_.reset();
    }
    runtime_.reset();
  }

  EventSender<Event> sender_;
  std::shared_ptr<detail::Channel<Event>> receiver_;
  std::shared_ptr<Runtime> runtime_;
  WakeHandle wake_;
  WakeCallback post_;
};

}  // namespace vesk_welmo_common::bridge
