// Animated GIF decoding on one core: our decoder against giflib's DGifSlurp
// followed by the same frame composition (transparency, disposal), over a
// corpus giflib's encoder writes in memory (small icons to 640 x 360, full
// and partial frames, interlaced and not). Prints composed frames per second
// for both and, last, "ratio: X" (ours / giflib, higher is better).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gif_writer.hpp"
#include "welmo-text/gif.hpp"

namespace {

// With partial set, w and h must be at least 2, since make takes offsets modulo half of each.
struct Spec {
  int w, h, frames;
  bool partial, interlaced;
};

gif_writer::Buffer make(const Spec& s, std::uint32_t seed) {
  std::vector<gif_writer::Rgb> palette;
  for (int c = 0; c < 256; ++c)
    palette.push_back({static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c * 3), static_cast<std::uint8_t>(255 - c)});
  std::vector<gif_writer::Image> images;
  for (int f = 0; f < s.frames; ++f) {
    gif_writer::Image image;
    // The first frame covers the whole canvas; later partial ones are half as wide and high. Their
    // offset stays below the other half, so they never cross the edge: at width 64, frame 5 starts
    // at 35 % 32 = 3 and ends before column 35.
    image.width = s.partial && f > 0 ? s.w / 2 : s.w;
    image.height = s.partial && f > 0 ? s.h / 2 : s.h;
    image.left = s.partial && f > 0 ? (f * 7) % (s.w / 2) : 0;
    image.top = s.partial && f > 0 ? (f * 5) % (s.h / 2) : 0;
    image.interlaced = s.interlaced;
    image.delay = 4;
    // Frames 2, 5, 8 and so on use disposal 2, which clears their area to the background before
    // the next frame; the others use 1 and stay in place.
    image.disposal = f % 3 == 2 ? 2 : 1;
    // Pixels are indexes from 0 to 255, so -1 matches none of them in the first frame.
    image.transparent = f > 0 ? 0 : -1;
    std::uint32_t state = seed + static_cast<std::uint32_t>(f) * 7919u;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) {
        // Runs of colour with some noise, like drawn animation frames.
        state = state * 1664525u + 1013904223u;
        // For x = 16, y = 12 in frame 1 the sum is 2 + 2 + 1 = 5, and 65 % 64 gives index 1. About
        // one pixel in 16, when the top four bits of state are zero, takes a noise index instead.
        const int base = ((x / 8 + y / 6 + f) * 13) % 64;
        image.indices.push_back(static_cast<std::uint8_t>((state >> 28) == 0 ? (state >> 20) & 255 : base));
      }
    images.push_back(std::move(image));
  }
  return gif_writer::encode(s.w, s.h, palette, images);
}

template <typename Decode>
double best_frames_per_s(const std::vector<gif_writer::Buffer>& files, std::uint64_t frames_per_pass, int repeats,
                         Decode decode) {
  using Clock = std::chrono::steady_clock;
  // The fastest of five rounds counts, as it is the one least disturbed by other work on the
  // machine.
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    std::uint64_t frames = 0;
    const auto start = Clock::now();
    for (int r = 0; r < repeats; ++r)
      for (const auto& f : files) frames += decode(f);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // decode returns 0 for a failed file, so a failure leaves the sum short and ends the program
    // before a rate is printed. The check runs after the clock is read.
    if (frames != frames_per_pass * static_cast<std::uint64_t>(repeats)) {
      std::fprintf(stderr, "bench-gif_decode: a decode failed during timing\n");
      std::exit(1);
    }
    best = std::max(best, static_cast<double>(frames) / seconds);
  }
  return best;
}

}  // namespace

int main() {
  const Spec specs[] = {{32, 32, 24, false, false},   {64, 64, 30, true, false},  {128, 96, 20, false, true},
                        {256, 256, 16, true, false},  {320, 240, 12, false, false}, {640, 360, 8, true, true}};
  std::vector<gif_writer::Buffer> files;
  std::uint64_t frames_per_pass = 0;
  std::uint64_t pixels_per_pass = 0;
  std::uint32_t seed = 1;
  for (const Spec& s : specs) {
    auto file = make(s, seed++);
    const auto ours = welmo_text::image::decode_gif_frames(file);
    const auto ref = gif_writer::giflib_frames(file);
    // Both results must be present before their sizes are read, and the pixel loop stops at the
    // first frame that differs. Only files on which the two decoders agree reach the timing.
    bool same = ours && ref && ours->size() == ref->size();
    for (std::size_t i = 0; same && i < ours->size(); ++i) same = (*ours)[i].pixels == (*ref)[i].pixels;
    if (!same) {
      std::fprintf(stderr, "bench-gif_decode: a %dx%d animation decodes differently\n", s.w, s.h);
      return 1;
    }
    frames_per_pass += ours->size();
    // Partial frames count as full canvases, because the decoders return composed frames.
    pixels_per_pass += ours->size() * static_cast<std::uint64_t>(s.w) * s.h;
    files.push_back(std::move(file));
  }
  // The six files make 4206592 pixels a pass, so 20000000 / 4206592 = 4, plus 1, gives 5 passes a
  // round, or 550 frames from the 110 per pass.
  const int repeats = static_cast<int>(std::max<std::uint64_t>(1, 20'000'000 / pixels_per_pass + 1));
  const double ours = best_frames_per_s(files, frames_per_pass, repeats, [](const gif_writer::Buffer& f) {
    const auto frames = welmo_text::image::decode_gif_frames(f);
    return frames ? frames->size() : 0;
  });
  const double theirs = best_frames_per_s(files, frames_per_pass, repeats, [](const gif_writer::Buffer& f) {
    const auto frames = gif_writer::giflib_frames(f);
    return frames ? frames->size() : 0;
  });
  std::printf("files: %zu, frames per pass: %llu\n", files.size(), static_cast<unsigned long long>(frames_per_pass));
  std::printf("ours: %.0f frames/s\ngiflib: %.0f frames/s\n", ours, theirs);
  std::printf("ratio: %.2f\n", ours / theirs);
  return 0;
}
