#pragma once
// The store's sharded hash map, behind its hot map and its quarantine map.

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vesk_cas::store {

// A hash map split into shards with a lock each, so threads working on
// different chunks rarely meet.
template <class K, class V, class Hash = std::hash<K>>
class ShardedMap {
 public:
  static constexpr std::size_t kShards = 64;

  std::optional<V> get(const K& key) const {
    const Shard& s = shard(key);
    std::shared_lock lock(s.mutex);
    auto it = s.map.find(key);
    if (it == s.map.end()) return std::nullopt;
    return it->second;
  }
  bool contains(const K& key) const {
    const Shard& s = shard(key);
    std::shared_lock lock(s.mutex);
    return s.map.contains(key);
  }
  // True when the key was new.
  bool insert_or_assign(const K& key, V value) {
    Shard& s = shard(key);
    std::unique_lock lock(s.mutex);
    const bool fresh = s.map.insert_or_assign(key, std::move(value)).second;
    if (fresh) size_.fetch_add(1, std::memory_order_relaxed);
    return fresh;
  }
  // True when the key was present.
  bool erase(const K& key) {
    Shard& s = shard(key);
    std::unique_lock lock(s.mutex);
    const bool erased = s.map.erase(key) > 0;
    if (erased) size_.fetch_sub(1, std::memory_order_relaxed);
    return erased;
  }
  void clear() {
    for (Shard& s : shards_) {
      std::unique_lock lock(s.mutex);
      size_.fetch_sub(s.map.size(), std::memory_order_relaxed);
      s.map.clear();
    }
  }
  std::size_t size() const { return size_.load(std::memory_order_relaxed); }
  bool empty() const { return size() == 0; }
  // A copy of every entry (shard by shard, so not one instant across shards).
  std::vector<std::pair<K, V>> snapshot() const {
    std::vector<std::pair<K, V>> out;
    out.reserve(size());
    for (const Shard& s : shards_) {
      std::shared_lock lock(s.mutex);
      out.insert(out.end(), s.map.begin(), s.map.end());
    }
    return out;
  }

 private:
  struct Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<K, V, Hash> map;
  };
  // The hash's low bits pick the table slot; the shard takes other bits.
  Shard& shard(const K& key) { return shards_[(Hash{}(key) >> 7) % kShards]; }
  const Shard& shard(const K& key) const { return shards_[(Hash{}(key) >> 7) % kShards]; }

  std::array<Shard, kShards> shards_;
  std::atomic<std::size_t> size_{0};
};

}  // namespace vesk_cas::store
