/*
 * Remembers overlay answers for a limited time and merges simultaneous questions about the same
 * path into one query. state looks in the cache, then either waits for a query already running or
 * starts one through ask, which stores the answer and wakes the waiters. The cache, the in-flight
 * map and each query have their own mutex; no two of them are held together, and none is held
 * during the query itself. invalidate raises a generation number that keeps answers begun earlier
 * out of the cache.
 */
#include "vesk-shell-ext/overlay_cache.hpp"

#include <algorithm>
#include <cstring>

#include "oslayer/random.hpp"
#include "vesk-shell-ext/agent_client.hpp"
#include "vesk-shell-ext/discovery.hpp"

namespace vesk_shell_ext::overlay {

namespace {

// Multiplies to 128 bits and folds the upper half onto the lower, so high bits are not lost: 2^63
// times 4 is 2^65, whose halves 2 and 0 give 2.
std::uint64_t fold_mul(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
}

// Mixes s into h eight bytes at a time. The last 0 to 7 bytes are padded with zeros, and the
// length enters the final step to tell "a" from "a" followed by a zero byte.
std::uint64_t mix_bytes(std::uint64_t h, std::string_view s) {
  constexpr std::uint64_t k1 = 0xa0761d6478bd642full;
  constexpr std::uint64_t k2 = 0xe7037ed1a0b428dbull;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    // Copied rather than read through a cast pointer, since the string data need not be aligned
    // for a 64-bit read.
    std::memcpy(&w, s.data() + i, 8);
    h = fold_mul(h ^ w ^ k1, k2);
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, s.data() + i, s.size() - i);
  return fold_mul(h ^ tail ^ k2, k1 ^ s.size());
}

std::uint64_t random_seed() {
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  std::uint8_t bytes[8];
  // If no random bytes are to be had, the constant above stays in place and the maps still work.
  if (oslayer::random::fill_random(bytes)) std::memcpy(&seed, bytes, 8);
  return seed;
}

}  // namespace

std::size_t OverlayCache::KeyHash::operator()(const Key& k) const {
  std::uint64_t h = mix_bytes(seed, k.path_key);
  // An absent override takes another route than an empty one, because the two are different keys.
  h = k.pipe_override ? mix_bytes(h ^ 1, *k.pipe_override) : fold_mul(h, 0x2d358dccaa6c78a5ull);
  return static_cast<std::size_t>(h);
}

OverlayCache::OverlayCache(QueryOverlays query, MonotonicClock clock, CacheLimits limits)
    : query_(std::move(query)),
      clock_(std::move(clock)),
      limits_(limits),
      cache_(0, KeyHash{random_seed()}),
      in_flight_(0, KeyHash{random_seed()}) {}

std::size_t OverlayCache::size() const {
  std::lock_guard lock(cache_mutex_);
  return cache_.size();
}

// Answers from the cache, from a query another thread is running, or from a new query made on the
// calling thread. It can therefore block.
std::optional<PathOverlayInfo> OverlayCache::state(const std::optional<std::string>& pipe_override,
                                                   std::string_view path) {
  const Key key{discovery::shell_path_key(path), pipe_override};

  {
    std::lock_guard lock(cache_mutex_);
    if (auto it = cache_.find(key); it != cache_.end()) {
      // Age counts from storing, so even an entry that is hit constantly expires and gets asked
      // for again.
      if (clock_() - it->second.stored < limits_.ttl) {
        // A hit refreshes the touch number, never the storing time.
        it->second.touch = touch_counter_.fetch_add(1);
        return it->second.info;
      }
      cache_.erase(it);
    }
  }

  std::shared_ptr<InFlight> query;
  std::shared_ptr<InFlight> running;
  {
    // Lookup and insertion share one lock, so two threads cannot both register a query for the
    // same key.
    std::lock_guard lock(in_flight_mutex_);
    if (auto it = in_flight_.find(key); it != in_flight_.end()) {
      running = it->second;
    } else {
      query = std::make_shared<InFlight>();
      in_flight_.emplace(key, query);
    }
  }
  if (running) {
    std::unique_lock lock(running->mutex);
    // The condition is tested before waiting and after each wake-up, so a query that finished
    // early is not missed. After waiter_cap this caller gives up with nullopt while the query runs
    // on.
    running->done.wait_for(lock, limits_.waiter_cap, [&] { return !running->pending; });
    if (running->pending) return std::nullopt;
    return running->result;
  }
  return ask(key, pipe_override, path, query);
}

