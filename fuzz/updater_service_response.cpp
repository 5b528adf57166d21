// The updater service's reply, read from its pipe: never a crash; whatever
// reads writes back to text that reads to the same reply.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "vesk-client/records/updater_records.hpp"
#include "json_round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto reply = vesk_client::records::UpdaterServiceResponse::deserialize_json(std::span(data, size));
  if (reply) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!vesk_fuzz::json_round_trip<vesk_client::records::UpdaterServiceResponse>(text, vesk_core::codec::JsonStyle::Compact)) {
      __builtin_trap();  // both readers must agree
    }
  }
  return 0;
}
