#pragma once
// `mounted-workspaces.json`: the root folders of the workspaces mounted on
// this machine, in the order they were registered. The shell extension reads
// the same file with a reader of its own that looks only at the top-level
// `workspaces` array of strings, so that shape is fixed:
//
//   {
//     "schema_version": 1,
//     "workspaces": [
//       "C:\\Work\\Game"
//     ]
//   }
//
// (no line feed after the closing brace; "workspaces": [] when empty).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-client/records/schema_version.hpp"
#include "vesk-core/codec/describe.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::records {

inline constexpr const char* kMountedRegistryFileName = "mounted-workspaces.json";

struct MountedRegistry {
  std::uint32_t schema_version = default_schema_version();  // kept as read
  std::vector<std::string> workspaces;

  static constexpr auto describe() {
    using namespace vesk_core::codec;
    return record<MountedRegistry>("MountedRegistry", Missing::Default,
                                   field("schema_version", &MountedRegistry::schema_version),
                                   field("workspaces", &MountedRegistry::workspaces));
  }

  // `{}` reads as the default registry. Serialization error with the JSON
  // reader's text.
  static vesk_core::CoreResult<MountedRegistry> deserialize_json(std::span<const std::uint8_t> json);
  // The file text shown above.
  std::string serialize_json() const;

  friend bool operator==(const MountedRegistry&, const MountedRegistry&) = default;
};

// Whether the folder `entry` still holds a workspace: whether the metadata of
// its ".vesk/workspace.mdb" can be read. Entries that fail stay in the file;
// only the readers leave them out.
bool registry_entry_is_live(std::string_view entry);

}  // namespace vesk_client::records