// The caller must already have entered query in the in-flight map. If the query throws, the
// destructor below publishes nullopt, so waiters are not left hanging.
std::optional<PathOverlayInfo> OverlayCache::ask(const Key& key, const std::optional<std::string>& pipe_override,
                                                 std::string_view path, const std::shared_ptr<InFlight>& query) {
  // Whatever way this thread leaves, its query is released: out of the
  // in-flight map when the entry there is still its own, finished, and its
  // waiters woken.
  struct Release {
    OverlayCache& cache;
    const Key& key;
    const std::shared_ptr<InFlight>& query;
    std::optional<PathOverlayInfo> result;
    ~Release() {
      {
        std::lock_guard lock(cache.in_flight_mutex_);
        if (auto it = cache.in_flight_.find(key); it != cache.in_flight_.end() && it->second == query)
          cache.in_flight_.erase(it);
      }
      {
        std::lock_guard lock(query->mutex);
        query->result = result;
        query->pending = false;
      }
      query->done.notify_all();
    }
  } release{*this, key, query, std::nullopt};

  // Read before the query starts. If it is 7 here and invalidate makes it 8 meanwhile, the answer
  // still goes to this caller and the waiters but is not stored.
  const std::uint64_t generation = generation_.load();
  if (auto items = query_(pipe_override, path); items && !items->empty()) release.result = std::move(items->front());
  if (release.result && generation_.load() == generation) store(key, *release.result);
  return release.result;
}

void OverlayCache::store(const Key& key, const PathOverlayInfo& info) {
  std::lock_guard lock(cache_mutex_);
  const auto now = clock_();
  if (cache_.size() >= limits_.capacity) {
    // Expired entries go first, which may free enough room to spare the live ones.
    std::erase_if(cache_, [&](const auto& kv) { return now - kv.second.stored >= limits_.ttl; });
  }
  if (cache_.size() >= limits_.capacity) {
    // The least recently stored or hit go first; a selection is enough.
    std::vector<std::uint64_t> touches;
    touches.reserve(cache_.size());
    for (const auto& kv : cache_) touches.push_back(kv.second.touch);
    // At least one entry must go, and zero would make evict - 1 wrap round below.
    const std::size_t evict = std::max<std::size_t>(limits_.evict, 1);
    if (touches.size() > evict) {
      // Puts the evict-th smallest touch number in its sorted place: with evict 2 and touches 9,
      // 4, 7, 5 the cut is 5, and entries 4 and 5 go.
      std::nth_element(touches.begin(), touches.begin() + static_cast<std::ptrdiff_t>(evict - 1), touches.end());
      const std::uint64_t cut = touches[evict - 1];
      // Touch numbers are unique, so exactly `evict` entries are at or below the cut.
      std::erase_if(cache_, [&](const auto& kv) { return kv.second.touch <= cut; });
    } else {
      cache_.clear();
    }
  }
  cache_.insert_or_assign(key, Entry{info, now, touch_counter_.fetch_add(1)});
}

// An empty list clears the whole cache. Otherwise entries go when their path key matches exactly,
// under whatever pipe override; paths below a listed folder stay.
void OverlayCache::invalidate(std::span<const std::string> paths) {
  // Raised before the entries are erased, and for all paths: a running query for an unrelated path
  // loses its place in the cache too, at the cost of one more query later.
  generation_.fetch_add(1);
  std::vector<std::string> keys;
  keys.reserve(paths.size());
  for (const std::string& p : paths) keys.push_back(discovery::shell_path_key(p));
  std::lock_guard lock(cache_mutex_);
  if (keys.empty()) {
    cache_.clear();
    return;
  }
  std::erase_if(cache_, [&](const auto& kv) {
    return std::find(keys.begin(), keys.end(), kv.first.path_key) != keys.end();
  });
}

OverlayCache& process_overlay_cache() {
  static OverlayCache cache([](const std::optional<std::string>& pipe_override, std::string_view path) {
    // The agent call takes a list of paths, so the single path is wrapped in an array of one.
    const std::string one[] = {std::string(path)};
    return ipc_client::try_query_overlays(pipe_override, one);
  });
  return cache;
}

std::optional<PathOverlayInfo> overlay_state_cached(const std::optional<std::string>& pipe_override,
                                                    std::string_view path) {
  return process_overlay_cache().state(pipe_override, path);
}

void invalidate_overlay_cache(std::span<const std::string> paths) { process_overlay_cache().invalidate(paths); }

}  // namespace vesk_shell_ext::overlay
