#pragma once
// The framework's background task pool: short blocking jobs (asset reads and
// decodes) run on up to four worker threads named "welmo-task-N", started on
// demand. Three FIFO queues by class; workers take the oldest job of the
// highest non-empty class. A finished job leaves its outcome in a shared
// list and wakes the UI thread through the pool's wake callback (the
// platform layer supplies it; it posts the wake message to the window) unless
// the job's window is gone. The UI thread polls once per frame and the owner
// of a handle collects the typed outcome exactly once.
//
// Every member except the worker loop runs on the UI thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace welmo_core::task_pool {

enum class TaskClass : std::uint8_t { High = 0, Normal = 1, Low = 2 };

using CancelToken = std::shared_ptr<std::atomic<bool>>;

struct TaskHandle {
  CancelToken token;
  std::uint64_t id = 0;
  void cancel() const { token->store(true, std::memory_order_release); }
  [[nodiscard]] bool cancelled() const { return token->load(std::memory_order_acquire); }
};

// Where a finished job sends its wake: a window (opaque to the pool) and the
// window's alive flag. No window, or a cleared flag, means no wake.
struct WakeHandle {
  std::optional<std::uintptr_t> window;
  std::shared_ptr<const std::atomic<bool>> alive;
};

// Posts the wake message to a window; called on a worker thread.
using WakeCallback = std::function<void(std::uintptr_t window)>;

inline constexpr std::size_t kHighNormalLimit = 256;
inline constexpr std::size_t kLowLimit = 224;
inline constexpr std::size_t kMaxOutcomes = 512;

inline constexpr const char* kQueueFullFormat = "task queue full ({} pending)";
inline constexpr const char* kNoWorkerText = "failed to spawn background worker thread";
inline constexpr const char* kTypeMismatchText = "task result type mismatch";
inline constexpr const char* kPanickedText = "background task panicked";

namespace detail {
template <class T>
inline constexpr char kTypeTag = 0;

struct BoxBase {
  virtual ~BoxBase() = default;
  [[nodiscard]] virtual const void* type() const noexcept = 0;
};
template <class T>
struct Box final : BoxBase {
  explicit Box(T v) : value(std::move(v)) {}
  [[nodiscard]] const void* type() const noexcept override { return &kTypeTag<T>; }
  T value;
};
}  // namespace detail

// What a finished job leaves: a boxed value, Cancelled, or Failed (text).
struct TaskOutcome {
  enum class Kind : std::uint8_t { Value, Cancelled, Failed };
  Kind kind = Kind::Cancelled;
  std::unique_ptr<detail::BoxBase> value;
  std::string error;
};

template <class T>
struct TaskPoll {
  enum class Kind : std::uint8_t { Pending, Ready, Cancelled, Failed };
  Kind kind = Kind::Pending;
  std::optional<T> value;
  std::string error;

  [[nodiscard]] bool pending() const { return kind == Kind::Pending; }
  [[nodiscard]] bool ready() const { return kind == Kind::Ready; }
};

using JobBody = std::move_only_function<std::unique_ptr<detail::BoxBase>(const std::atomic<bool>& cancelled)>;

class TaskPool {
 public:
  // `processors` overrides the detected processor count (tests).
  explicit TaskPool(WakeCallback wake = {}, std::optional<unsigned> processors = std::nullopt);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // The body runs once on a worker (with or without the job's cancel flag as
  // its argument); its value is collected with take_result<R>.
  template <class F>
  TaskHandle spawn(TaskClass cls, F&& body, WakeHandle wake = {}) {
    JobBody erased = [f = std::forward<F>(body)](
                         const std::atomic<bool>& cancelled) mutable -> std::unique_ptr<detail::BoxBase> {
      if constexpr (std::is_invocable_v<F&, const std::atomic<bool>&>) {
        using R = std::remove_cvref_t<std::invoke_result_t<F&, const std::atomic<bool>&>>;
        return std::make_unique<detail::Box<R>>(f(cancelled));
      } else {
        using R = std::remove_cvref_t<std::invoke_result_t<F&>>;
        return std::make_unique<detail::Box<R>>(f());
      }
    };
    return spawn_erased(cls, std::move(erased), std::move(wake));
  }

