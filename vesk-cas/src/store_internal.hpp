#pragma once
// Helpers shared by the store's open path (store.cpp) and its recovery
// (recovery.cpp); not part of the component's interface.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "vesk-cas/store.hpp"

namespace vesk_cas::store {

// The file name when it is valid UTF-8, else nothing.
std::optional<std::string> utf8_file_name(const std::filesystem::path& path);

struct CurrentIndex {
  std::uint64_t generation = 0;
  std::filesystem::path path;
};

// The "global-{u64}.idx" entry of `index_dir` with the largest number (the
// first listed among equal numbers); nothing when there is none. Listing
// failures: Io.
CoreResult<std::optional<CurrentIndex>> find_current_index(const std::filesystem::path& index_dir);

// Removes every "global-*.idx" of `index_dir` other than `current`.
void remove_obsolete_index_files(const std::filesystem::path& index_dir,
                                 const std::filesystem::path& current);

// Chooses the index generation and recovers with it, or rebuilds from the
// packs when it cannot be trusted.
CoreResult<RecoveredIndex> choose_and_recover(const StoreLayout& layout,
                                              std::span<const PackDirEntry> pack_entries,
                                              PackTable& packs, bool sync_writes);

}  // namespace vesk_cas::store
