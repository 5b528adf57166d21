#pragma once
// Builds GIF files for tests and benchmarks: whole files through giflib's
// encoder, and raw LZW code streams for files giflib would refuse to write.
// Header-only.

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace gif_writer {

using Buffer = std::vector<std::uint8_t>;

struct Rgb {
  std::uint8_t r, g, b;
};

struct Image {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<std::uint8_t> indices;  // width * height, in display row order
  bool interlaced = false;
  int delay = -1;  // hundredths; -1 writes no graphic control extension
  int disposal = 0;
  int transparent = -1;
  std::vector<Rgb> local;  // empty: the global table
};

inline ColorMapObject* make_map(const std::vector<Rgb>& colours) {
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(colours.size()), nullptr);
  if (map == nullptr) throw std::runtime_error("GifMakeMapObject");
  for (std::size_t i = 0; i < colours.size(); ++i)
    map->Colors[i] = GifColorType{colours[i].r, colours[i].g, colours[i].b};
  return map;
}

inline int write_out(GifFileType* file, const GifByteType* data, int len) {
  auto* out = static_cast<Buffer*>(file->UserData);
  out->insert(out->end(), data, data + len);
  return len;
}

// Colour tables must hold a power of two entries (2..256).
inline Buffer encode(int screen_w, int screen_h, const std::vector<Rgb>& global, const std::vector<Image>& images) {
  Buffer out;
  int error = 0;
  GifFileType* file = EGifOpen(&out, write_out, &error);
  if (file == nullptr) throw std::runtime_error("EGifOpen");
  EGifSetGifVersion(file, true);
  ColorMapObject* gmap = global.empty() ? nullptr : make_map(global);
  if (EGifPutScreenDesc(file, screen_w, screen_h, 8, 0, gmap) != GIF_OK) throw std::runtime_error("screen");
  if (gmap) GifFreeMapObject(gmap);
  for (const Image& image : images) {
    if (image.delay >= 0 || image.transparent >= 0 || image.disposal != 0) {
      GraphicsControlBlock gcb{};
      gcb.DisposalMode = image.disposal;
      gcb.DelayTime = image.delay < 0 ? 0 : image.delay;
      gcb.TransparentColor = image.transparent;
      GifByteType ext[4];
      const std::size_t len = EGifGCBToExtension(&gcb, ext);
      if (EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext) != GIF_OK)
        throw std::runtime_error("gce");
    }
    ColorMapObject* lmap = image.local.empty() ? nullptr : make_map(image.local);
    if (EGifPutImageDesc(file, image.left, image.top, image.width, image.height, image.interlaced, lmap) !=
        GIF_OK)
      throw std::runtime_error("image");
    if (lmap) GifFreeMapObject(lmap);
    // giflib writes rows in the order given: an interlaced image takes them
    // pass by pass.
    std::vector<int> order;
    if (image.interlaced) {
      for (int pass = 0; pass < 4; ++pass) {
        static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        for (int y = kStart[pass]; y < image.height; y += kStep[pass]) order.push_back(y);
      }
    } else {
      for (int y = 0; y < image.height; ++y) order.push_back(y);
    }
    std::vector<GifPixelType> row(static_cast<std::size_t>(image.width));
    for (int y : order) {
      std::memcpy(row.data(), image.indices.data() + static_cast<std::size_t>(y) * image.width, row.size());
      if (EGifPutLine(file, row.data(), image.width) != GIF_OK) throw std::runtime_error("line");
    }
    // giflib keeps its copy of a local table until the next image with one;
    // freeing it here keeps it from leaking when none follows.
    if (file->Image.ColorMap != nullptr) {
      GifFreeMapObject(file->Image.ColorMap);
      file->Image.ColorMap = nullptr;
    }
  }
  if (EGifCloseFile(file, &error) != GIF_OK) throw std::runtime_error("close");
  return out;
}

// An LZW code stream that writes every index as a literal after a clear
// code, so the code width never grows; `extra` codes are appended as given.
inline Buffer literal_codes(const std::vector<std::uint8_t>& indices, unsigned min_code_size,
                            const std::vector<unsigned>& extra = {}, bool end_code = true) {
  Buffer out;
  std::uint32_t bits = 0;
  unsigned count = 0;
  const unsigned width = min_code_size + 1;
  const auto put = [&](unsigned code) {
    bits |= code << count;
    count += width;
    while (count >= 8) {
      out.push_back(static_cast<std::uint8_t>(bits));
      bits >>= 8;
      count -= 8;
    }
  };
  const unsigned clear = 1u << min_code_size;
  for (std::uint8_t index : indices) {
    put(clear);
    put(index);
  }
  for (unsigned code : extra) put(code);
  if (end_code) put(clear + 1);
  if (count > 0) out.push_back(static_cast<std::uint8_t>(bits));
  return out;
}

