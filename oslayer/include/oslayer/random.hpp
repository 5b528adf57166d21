#pragma once
// Random bytes from the system generator (through GnuTLS) and version-4 UUIDs.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "oslayer/io_error.hpp"

namespace oslayer::random {

IoResult<void> fill_random(std::span<std::uint8_t> out);
IoResult<std::vector<std::uint8_t>> random_bytes(std::size_t count);

// Random v4 UUIDs in lower-case hex: "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"
// and the 32-digit form without hyphens. The generator failing is not
// recoverable here, so these terminate the process if it ever does.
std::string uuid_v4();
std::string uuid_v4_simple();

}  // namespace oslayer::random
