#pragma once
// Small helpers of the version operations.

#include <filesystem>
#include <string_view>

#include "vesk-core/error.hpp"
#include "vesk-core/hash.hpp"

namespace vesk_client::ops {

// The BLAKE3 digest of a file's whole content, read in 64 KiB blocks. Io
// errors when the file cannot be opened or read.
vesk_core::CoreResult<vesk_core::Blake3Hash> hash_file_blake3(const std::filesystem::path& path);

// True when the URL parses, has a host, and the host (ASCII letters lowered)
// is "localhost", "127.0.0.1", "::1" or "[::1]".
bool is_loopback_url(std::string_view url);

}  // namespace vesk_client::ops
