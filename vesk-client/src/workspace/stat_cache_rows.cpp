#include "vesk-client/workspace/stat_cache_rows.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace vesk_client::workspace {

std::size_t StatCacheRows::lower_index(std::string_view path) const {
  std::size_t lo = 0;
  std::size_t hi = rows_.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (path_at(mid) < path)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

const StatCacheEntry& StatCacheRows::at(std::string_view path) const {
  const auto it = find(path);
  if (it == end()) throw std::out_of_range("StatCacheRows::at: no row for the path");
  return rows_[it.at_];
}

StatCacheEntry& StatCacheRows::operator[](std::string_view path) {
  // Loaders and scans give rows in path order: those only append.
  const std::size_t at = !rows_.empty() && path_at(rows_.size() - 1) < path ? rows_.size() : lower_index(path);
  if (at < rows_.size() && path_at(at) == path) return rows_[at];
  const Slot slot{paths_.size(), static_cast<std::uint32_t>(path.size())};
  paths_.append(path);
  slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(at), slot);
  return *rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), StatCacheEntry{});
}

StatCacheRows::operator std::map<std::string, StatCacheEntry>() const {
  std::map<std::string, StatCacheEntry> out;
  for (std::size_t i = 0; i < rows_.size(); ++i) out.emplace_hint(out.end(), std::string(path_at(i)), rows_[i]);
  return out;
}

bool operator==(const StatCacheRows& a, const StatCacheRows& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a.path_at(i) != b.path_at(i) || a.rows_[i] != b.rows_[i]) return false;
  return true;
}

std::optional<StatCacheEntry> TrackedStatCache::at(std::uint32_t id) const {
  if (id >= rows_.size() || !present_[id]) return std::nullopt;
  if (const auto it = wide_.find(id); it != wide_.end()) return it->second;
  const Row& r = rows_[id];
  return StatCacheEntry{.size = r.size,
                        .mtime_ns = r.mtime_ns,
                        .ctime_ns = static_cast<__int128>(r.ctime),
                        .manifest_whole_hash = r.hash};
}

void TrackedStatCache::set(std::uint32_t id, const StatCacheEntry& entry) {
  if (id >= rows_.size()) return;
  if (!present_[id]) ++count_;
  present_[id] = true;
  const bool fits = entry.mtime_ns >= std::numeric_limits<std::int64_t>::min() &&
                    entry.mtime_ns <= std::numeric_limits<std::int64_t>::max() && entry.ctime_ns >= 0 &&
                    entry.ctime_ns <= static_cast<__int128>(std::numeric_limits<std::uint64_t>::max());
  if (!fits) {
    wide_.insert_or_assign(id, entry);
    return;
  }
  wide_.erase(id);
  rows_[id] = Row{.size = entry.size,
                  .mtime_ns = static_cast<std::int64_t>(entry.mtime_ns),
                  .ctime = static_cast<std::uint64_t>(entry.ctime_ns),
                  .hash = entry.manifest_whole_hash};
}

void TrackedStatCache::resize(std::size_t ids) {
  for (std::size_t id = ids; id < rows_.size(); ++id) count_ -= present_[id] ? 1 : 0;
  if (ids < rows_.size()) wide_.erase(wide_.lower_bound(static_cast<std::uint32_t>(ids)), wide_.end());
  rows_.resize(ids);
  present_.resize(ids, false);
}

}  // namespace vesk_client::workspace
