#include "vesk-cas/pack_table.hpp"

#include <algorithm>
#include <vector>

namespace vesk_cas::pack_table {

PackTable::PackTable(std::size_t requested_capacity)
    : capacity_(std::max(requested_capacity, kMinCapacity)) {}

void PackTable::register_pack(pack::PackId id, PackInfo info, std::optional<SharedPackFile> file) {
  auto stripe = lock_stripe(id);
  const std::uint16_t version = info.version;
  {
    std::unique_lock lock(infos_mutex_);
    infos_.insert_or_assign(id, std::move(info));
  }
  if (file) {
    cache_handle(id, std::make_shared<CachedPackHandle>(std::move(*file), version));
  } else {
    // A re-registered pack may have moved or changed: drop its stale handle.
    // Readers holding it finish with it.
    std::lock_guard cache(cache_mutex_);
    std::unique_lock lock(handles_mutex_);
    handles_.erase(id);
  }
}

void PackTable::cache_handle(pack::PackId id, SharedCachedHandle handle) {
  std::lock_guard cache(cache_mutex_);
  cache_locked(id, std::move(handle));
}

void PackTable::cache_locked(pack::PackId id, SharedCachedHandle handle) {
  std::unique_lock lock(handles_mutex_);
  if (!handles_.contains(id) && handles_.size() >= capacity_) {
    const std::size_t wanted = handles_.size() + 1 - capacity_;
    std::vector<pack::PackId> chosen;
    chosen.reserve(wanted);
    const auto is_chosen = [&](pack::PackId k) {
      return std::find(chosen.begin(), chosen.end(), k) != chosen.end();
    };
    // Two clock sweeps: a referenced entry gets its second chance once.
    for (int sweep = 0; sweep < 2 && chosen.size() < wanted; ++sweep) {
      for (auto& [k, entry] : handles_) {
        if (chosen.size() == wanted) break;
        if (entry->referenced.exchange(false, std::memory_order_acq_rel)) continue;
        if (!is_chosen(k)) chosen.push_back(k);
      }
    }
    // Readers may have re-referenced entries during the sweeps; the bound
    // still has to hold, so take whatever is left.
    for (auto it = handles_.begin(); it != handles_.end() && chosen.size() < wanted; ++it)
      if (!is_chosen(it->first)) chosen.push_back(it->first);
    for (pack::PackId k : chosen) handles_.erase(k);
  }
  handles_.insert_or_assign(id, std::move(handle));
}

void PackTable::clear_handles() {
  std::lock_guard cache(cache_mutex_);
  std::unique_lock lock(handles_mutex_);
  handles_.clear();
}

SharedCachedHandle PackTable::cached_handle(pack::PackId id) const {
  std::shared_lock lock(handles_mutex_);
  const auto it = handles_.find(id);
  if (it == handles_.end()) return nullptr;
  // Test first: a hit on an already referenced entry writes nothing.
  if (!it->second->referenced.load(std::memory_order_relaxed))
    it->second->referenced.store(true, std::memory_order_release);
  return it->second;
}

std::optional<PackInfo> PackTable::info(pack::PackId id) const {
  std::shared_lock lock(infos_mutex_);
  const auto it = infos_.find(id);
  if (it == infos_.end()) return std::nullopt;
  return it->second;
}

std::unique_lock<std::mutex> PackTable::lock_stripe(pack::PackId id) const {
  return std::unique_lock(stripes_[id & (kStripeCount - 1)]);
}

vesk_core::CoreResult<SharedCachedHandle> PackTable::read_handle(pack::PackId id) {
  if (auto hit = cached_handle(id)) return hit;
  auto stripe = lock_stripe(id);
  // Another reader of this stripe may have opened it while we waited.
  if (auto hit = cached_handle(id)) return hit;
  auto known = info(id);
  if (!known) return SharedCachedHandle{};
  auto file = VESK_TRY_IO(oslayer::file::File::open(known->path, oslayer::file::OpenMode::ReadOnly));
  auto handle = std::make_shared<CachedPackHandle>(
      std::make_shared<const oslayer::file::File>(std::move(file)), known->version);
  cache_handle(id, handle);
  return handle;
}

std::size_t PackTable::cached_count() const {
  std::shared_lock lock(handles_mutex_);
  return handles_.size();
}

}  // namespace vesk_cas::pack_table
