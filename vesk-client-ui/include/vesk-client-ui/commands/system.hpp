#pragma once
// The commands of the client's own services: the file-system agent, and the
// external diff and merge tools.

#include <cstdint>
#include <string>

namespace vesk_client_ui::commands {

// What the agent reports of itself and its chunk cache. When the agent does
// not answer, the folder is the local chunk-cache folder, every number is 0
// and `online` is clear: a normal answer, not an error.
struct AgentStatus {
  std::string cache_dir;
  std::uint64_t cache_used_bytes = 0;
  std::uint64_t cache_max_bytes = 0;
  std::uint64_t cached_chunks = 0;
  std::uint64_t mounted_workspaces = 0;
  std::uint32_t pid = 0;
  bool online = false;
  friend bool operator==(const AgentStatus&, const AgentStatus&) = default;
};

}  // namespace vesk_client_ui::commands
