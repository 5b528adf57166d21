#pragma once
// The value a client file's missing `schema_version` key reads as.

#include <cstdint>

namespace vesk_client::records {

constexpr std::uint32_t default_schema_version() { return 1; }

}  // namespace vesk_client::records
