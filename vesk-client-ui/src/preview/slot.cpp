#include "vesk-client-ui/preview/slot.hpp"

#include <utility>

namespace vesk_client_ui::preview {

namespace {

void release_texture(PreviewSlot& slot, welmo_text::image_store::ImageStore* store) {
  if (slot.texture && store != nullptr) (void)store->release(slot.texture->id);
  slot.texture.reset();
}

}  // namespace

PreviewSlot preview_texture_upload(AssetPreview preview, welmo_text::image_store::ImageStore* store) {
  PreviewSlot slot;
  slot.path = std::move(preview.path);
  slot.requested_path = std::move(preview.requested_path);
  slot.kind = std::move(preview.kind);
  slot.extension = std::move(preview.extension);
  slot.size_bytes = preview.size_bytes;
  slot.text = std::move(preview.text);
  slot.width = preview.width;
  slot.height = preview.height;
  slot.vertex_count = preview.vertex_count;
  slot.triangle_count = preview.triangle_count;
  slot.mesh = std::move(preview.mesh);
  slot.sample_rate = preview.sample_rate;
  slot.channels = preview.channels;
  slot.duration_secs = preview.duration_secs;
  slot.peaks = std::move(preview.peaks);
  slot.error = std::move(preview.error);
  if (store != nullptr && preview.image) {
    const PreviewImage& image = *preview.image;
    const auto registered = store->insert_rgba8(image.width, image.height, image.pixels);
    if (registered.ok) slot.texture = PreviewTexture{registered.image_id, image.width, image.height};
  }
  return slot;
}

void replace_slot(PreviewSlot& slot, PreviewSlot next, welmo_text::image_store::ImageStore* store) {
  // Taking the slot's own texture back would release what it now holds.
  if (!(slot.texture && next.texture && slot.texture->id == next.texture->id)) release_texture(slot, store);
  slot = std::move(next);
}

void clear_slot(PreviewSlot& slot, welmo_text::image_store::ImageStore* store) {
  release_texture(slot, store);
  slot = PreviewSlot{};
}

}  // namespace vesk_client_ui::preview
