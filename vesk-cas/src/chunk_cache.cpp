#include "vesk-cas/chunk_cache.hpp"

namespace vesk_cas::chunk_cache {

vesk_core::CoreResult<std::shared_ptr<vesk_cas::store::CasStore>> open_chunk_cache() {
  return vesk_core::fail(vesk_core::CoreError::unsupported("the chunk cache is not available yet"));
}

}  // namespace vesk_cas::chunk_cache
