#pragma once
// One preview load: the file's kind from its extension alone (never from its
// content), its size, and what the kind's loader gives. It runs on a thread
// of the background runtime's blocking pool and touches no UI state.
//
//   kind      extensions
//   "image"   png jpg jpeg webp tga bmp gif dds psd exr
//   "audio"   wav
//   "3d"      obj
//   "text"    txt md rs cpp h hpp c cs toml json yaml yml ini cfg xml ush usf hlsl glsl
//   "binary"  every other extension, and a name without one

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vesk-client-ui/preview/records.hpp"

namespace vesk_client_ui::preview {

inline constexpr std::uint32_t kPreviewMaxDim = 1024;
inline constexpr std::uint64_t kPreviewMaxEdges = 2500;
inline constexpr std::uint64_t kPreviewBuckets = 64;
inline constexpr std::size_t kPreviewTextBytes = 32768;

// The text after the last dot of the file name (both "\" and "/" end a
// folder name), ASCII-lower-cased; empty when the name has no dot but its
// first character, or the extension is not UTF-8.
[[nodiscard]] std::string preview_extension(std::string_view path);
[[nodiscard]] std::string_view preview_kind(std::string_view extension);

// Never fails as a whole: a loader's failure lands in `error`, with kind,
// extension, size and both paths filled. Only an internal failure of a
// decoder (std::bad_alloc, say) leaves it as an exception, for the caller's
// job boundary.
[[nodiscard]] AssetPreview classify_file_kind(const std::optional<std::string>& workspace_root,
                                              const std::string& path);

// What a load of `path` gives when its job fails as a whole (a decoder's
// internal failure, which the runtime's blocking pool hands back as text):
// kind "binary", no content, "Media decode worker failed: {}", so the slot
// shows the failure and stops loading.
[[nodiscard]] AssetPreview worker_failure_preview(const std::string& path, std::string_view failure);

}  // namespace vesk_client_ui::preview
