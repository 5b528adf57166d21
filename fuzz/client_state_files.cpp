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
#include "json_round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: vesk_fuzz::json_round_trip<vesk_client::records::CredentialsFile>(text, vesk_core::codec::JsonStyle::Pretty); break;
    case 1: vesk_fuzz::json_round_trip<vesk_client::records::PendingLockQueueFile>(text, vesk_core::codec::JsonStyle::Pretty); break;
    case 2: vesk_fuzz::json_round_trip<vesk_client::records::MountedRegistry>(text, vesk_core::codec::JsonStyle::Pretty); break;
    default: (void)vesk_client::records::normalize_workspace_path(std::string(text)); break;
  }
  return 0;
}
