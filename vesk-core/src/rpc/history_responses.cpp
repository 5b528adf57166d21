#include "vesk-core/rpc/history_responses.hpp"

#include "vesk-core/codec/utf8.hpp"

namespace vesk_core::rpc {

bool is_deletion(const DiffChange& change) { return change.change_kind == "D"; }

bool counts_in_merge_preview(const DiffChange& change) { return change.kind != 2; }

std::string property_text(const PropertyEntry& property) {
  std::string_view rest = property.value.as_chars();
  std::string out;
  out.reserve(rest.size());
  while (!rest.empty()) {
    const codec::utf8::Check check = codec::utf8::validate(rest);
    out.append(rest.substr(0, check.valid_up_to));
    if (check.ok) break;
    // One replacement character per maximal invalid sequence; a cut-off tail is one too.
    out += "\xEF\xBF\xBD";
    rest.remove_prefix(check.error_len ? check.valid_up_to + *check.error_len : rest.size());
  }
  return out;
}

}  // namespace vesk_core::rpc
