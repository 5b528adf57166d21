#pragma once
// A loaded preview turned into a comparator slot, its picture registered in
// the window's image store; and the two ways a slot's content goes, both of
// which give the slot's texture back, so browsing assets never piles up
// textures. A slot owns its texture: swapping two slots swaps the owners.
// UI thread only, like the image store.

#include "vesk-client-ui/preview/records.hpp"
#include "welmo-text/image_store.hpp"

namespace vesk_client_ui::preview {

// Every field but the picture is moved over; the picture becomes the slot's
// texture when a store is given and takes it, else the slot has none. The
// pixels are released either way. `loading` is false.
[[nodiscard]] PreviewSlot preview_texture_upload(AssetPreview preview,
                                                 welmo_text::image_store::ImageStore* store);

// The slot takes `next`, releasing its own texture first.
void replace_slot(PreviewSlot& slot, PreviewSlot next, welmo_text::image_store::ImageStore* store);

// The slot holds nothing afterwards: no preview, no requested path, not
// loading; its texture is released.
void clear_slot(PreviewSlot& slot, welmo_text::image_store::ImageStore* store);

}  // namespace vesk_client_ui::preview
