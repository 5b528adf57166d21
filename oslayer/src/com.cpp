// The component-object base: live-object accounting and per-call result
// injection for the stand-ins.
#include "oslayer/com.hpp"

#include <map>
#include <mutex>

namespace oslayer::com {

std::atomic<std::int64_t> detail::live_count{0};

std::int64_t live_objects() noexcept { return detail::live_count.load(std::memory_order_relaxed); }

ULONG RefCounted::release() noexcept {
  const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

namespace inject {

std::atomic<bool> detail::armed{false};

namespace {

struct Armed {
  std::vector<Script::Step> steps;  // consumed from the front
  std::size_t next = 0;
  std::uint64_t hits = 0;
};

struct State {
  std::mutex mutex;
  std::map<std::string, Armed, std::less<>> scripts;
};

State& state() {
  static State* s = new State;
  return *s;
}

}  // namespace

Script& Script::pass(std::uint32_t times) {
  if (times > 0) steps_.push_back({S_OK, times});
  return *this;
}

Script& Script::fail(HRESULT result, std::uint32_t times) {
  if (times > 0) steps_.push_back({result, times});
  return *this;
}

void arm(std::string_view call, Script script) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.scripts.insert_or_assign(std::string(call), Armed{script.steps(), 0, 0});
  detail::armed.store(true, std::memory_order_relaxed);
}

void disarm_all() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.scripts.clear();
  detail::armed.store(false, std::memory_order_relaxed);
}

std::uint64_t hits(std::string_view call) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const auto it = s.scripts.find(call);
  return it == s.scripts.end() ? 0 : it->second.hits;
}

HRESULT detail::consult(std::string_view call) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const auto it = s.scripts.find(call);
  if (it == s.scripts.end()) return S_OK;
  Armed& a = it->second;
  ++a.hits;
  if (a.next >= a.steps.size()) return S_OK;
  Script::Step& step = a.steps[a.next];
  const HRESULT result = step.result;
  if (--step.times == 0) ++a.next;
  return result;
}

}  // namespace inject

}  // namespace oslayer::com
