#pragma once
// Symbolic links. Linux has no file/folder distinction and needs no
// privilege, but callers keep a fallback for platforms that refuse links;
// the Symlink fault hook makes that fallback reachable in tests.

#include <filesystem>

#include "oslayer/io_error.hpp"

namespace oslayer::symlink {

// Creates `link` pointing at `target` (stored as given, not resolved).
IoResult<void> create_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

// The stored target of a link; InvalidInput when `link` is not a link.
IoResult<std::filesystem::path> read_symlink(const std::filesystem::path& link);

}  // namespace oslayer::symlink
