#include "welmo-core/task_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

namespace welmo_core::task_pool {
namespace {

TaskOutcome failed(std::string text) {
  TaskOutcome o;
  o.kind = TaskOutcome::Kind::Failed;
  o.error = std::move(text);
  return o;
}

TaskOutcome cancelled() { return TaskOutcome{}; }

// Runs a body, turning anything it throws into a failure text.
TaskOutcome run_body(JobBody& body, const std::atomic<bool>& token) {
  try {
    TaskOutcome o;
    o.value = body(token);
    o.kind = TaskOutcome::Kind::Value;
    return o;
  } catch (const std::exception& e) {
    return failed(e.what());
  } catch (const std::string& s) {
    return failed(s);
  } catch (const char* s) {
    return failed(s != nullptr ? s : kPanickedText);
  } catch (...) {
    return failed(kPanickedText);
  }
}

}  // namespace

unsigned TaskPool::max_workers_for(unsigned processors) { return processors == 0 ? 2 : std::min(processors, 4u); }

TaskPool::TaskPool(WakeCallback wake, std::optional<unsigned> processors)
    : shared_(std::make_shared<Shared>()),
      max_workers_(max_workers_for(processors.value_or(std::thread::hardware_concurrency()))) {
  shared_->wake = std::move(wake);
}

TaskPool::~TaskPool() { stop(); }

std::size_t TaskPool::queued() const {
  std::lock_guard lock(shared_->queue_lock);
  return shared_->queued_locked();
}

TaskHandle TaskPool::spawn_erased(TaskClass cls, JobBody body, WakeHandle wake) {
  TaskHandle handle{std::make_shared<std::atomic<bool>>(false), next_id_.fetch_add(1, std::memory_order_relaxed)};
  const std::size_t q = cls == TaskClass::Normal ? 1 : cls == TaskClass::Low ? 2 : 0;
  std::size_t queued_now = 0;
  {
    std::unique_lock lock(shared_->queue_lock);
    if (shared_->shutdown) {
      lock.unlock();
      handle.cancel();
      complete(handle.id, cancelled());
      return handle;
    }
    const std::size_t limit = q == 2 ? kLowLimit : kHighNormalLimit;
    if (shared_->queued_locked() >= limit) {
      lock.unlock();
      complete(handle.id, failed(fmt::format(fmt::runtime(kQueueFullFormat), kHighNormalLimit)));
      return handle;
    }
    shared_->queues[q].push_back(Job{handle.token, std::move(body), handle.id, std::move(wake)});
    queued_now = shared_->queued_locked();
  }
  grow(queued_now);
  if (!workers_.empty()) {
    shared_->work_signal.notify_one();
    in_flight_[handle.id] = handle.token;
  } else {
    // The job stays queued: a later spawn that starts a worker runs it and
    // its outcome replaces this one.
    complete(handle.id, failed(kNoWorkerText));
  }
  return handle;
}

void TaskPool::grow(std::size_t queued_now) {
  const std::size_t w = workers_.size();
  std::size_t target = w;
  if (w == 0) {
    target = 1;
  } else if (w < max_workers_ && queued_now > w) {
    target = w + 1;
  }
  while (workers_.size() < target) {
    try {
      workers_.emplace_back(&TaskPool::worker_main, shared_, workers_.size());
    } catch (const std::system_error&) {
      return;  // the system refused a thread: stop growing quietly
    }
  }
}

void TaskPool::worker_main(std::shared_ptr<Shared> shared, std::size_t index) {
  const std::string name = fmt::format("welmo-task-{}", index);
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  for (;;) {
    Job job;
    {
      std::unique_lock lock(shared->queue_lock);
      shared->work_signal.wait(lock, [&] { return shared->shutdown || shared->queued_locked() > 0; });
      if (shared->shutdown) return;
      for (auto& q : shared->queues) {
        if (!q.empty()) {
          job = std::move(q.front());
          q.pop_front();
          break;
        }
      }
    }
    TaskOutcome outcome;
    if (job.token->load(std::memory_order_acquire)) {
      outcome = cancelled();
    } else {
      outcome = run_body(job.body, *job.token);
      if (outcome.kind == TaskOutcome::Kind::Value && job.token->load(std::memory_order_acquire))
        outcome = cancelled();
    }
    job.body = nullptr;  // whatever the body owns goes before the wake
    {
      std::lock_guard lock(shared->results_lock);
      while (shared->results.size() >= kMaxOutcomes) {
        shared->results.pop_front();
        if (shared->dropped != UINT64_MAX) ++shared->dropped;
      }
      shared->results.emplace_back(std::move(outcome), job.id);
      shared->results_ready.store(true, std::memory_order_release);
    }
    if (job.wake.window && (!job.wake.alive || job.wake.alive->load(std::memory_order_acquire)) && shared->wake)
      shared->wake(*job.wake.window);
  }
}

void TaskPool::poll() {
  if (!shared_->results_ready.exchange(false, std::memory_order_acq_rel)) return;
  std::deque<std::pair<TaskOutcome, std::uint64_t>> finished;
  {
    std::lock_guard lock(shared_->results_lock);
    finished.swap(shared_->results);
  }
  for (auto& [outcome, id] : finished) {
    in_flight_.erase(id);
    store_outcome(id, std::move(outcome));
  }
}

void TaskPool::complete(std::uint64_t id, TaskOutcome outcome) { store_outcome(id, std::move(outcome)); }

void TaskPool::store_outcome(std::uint64_t id, TaskOutcome outcome) {
  if (auto it = ready_.find(id); it != ready_.end()) {
    it->second = std::move(outcome);
    return;
  }
  while (!ready_order_.empty() && !ready_.contains(ready_order_.front())) ready_order_.pop_front();
  while (ready_.size() > kMaxOutcomes - 1 && !ready_order_.empty()) {
    if (ready_.erase(ready_order_.front()) != 0 && dropped_ != UINT64_MAX) ++dropped_;
    ready_order_.pop_front();
  }
  if (ready_order_.size() > 2 * kMaxOutcomes - 1) {
    std::deque<std::uint64_t> kept;
    for (const std::uint64_t i : ready_order_)
      if (ready_.contains(i)) kept.push_back(i);
    ready_order_.swap(kept);
  }
  ready_order_.push_back(id);
  ready_.emplace(id, std::move(outcome));
}

std::uint64_t TaskPool::dropped_outcomes() const {
  std::uint64_t worker_side = 0;
  {
    std::lock_guard lock(shared_->results_lock);
    worker_side = shared_->dropped;
  }
  return worker_side > UINT64_MAX - dropped_ ? UINT64_MAX : worker_side + dropped_;
}

void TaskPool::stop() {
  for (auto& [id, token] : in_flight_) token->store(true, std::memory_order_release);
  in_flight_.clear();
  std::deque<Job> dropped[3];
  {
    std::lock_guard lock(shared_->queue_lock);
    shared_->shutdown = true;
    for (std::size_t i = 0; i < 3; ++i) {
      for (Job& j : shared_->queues[i]) j.token->store(true, std::memory_order_release);
      dropped[i].swap(shared_->queues[i]);
    }
  }
  shared_->work_signal.notify_all();
  std::vector<std::thread> workers;
  workers.swap(workers_);
  for (std::thread& t : workers)
    if (t.joinable()) t.join();
  // `dropped` goes here, outside the lock: job bodies may own anything.
}

}  // namespace welmo_core::task_pool