  // Moves outcomes finished since the last poll into the ready table.
  void poll();

  template <class T>
  TaskPoll<T> take_result(const TaskHandle& handle) {
    poll();
    TaskPoll<T> out;
    auto it = ready_.find(handle.id);
    if (it == ready_.end()) {
      out.kind = handle.cancelled() ? TaskPoll<T>::Kind::Cancelled : TaskPoll<T>::Kind::Pending;
      return out;
    }
    TaskOutcome outcome = std::move(it->second);
    ready_.erase(it);
    in_flight_.erase(handle.id);
    switch (outcome.kind) {
      case TaskOutcome::Kind::Value:
        if (outcome.value && outcome.value->type() == &detail::kTypeTag<T>) {
          out.kind = TaskPoll<T>::Kind::Ready;
          out.value.emplace(std::move(static_cast<detail::Box<T>&>(*outcome.value).value));
        } else {
          out.kind = TaskPoll<T>::Kind::Failed;
          out.error = kTypeMismatchText;
        }
        break;
      case TaskOutcome::Kind::Failed:
        out.kind = TaskPoll<T>::Kind::Failed;
        out.error = std::move(outcome.error);
        break;
      case TaskOutcome::Kind::Cancelled:
        out.kind = TaskPoll<T>::Kind::Cancelled;
        break;
    }
    return out;
  }

  // Stores an outcome for an id directly, as poll does for finished jobs.
  void complete(std::uint64_t id, TaskOutcome outcome);

  // Cancels every in-flight and queued job and joins the workers.
  void stop();

  [[nodiscard]] std::size_t in_flight() const { return in_flight_.size(); }
  [[nodiscard]] std::size_t queued() const;
  [[nodiscard]] std::size_t workers() const { return workers_.size(); }
  [[nodiscard]] unsigned max_workers() const { return max_workers_; }

  // min(processors, 4), or 2 when the count is unknown (0).
  [[nodiscard]] static unsigned max_workers_for(unsigned processors);

  // Finished outcomes thrown away untaken because more than kMaxOutcomes
  // waited (saturating): a sign that some caller never collects.
  [[nodiscard]] std::uint64_t dropped_outcomes() const;

 private:
  struct Job {
    CancelToken token;
    JobBody body;
    std::uint64_t id = 0;
    WakeHandle wake;
  };
  struct Shared {
    std::mutex queue_lock;
    std::deque<Job> queues[3];
    bool shutdown = false;
    std::condition_variable work_signal;
    std::mutex results_lock;
    std::deque<std::pair<TaskOutcome, std::uint64_t>> results;
    std::uint64_t dropped = 0;  // under results_lock, saturating
    std::atomic<bool> results_ready{false};
    WakeCallback wake;
    std::size_t queued_locked() const { return queues[0].size() + queues[1].size() + queues[2].size(); }
  };

  TaskHandle spawn_erased(TaskClass cls, JobBody body, WakeHandle wake);
  void grow(std::size_t queued_now);
  void store_outcome(std::uint64_t id, TaskOutcome outcome);
  static void worker_main(std::shared_ptr<Shared> shared, std::size_t index);

  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> workers_;
  unsigned max_workers_;
  std::atomic<std::uint64_t> next_id_{1};
  std::unordered_map<std::uint64_t, CancelToken> in_flight_;
  std::unordered_map<std::uint64_t, TaskOutcome> ready_;
  std::deque<std::uint64_t> ready_order_;
  std::uint64_t dropped_ = 0;
};

// Submission with the payload moved into the job: body(payload, cancelled)
// runs on a worker and may check the flag between steps. Class values other
// than 1 and 2 are High.
template <class P, class F>
TaskHandle spawn_background_task(TaskPool& pool, WakeHandle wake, std::uint8_t cls, P payload, F body) {
  const TaskClass c = cls == 1 ? TaskClass::Normal : cls == 2 ? TaskClass::Low : TaskClass::High;
  return pool.spawn(
      c,
      [p = std::move(payload), f = std::move(body)](const std::atomic<bool>& cancelled) mutable {
        return f(std::move(p), cancelled);
      },
      std::move(wake));
}

}  // namespace welmo_core::task_pool
