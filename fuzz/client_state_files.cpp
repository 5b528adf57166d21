// The readers of the shared client state files (credentials.json,
// pending-locks.json, mounted-workspaces.json) on arbitrary text: never a
// crash, and whatever reads writes back in the pretty file layout to text
// that reads to the same document. Workspace keys never crash either.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vesk-client/records/credentials.hpp"
#include "vesk-client/records/pending_locks.hpp"
#include "vesk-client/records/registry_file.hpp"
#include "vesk-core/codec/json.hpp"

namespace {

template <class T>
void round_trip(std::string_view text) {
  using namespace vesk_core::codec;
  auto first = read_json<T>(text);
  if (!first) {
    (void)first.error().to_string();
    return;
  }
  const std::string pretty = to_json(*first, JsonStyle::Pretty);
  auto second = read_json<T>(pretty);
  if (!second || !(*second == *first) || to_json(*second, JsonStyle::Pretty) != pretty) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: round_trip<vesk_client::records::CredentialsFile>(text); break;
    case 1: round_trip<vesk_client::records::PendingLockQueueFile>(text); break;
    case 2: round_trip<vesk_client::records::MountedRegistry>(text); break;
    default: (void)vesk_client::records::normalize_workspace_path(std::string(text)); break;
  }
  return 0;
}
