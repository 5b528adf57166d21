#pragma once
// The preview loader's records: what a load yields for one file
// (AssetPreview, carried to the UI thread by the bridge's event), the
// picture and mesh inside it, the WAV summary, and what the UI keeps per
// comparator slot (PreviewSlot).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk_client_ui::preview {

// RGBA8, rows top-down, 4 bytes per pixel in the order R, G, B, A, no row
// padding: pixels.size() == width * height * 4.
struct PreviewImage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const PreviewImage&, const PreviewImage&) = default;
};

// A wireframe normalised into -1..1 on its longest side; every edge index is
// below vertices.size().
struct MeshPreview {
  std::vector<std::array<float, 3>> vertices;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> edges;
  std::uint64_t triangle_count = 0;

  friend bool operator==(const MeshPreview&, const MeshPreview&) = default;
};

struct WavSummary {
  double duration_secs = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::vector<float> peaks;  // each in [0, 1]

  friend bool operator==(const WavSummary&, const WavSummary&) = default;
};

// What a load's result and a slot both hold. kind, extension, size_bytes
// and both paths are always filled; the rest belongs to the kind, and
// `error` holds the kind's failure text (the fields before the failure stay
// filled).
struct PreviewFields {
  std::string path;
  std::string requested_path;  // the UI matches results to requests by it
  std::string kind;            // "binary", "text", "3d", "audio" or "image"
  std::string extension;       // ASCII-lower-cased; empty without one
  std::uint64_t size_bytes = 0;
  std::optional<std::string> text;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint64_t> vertex_count;
  std::optional<std::uint64_t> triangle_count;
  std::optional<MeshPreview> mesh;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint16_t> channels;
  std::optional<double> duration_secs;
  std::optional<std::vector<float>> peaks;
  std::optional<std::string> error;

  friend bool operator==(const PreviewFields&, const PreviewFields&) = default;
};

// One load's result, with the display-sized picture of an image.
struct AssetPreview : PreviewFields {
  std::optional<PreviewImage> image;

  friend bool operator==(const AssetPreview&, const AssetPreview&) = default;
};

// A texture of the image store: its image id and size.
struct PreviewTexture {
  std::uint32_t id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const PreviewTexture&, const PreviewTexture&) = default;
};

// What the UI keeps for one comparator slot: the preview's fields, its
// picture living in the image store as `texture`. The slot owns that
// texture: replace_slot and clear_slot give it back. A slot holds no preview
// while `kind` is empty; requested_path and loading are kept even then.
struct PreviewSlot : PreviewFields {
  std::optional<PreviewTexture> texture;
  bool loading = false;

  [[nodiscard]] bool has_preview() const { return !kind.empty(); }

  friend bool operator==(const PreviewSlot&, const PreviewSlot&) = default;
};

}  // namespace vesk_client_ui::preview
