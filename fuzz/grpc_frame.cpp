// Response bodies split into arbitrary DATA chunks through the gRPC message
// reader, and arbitrary texts through the status field decoders.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vesk-client/grpc/framing.hpp"
#include "vesk-client/grpc/status.hpp"

using namespace vesk_client::grpc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t split = std::size_t{data[0]} + 1;
  const std::size_t window = (std::size_t{data[1]} + 1) * 16;
  const std::size_t max_message = (std::size_t{data[1]} % 7) * 97;
  data += 2;
  size -= 2;

  MessageReader reader(max_message);
  std::size_t pushed = 0;
  std::size_t consumed = 0;
  std::size_t delivered = 0;
  bool failed = false;
  for (std::size_t at = 0; at < size && !failed; at += split) {
    const std::size_t n = split < size - at ? split : size - at;
    reader.push({data + at, n});
    pushed += n;
    for (;;) {
      auto step = reader.next(window);
      consumed += step.consumed;
      if (step.kind == MessageReader::Step::Kind::Error) {
        if (!step.error) std::abort();
        failed = true;
        break;
      }
      if (step.kind == MessageReader::Step::Kind::NeedMore) {
        // Waiting on a frame never holds a whole window untaken: once the
        // taken bytes are credited, the rest of the frame can still arrive.
        if (reader.unconsumed() >= window) std::abort();
        break;
      }
      if (step.message.size() > max_message) std::abort();
      delivered += step.message.size() + kFrameHeaderSize;
    }
    // Every byte is either still held or has been given back as credit.
    if (consumed + reader.unconsumed() != pushed) std::abort();
    if (delivered > consumed) std::abort();
  }

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)percent_decode(text);
  (void)parse_status_code(text);
  if (auto decoded = base64_decode(text); decoded && decoded->size() > text.size()) std::abort();
  Metadata fields;
  fields.add("grpc-status", std::string(text.substr(0, 3)));
  fields.add("grpc-message", std::string(text));
  fields.add("grpc-status-details-bin", std::string(text));
  (void)status_from_fields(fields);
  return 0;
}