// Splits `data` into sub-blocks of at most 255 bytes, with the terminator.
inline Buffer sub_blocks(const Buffer& data) {
  Buffer out;
  for (std::size_t i = 0; i < data.size(); i += 255) {
    const std::size_t len = std::min<std::size_t>(255, data.size() - i);
    out.push_back(static_cast<std::uint8_t>(len));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
               data.begin() + static_cast<std::ptrdiff_t>(i + len));
  }
  out.push_back(0);
  return out;
}

inline void put16(Buffer& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// "GIF89a", the screen and a 4-entry global table (black, red, green, blue).
inline Buffer raw_header(unsigned screen_w, unsigned screen_h) {
  Buffer out = {'G', 'I', 'F', '8', '9', 'a'};
  put16(out, screen_w);
  put16(out, screen_h);
  out.push_back(0x81);
  out.push_back(0);
  out.push_back(0);
  const std::uint8_t table[12] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  out.insert(out.end(), table, table + 12);
  return out;
}

// An image descriptor (no local table) with minimum code size 2.
inline void raw_image(Buffer& out, unsigned left, unsigned top, unsigned w, unsigned h, const Buffer& data,
                      std::uint8_t packed = 0) {
  out.push_back(0x2C);
  put16(out, left);
  put16(out, top);
  put16(out, w);
  put16(out, h);
  out.push_back(packed);
  out.push_back(2);
  const Buffer blocks = sub_blocks(data);
  out.insert(out.end(), blocks.begin(), blocks.end());
}

struct RefFrame {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0, height = 0, delay_ms = 0;
};

inline int read_mem(GifFileType* file, GifByteType* out, int len) {
  auto* cursor = static_cast<std::pair<const Buffer*, std::size_t>*>(file->UserData);
  const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(len),
                                                       cursor->first->size() - cursor->second));
  std::memcpy(out, cursor->first->data() + cursor->second, static_cast<std::size_t>(n));
  cursor->second += static_cast<std::size_t>(n);
  return n;
}

// giflib's decode (DGifSlurp), composed the way a GIF viewer does:
// transparency, the local or global table, opaque black past the table,
// disposal 2 to transparent black and 3 to the previous canvas; delays below
// 20 ms read as 20, none as 100.
inline std::optional<std::vector<RefFrame>> giflib_frames(const Buffer& bytes) {
  std::pair<const Buffer*, std::size_t> cursor{&bytes, 0};
  int error = 0;
  GifFileType* file = DGifOpen(&cursor, read_mem, &error);
  if (file == nullptr) return std::nullopt;
  if (DGifSlurp(file) != GIF_OK) {
    DGifCloseFile(file, &error);
    return std::nullopt;
  }
  const int sw = file->SWidth, sh = file->SHeight;
  std::vector<std::uint8_t> canvas(static_cast<std::size_t>(sw) * sh * 4, 0);
  std::vector<std::uint8_t> saved;
  std::vector<RefFrame> frames;
  for (int i = 0; i < file->ImageCount; ++i) {
    const SavedImage& image = file->SavedImages[i];
    GraphicsControlBlock gcb{};
    if (DGifSavedExtensionToGCB(file, i, &gcb) != GIF_OK) {
      gcb = GraphicsControlBlock{};
      gcb.DelayTime = 10;
      gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    }
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : file->SColorMap;
    if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;
    const GifImageDesc& desc = image.ImageDesc;
    for (int y = 0; y < desc.Height; ++y) {
      const int cy = desc.Top + y;
      if (cy >= sh) break;
      const GifByteType* src = image.RasterBits + static_cast<std::size_t>(y) * desc.Width;
      std::uint8_t* row = canvas.data() + static_cast<std::size_t>(cy) * sw * 4;
      for (int x = 0; x < desc.Width; ++x) {
        const int cx = desc.Left + x;
        if (cx >= sw) break;
        const int index = src[x];
        if (index == gcb.TransparentColor) continue;
        std::uint8_t* out = row + static_cast<std::size_t>(cx) * 4;
        if (index < map->ColorCount) {
          out[0] = map->Colors[index].Red, out[1] = map->Colors[index].Green, out[2] = map->Colors[index].Blue;
        } else {
          out[0] = out[1] = out[2] = 0;
        }
        out[3] = 255;
      }
    }
    const auto delay_ms = static_cast<std::uint32_t>(std::max(gcb.DelayTime, 2) * 10);
    frames.push_back(RefFrame{canvas, static_cast<std::uint32_t>(sw), static_cast<std::uint32_t>(sh), delay_ms});
    if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
      for (int y = desc.Top; y < std::min(sh, desc.Top + desc.Height); ++y)
        for (int x = desc.Left; x < std::min(sw, desc.Left + desc.Width); ++x)
          std::memset(canvas.data() + (static_cast<std::size_t>(y) * sw + x) * 4, 0, 4);
    } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
      canvas.swap(saved);
    }
  }
  DGifCloseFile(file, &error);
  return frames;
}

}  // namespace gif_writer
