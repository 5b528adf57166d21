#include "vesk-cas/chunk_cache.hpp"

#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "oslayer/dirs.hpp"
#include "oslayer/env.hpp"
#include "oslayer/file.hpp"
#include "oslayer/lock.hpp"
#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"

namespace vesk_cas::chunk_cache {

namespace {

using store::CasConfig;
using store::CasStore;
using vesk_core::CoreResult;
namespace fs = std::filesystem;

constexpr std::string_view kFallbackNameWhenUnnamed = "chunk-cache";

// "a/cas/" names the same folder as "a/cas"; only the latter has a file name
// and the right parent.
fs::path without_trailing_separator(const fs::path& p) {
  if (!p.has_filename() && p.has_relative_path()) return p.parent_path();
  return p;
}

std::string store_name(const fs::path& store_dir) {
  const fs::path name = without_trailing_separator(store_dir).filename();
  const std::string text = name.string();
  if (text.empty() || name == "." || name == ".." || !oslayer::utf8::is_valid(text)) {
    return std::string(kFallbackNameWhenUnnamed);
  }
  return text;
}

// One open store per canonical folder in the process. Entries are weak: the
// store closes with its last handle, and a dead entry is replaced by the next
// open of that folder.
struct StoreRegistry {
  std::mutex mutex;
  std::unordered_map<std::string, std::weak_ptr<CasStore>> stores;
};

StoreRegistry& registry() {
  static StoreRegistry instance;
  return instance;
}

std::string registry_key(const fs::path& store_dir) {
  auto canonical = oslayer::file::canonicalize(store_dir);
  return canonical ? canonical->string() : store_dir.string();
}

bool is_stale(fs::file_time_type modified, fs::file_time_type now) {
  // A time in the future gives a negative age and never qualifies.
  return now - modified > kStaleFallbackAge;
}

}  // namespace

fs::path chunk_cache_dir() {
  if (auto value = oslayer::env::variable(kCacheDirEnv.data())) {
    if (oslayer::utf8::is_valid(*value) && !oslayer::text::trim_unicode_space(*value).empty()) {
      return fs::path(*value);
    }
  }
  return oslayer::env::local_app_data() / "Vesk" / "chunk-cache";
}

fs::path fallback_store_dir(const fs::path& store_dir, std::uint32_t pid) {
  const fs::path dir = without_trailing_separator(store_dir);
  return dir.parent_path() / fmt::format("{}-pid-{}", store_name(dir), pid);
}

void sweep_stale_fallbacks(const fs::path& store_dir, fs::file_time_type now) {
  const fs::path dir = without_trailing_separator(store_dir);
  const fs::path parent = dir.parent_path();
  if (parent.empty()) return;
  const std::string prefix = fmt::format("{}-pid-", store_name(dir));
  const std::string own_pid = std::to_string(oslayer::env::process_id());

  const auto listed = oslayer::dirs::list_dir(parent);
  if (!listed) return;
  for (const oslayer::dirs::DirEntry& item : *listed) {
    const fs::path& entry = item.path;
    const std::string name = entry.filename().string();
    if (!oslayer::utf8::is_valid(name) || !name.starts_with(prefix)) continue;
    if (std::string_view(name).substr(prefix.size()) == own_pid) continue;
    // Not following links: a link named like a fallback folder is not one.
    if (item.kind != oslayer::file::FileStatus::Kind::Directory) continue;
    const auto modified = oslayer::file::modified_time(entry);
    if (!modified || !is_stale(*modified, now)) continue;
    // The folder's time says nothing about whether its process has ended:
    // a store kept open for long only touches its sub-folders. A held store
    // lock means it is in use; anything that keeps us from taking the lock
    // leaves the folder alone too.
    auto held = oslayer::lock::FileLock::try_acquire(entry / store::kLockFileName,
                                                     oslayer::lock::LockKind::Exclusive);
    if (!held) continue;
    // Removed while locked, so its owner cannot open it half-way through.
    // A folder that cannot go now is tried again by the next sweep.
    (void)oslayer::dirs::remove_all(entry);
  }
}

CoreResult<std::shared_ptr<CasStore>> open_chunk_cache() {
  return open_chunk_cache(chunk_cache_dir() / kStoreDirName);
}

CoreResult<std::shared_ptr<CasStore>> open_chunk_cache(const fs::path& store_dir) {
  if (auto created = oslayer::dirs::create_dir_all(store_dir); !created) {
    return vesk_core::fail(vesk_core::error::io_error_with_context("create chunk cache folder",
                                                            store_dir.string(),
                                                            std::move(created).error()));
  }
  const std::string key = registry_key(store_dir);

  StoreRegistry& reg = registry();
  std::lock_guard lock(reg.mutex);
  if (auto it = reg.stores.find(key); it != reg.stores.end()) {
    if (auto live = it->second.lock()) return live;
  }

  sweep_stale_fallbacks(store_dir, fs::file_time_type::clock::now());

  auto opened = CasStore::open(store_dir, CasConfig::defaults(), kMainLockWait);
  if (!opened) {
    // Locked by another process for too long, or damaged beyond repair: this
    // process works in a store of its own rather than not at all.
    opened = CasStore::open(fallback_store_dir(store_dir, oslayer::env::process_id()),
                            CasConfig::defaults(), kFallbackLockWait);
    if (!opened) return vesk_core::fail(std::move(opened).error());
  }
  // Kept under the main folder's key, so later opens in this process get the
  // fallback store while it lives.
  reg.stores.insert_or_assign(key, *opened);
  return *opened;
}

}  // namespace vesk_cas::chunk_cache
