#pragma once
// Content hashing of workspace files, shared by the status scan and commit.

#include <cstddef>
#include <filesystem>

#include "oslayer/file.hpp"

#include "vesk-core/error.hpp"
#include "vesk-core/hash.hpp"

namespace vesk_client::workspace {

// Files with less than this left are read on the calling thread; larger
// ones are mapped and hashed on every core at once.
inline constexpr std::size_t kFileHashSliceBytes = 512 * 1024;

// The BLAKE3 digest of an open file from its position to its end, where the
// position is left. Io errors when it cannot be read, or (InvalidData) when
// another program cuts it short while it is hashed.
vesk_core::CoreResult<vesk_core::hash::Blake3Hash> hash_open_file_blake3(oslayer::file::File& file);

// The BLAKE3 digest of a file's whole content. Io errors when the file
// cannot be opened or read.
vesk_core::CoreResult<vesk_core::hash::Blake3Hash> hash_file_blake3(const std::filesystem::path& path);

}  // namespace vesk_client::workspace
