#pragma once
// The pack table of an open store: where each pack lives (PackInfo) and a
// bounded cache of read-only pack files shared by every reading thread, with
// second-chance (clock) eviction.
//
// Lock order: a stripe lock (pack id & 63), then the cache lock. Lookups take
// neither; the maps guard themselves. An evicted or replaced handle stays
// usable by readers that already hold it: its file closes with its last holder.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include "oslayer/file.hpp"
#include "vesk-cas/pack.hpp"
#include "vesk-core/error.hpp"

namespace vesk_cas::pack_table {

using pack::PackId;
using SharedPackFile = std::shared_ptr<const oslayer::file::File>;

struct PackInfo {
  std::filesystem::path path;
  std::uint32_t pack_epoch = 0;
  std::uint16_t version = 0;
};

struct CachedPackHandle {
  CachedPackHandle(SharedPackFile f, std::uint16_t v) : file(std::move(f)), version(v) {}

  SharedPackFile file;
  std::uint16_t version = 0;
  // Set by readers on a hit, cleared by the eviction walk.
  std::atomic<bool> referenced{true};
};

using SharedCachedHandle = std::shared_ptr<CachedPackHandle>;

inline constexpr std::size_t kMinCapacity = 16;
inline constexpr std::size_t kStripeCount = 64;

class PackTable {
 public:
  // Capacity is max(requested, 16).
  explicit PackTable(std::size_t requested_capacity);
  PackTable(const PackTable&) = delete;
  PackTable& operator=(const PackTable&) = delete;

  std::size_t capacity() const { return capacity_; }

  // Replaces the pack's info. With a file, caches it (referenced); without,
  // drops the pack's cached handle.
  void register_pack(PackId id, PackInfo info, std::optional<SharedPackFile> file = std::nullopt);
  // Inserts or replaces; inserting a new id into a full cache evicts first.
  void cache_handle(PackId id, SharedCachedHandle handle);
  // Drops every cached handle; infos stay.
  void clear_handles();

  // A hit marks the handle referenced.
  SharedCachedHandle cached_handle(PackId id) const;
  std::optional<PackInfo> info(PackId id) const;
  [[nodiscard]] std::unique_lock<std::mutex> lock_stripe(PackId id) const;

  // The reader's way to a handle: a cached one, else the pack opened read-only
  // (one opener per stripe at a time) and cached. Null when the pack has no
  // info; open failures are returned.
  vesk_core::CoreResult<SharedCachedHandle> read_handle(PackId id);

  std::size_t cached_count() const;

 private:
  void cache_locked(PackId id, SharedCachedHandle handle);

  std::size_t capacity_;

  mutable std::shared_mutex infos_mutex_;
  std::unordered_map<PackId, PackInfo> infos_;

  // Ordered by pack id: the eviction walk's iteration order.
  mutable std::shared_mutex handles_mutex_;
  std::map<PackId, SharedCachedHandle> handles_;

  mutable std::array<std::mutex, kStripeCount> stripes_;
  mutable std::mutex cache_mutex_;
};

}  // namespace vesk_cas::pack_table
