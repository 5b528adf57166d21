/*
 * Decodes an embedded image on first request, puts it in the image store and answers later
 * requests for the same id from the cache, so preloading just runs that first request early.
 */
#include "vesk-welmo-common/icons/embedded.hpp"

#include "welmo-text/image.hpp"

namespace vesk_welmo_common::icons {

EmbeddedTexture embedded_image_texture(EmbeddedTextures& cache, std::uint8_t id,
                                       welmo_text::image_store::ImageStore& store) {
  if (const auto found = cache.records.find(id); found != cache.records.end()) return found->second;
  EmbeddedTexture record;
  const std::span<const std::uint8_t> bytes = cache.source ? cache.source(id) : std::span<const std::uint8_t>();
  if (auto image = welmo_text::image::decode_image_bytes(bytes)) {
    const welmo_text::image_store::Registered reg = store.insert_rgba8(image->width, image->height, image->pixels);
    if (reg.ok) record = {true, reg.image_id, image->width, image->height};
  }
  // Failures are stored too, as a default record, so a bad or absent image is not decoded again on
  // every request.
  cache.records.emplace(id, record);
  return record;
}

void preload_embedded_images(EmbeddedTextures& cache, std::span<const std::uint8_t> ids,
                             welmo_text::image_store::ImageStore& store) {
  for (const std::uint8_t id : ids) (void)embedded_image_texture(cache, id, store);
}

}  // namespace vesk_welmo_common::icons
