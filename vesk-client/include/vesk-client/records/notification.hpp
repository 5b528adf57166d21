#pragma once
// The message an external merge tool sends back over the notification pipe
// whose name it was given in `$VESK_IPC`. The pipe trims white space from
// both ends of a message before it reads it; a message that does not read is
// dropped.

#include <cstdint>
#include <span>
#include <string>

#include "vesk-core/codec/describe.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::records {

struct VeskIpcNotification {
  std::string event;  // what the tool reports; no fixed set of values
  std::string path;   // the file the report concerns
  bool resolved = false;
  std::int32_t exit_code = 0;

  static constexpr auto describe() {
    using namespace vesk_core::codec;
    return record<VeskIpcNotification>("VeskIpcNotification",
                                       field("event", &VeskIpcNotification::event),
                                       field("path", &VeskIpcNotification::path),
                                       field("resolved", &VeskIpcNotification::resolved),
                                       field("exit_code", &VeskIpcNotification::exit_code));
  }

  // Every key is required. Serialization error with the JSON reader's text.
  static vesk_core::CoreResult<VeskIpcNotification> deserialize_json(std::span<const std::uint8_t> json);

  friend bool operator==(const VeskIpcNotification&, const VeskIpcNotification&) = default;
};

}  // namespace vesk_client::records
