#pragma once
// Content hashing of workspace files, shared by the status scan and commit.

#include <filesystem>

#include "vesk-core/error.hpp"
#include "vesk-core/hash.hpp"

namespace vesk_client::workspace {

// The BLAKE3 digest of a file's whole content, read in 64 KiB blocks. Io
// errors when the file cannot be opened or read.
vesk_core::CoreResult<vesk_core::Blake3Hash> hash_file_blake3(const std::filesystem::path& path);

}  // namespace vesk_client::workspace
