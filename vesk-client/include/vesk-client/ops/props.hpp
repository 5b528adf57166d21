#pragma once
// Properties: a revision property is written on the server at once; a
// versioned property of a path is kept in the path's workspace entry and
// travels with the next commit of that path.
//
//   co_await ops::set_property(root, std::nullopt, "art/hero.psd", "vesk:owner", "ana");
//   co_await ops::set_property(root, 12, std::nullopt, "vesk:note", "release build");

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::ops {

inline constexpr std::string_view kPropsetCommandPrefix = "vesk propset ";

// With a revision: SetRevProp on the workspace's server (the path is not
// used; nothing local is written). Without one: the key is set on the
// entry of the path (a local path; none: the workspace root), which becomes
// "modified" when it was "clean" (an untracked path gets a new "modified"
// entry in "default"); an earlier local deletion of the key is dropped and
// the change recorded as "vesk propset {key}". Nothing here deletes a
// property.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<void>> set_property(
    std::filesystem::path root, std::optional<std::uint64_t> revision, std::optional<std::string> path,
    std::string key, std::string value, transport::Transport& transport = transport::Transport::process());

inline constexpr std::string_view kPropdelCommandPrefix = "vesk propdel ";

// Deletes the versioned property `key` of the local path's entry (a missing
// key is no error; a "clean" entry becomes "modified"), saves the state,
// records the key as deleted for the next commit and the change as
// "vesk propdel {key}" in the operation log. A path without an entry leaves
// the state as it is, but the deletion and the operation are still recorded.
// Steps already done stay done when a later one fails.
[[nodiscard]] vesk_core::CoreResult<void> delete_property(const std::filesystem::path& root, std::string_view path,
                                                          const std::string& key);

}  // namespace vesk_client::ops
