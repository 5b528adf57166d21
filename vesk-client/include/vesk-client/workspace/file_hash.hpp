#pragma once
// Content hashing of workspace files, shared by the status scan and commit.

#include <cstddef>
#include <filesystem>

#include "oslayer/file.hpp"

#include "vesk-core/error.hpp"
#include "vesk-core/hash.hpp"

namespace vesk_client::workspace {

// Files are read in blocks this large, each in slices read at the same time
// on the data-parallel pool, and each block is hashed there too, so one large
// file keeps several cores busy.
inline constexpr std::size_t kFileHashBlockBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kFileHashSliceBytes = 512 * 1024;
static_assert(kFileHashBlockBytes % kFileHashSliceBytes == 0);

// The BLAKE3 digest of an open file from its position to its end, where the
// position is left. Io errors when it cannot be read.
vesk_core::CoreResult<vesk_core::hash::Blake3Hash> hash_open_file_blake3(oslayer::file::File& file);

// The BLAKE3 digest of a file's whole content. Io errors when the file
// cannot be opened or read.
vesk_core::CoreResult<vesk_core::hash::Blake3Hash> hash_file_blake3(const std::filesystem::path& path);

}  // namespace vesk_client::workspace
