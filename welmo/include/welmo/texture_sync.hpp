#pragma once
// The step of a GPU-drawn frame that hands the back end the images it
// needs: the video frames it keeps as external textures, the textures that
// changed (with their pixels) and the ids of every live texture, so the back
// end drops the copies nobody lists any more. The glyph atlas planes travel
// with the frame itself, never through here.
//
// Up to 16 uploads a frame pass through a fixed array; only bursts above
// that build a list. Unchanged textures cost their id in the live list.

#include <cstdint>
#include <vector>

#include "welmo-hal/backend.hpp"
#include "welmo-text/image_store.hpp"

namespace welmo::texture_sync {

inline constexpr std::size_t kInlineUploads = 16;

// Kept by the runner from frame to frame: the lists are refilled each call,
// the two flags are what the previous call returned.
struct TextureSyncState {
  std::vector<welmo_text::image_store::TextureRects> updates;
  std::vector<std::uint32_t> live_textures;
  std::vector<std::uint32_t> live_externals;
  bool uploaded_last = false;
  bool externals_last = false;

  // Scratch, kept so a steady frame allocates nothing.
  std::vector<welmo_text::image_store::TextureView> views;
  std::vector<welmo_hal::textures::ExternalTextureDesc> externals;
  std::vector<welmo_hal::textures::RgbaTextureUpdate> spilled;
  std::vector<welmo_core::damage::DamageRect> rects;
};

struct TextureSyncResult {
  bool uploaded = false;           // textures were handed over
  bool externals_present = false;  // the store holds video frames
  bool used_list = false;          // more than kInlineUploads uploads this call
};

TextureSyncResult sync_textures(welmo_text::image_store::ImageStore& store, welmo_hal::backend::GpuBackend& backend,
                                TextureSyncState& state);

}  // namespace welmo::texture_sync
