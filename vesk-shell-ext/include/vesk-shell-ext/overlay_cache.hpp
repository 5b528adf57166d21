#pragma once
// The overlay states of paths, cached for a short while and asked of the
// agent once per path however many threads want the same path together: the
// first asker queries, the others wait for its answer (up to a limit).
// Commands that change files clear the entries of their paths.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "oslayer/clock.hpp"
#include "vesk-core/ipc/ipc.hpp"

namespace vesk_shell_ext::overlay {

using vesk_core::ipc::PathOverlayInfo;

// The agent's items for one path, or nullopt when the query failed in any way.
using QueryOverlays = std::function<std::optional<std::vector<PathOverlayInfo>>(
    const std::optional<std::string>& pipe_override, std::string_view path)>;
using MonotonicClock = std::function<oslayer::clock::MonotonicTime()>;

struct CacheLimits {
  std::chrono::nanoseconds ttl = std::chrono::milliseconds(150);
  std::chrono::milliseconds waiter_cap{500};  // how long a thread waits for another's query
  std::size_t capacity = 4096;
  std::size_t evict = 512;  // entries removed at once when a full map has nothing stale
};

class OverlayCache {
 public:
  explicit OverlayCache(QueryOverlays query, MonotonicClock clock = oslayer::clock::monotonic_now,
                        CacheLimits limits = {});

  // The path's overlay, from the cache while fresh, else from one query;
  // nothing when the agent has no item for it or the query failed (failures
  // are never cached).
  std::optional<PathOverlayInfo> state(const std::optional<std::string>& pipe_override, std::string_view path);

  // Removes the entries of these paths (by shell path key, whatever their
  // override), or every entry for an empty list. Queries running meanwhile
  // return their answer but do not store it.
  void invalidate(std::span<const std::string> paths);

  std::size_t size() const;

 private:
  struct Key {
    std::string path_key;
    std::optional<std::string> pipe_override;
    bool operator==(const Key&) const = default;
  };
  // Keyed with a random value per cache, so which paths collide cannot be
  // chosen from outside.
  struct KeyHash {
    std::uint64_t seed = 0;
    std::size_t operator()(const Key& k) const;
  };
  struct Entry {
    PathOverlayInfo info;
    oslayer::clock::MonotonicTime stored;
    std::uint64_t touch = 0;
  };
  struct InFlight {
    std::mutex mutex;
    std::condition_variable done;
    bool pending = true;
    std::optional<PathOverlayInfo> result;
  };

  std::optional<PathOverlayInfo> ask(const Key& key, const std::optional<std::string>& pipe_override,
                                     std::string_view path, const std::shared_ptr<InFlight>& query);
  void store(const Key& key, const PathOverlayInfo& info);

  QueryOverlays query_;
  MonotonicClock clock_;
  CacheLimits limits_;
  mutable std::mutex cache_mutex_;
  std::unordered_map<Key, Entry, KeyHash> cache_;
  std::mutex in_flight_mutex_;
  std::unordered_map<Key, std::shared_ptr<InFlight>, KeyHash> in_flight_;
  std::atomic<std::uint64_t> touch_counter_{1};
  std::atomic<std::uint64_t> generation_{1};
};

// The process-wide cache, asking the agent on the default pipe (or the
// override) through the extension's pipe client.
OverlayCache& process_overlay_cache();
std::optional<PathOverlayInfo> overlay_state_cached(const std::optional<std::string>& pipe_override,
                                                    std::string_view path);
void invalidate_overlay_cache(std::span<const std::string> paths);

}  // namespace vesk_shell_ext::overlay
