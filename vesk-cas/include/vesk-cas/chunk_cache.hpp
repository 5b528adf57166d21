#pragma once
// The shared chunk cache: one content store per user, used by every
// workspace and tool process on the machine.

#include <filesystem>
#include <memory>

#include "vesk-cas/store.hpp"
#include "vesk-core/error.hpp"

namespace vesk_cas::chunk_cache {

// Opens (or returns the already open) shared chunk cache store.
vesk_core::CoreResult<std::shared_ptr<vesk_cas::store::CasStore>> open_chunk_cache();

}  // namespace vesk_cas::chunk_cache

namespace vesk_cas {
using chunk_cache::open_chunk_cache;
}  // namespace vesk_cas
