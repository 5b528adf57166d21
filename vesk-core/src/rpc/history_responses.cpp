#include "vesk-core/rpc/history_responses.hpp"

#include "vesk-core/codec/utf8.hpp"

namespace vesk_core::rpc {

bool is_deletion(const DiffChange& change) { return change.change_kind == "D"; }

bool counts_in_merge_preview(const DiffChange& change) { return change.kind != 2; }

std::string property_text(const PropertyEntry& property) {
  return codec::utf8::to_lossy(property.value.as_chars());
}

}  // namespace vesk_core::rpc
