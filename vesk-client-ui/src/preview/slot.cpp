/*
 * Ties a preview slot to its entry in the image store: an upload registers the pixels and keeps
 * the returned id, and replacing or clearing the slot gives the old id back, unless the incoming
 * slot carries the same one. With a null store nothing is registered or released.
 */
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
  static_cast<PreviewFields&>(slot) = std::move(static_cast<PreviewFields&>(preview));
  if (store != nullptr && preview.image) {
    const PreviewImage& image = *preview.image;
    const auto registered = store->insert_rgba8(image.width, image.height, image.pixels);
    // A refused insert is not an error here: the slot keeps its fields and simply has no texture.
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
