#pragma once
// The shared chunk cache: one content store per user, holding every chunk the
// client downloaded or saved, used by every workspace and tool process.
//
// Folders:
//   {cache dir}/cas            the store every process tries first
//   {cache dir}/cas-pid-{pid}  a process's own store while another process
//                              holds the main one; left behind at exit and
//                              swept by a later process once it is stale
//
// Within one process each store folder is opened once: the registry maps the
// folder's canonical path to a weak reference to its open store, and every
// caller shares that store until the last handle drops. The registry's mutex
// is held for a whole open (sweep and lock wait included) and is taken before
// any lock of the store.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>

#include "vesk-cas/store.hpp"
#include "vesk-core/error.hpp"

namespace vesk_cas::chunk_cache {

inline constexpr std::string_view kCacheDirEnv = "VESK_CACHE_DIR";
inline constexpr std::string_view kStoreDirName = "cas";
inline constexpr std::chrono::milliseconds kMainLockWait{2500};
inline constexpr std::chrono::milliseconds kFallbackLockWait{500};
// A fallback folder must be older than this (strictly) to be swept.
inline constexpr std::chrono::seconds kStaleFallbackAge{600};

// VESK_CACHE_DIR when it is valid UTF-8 and not blank (used as written),
// else the local application-data folder / "Vesk" / "chunk-cache". Never
// fails and creates nothing.
std::filesystem::path chunk_cache_dir();

// The per-process fallback beside `store_dir`: "{name}-pid-{pid}", with
// "chunk-cache" standing in for a name that is missing or not UTF-8.
std::filesystem::path fallback_store_dir(const std::filesystem::path& store_dir,
                                         std::uint32_t pid);

// Removes the fallback folders of other processes beside `store_dir` that
// were last modified more than kStaleFallbackAge before `now`, except those
// whose store lock some process still holds. Failures are ignored.
void sweep_stale_fallbacks(const std::filesystem::path& store_dir,
                           std::filesystem::file_time_type now);

// The open store of chunk_cache_dir() / "cas" (or of the process's fallback
// store when that one cannot be opened).
vesk_core::CoreResult<std::shared_ptr<vesk_cas::store::CasStore>> open_chunk_cache();
// The same for an explicit store folder, used unchanged.
vesk_core::CoreResult<std::shared_ptr<vesk_cas::store::CasStore>> open_chunk_cache(
    const std::filesystem::path& store_dir);

}  // namespace vesk_cas::chunk_cache
