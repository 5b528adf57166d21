// Any bytes as an OpenEXR file, the first byte choosing the size limit,
// read from a file as the preview loader reads one: a picture that comes
// back fits the clamped limit and holds exactly width x height RGBA pixels;
// anything else is an "EXR decode error: ...".
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "preview_image_check.hpp"
#include "vesk-client-ui/preview/image.hpp"

namespace {

// One file per fuzzing process, removed when it ends.
struct InputFile {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("vesk-fuzz-exr-" + std::to_string(::getpid()) + ".exr");
  ~InputFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const InputFile input;
  if (size < 1) return 0;
  {
    std::ofstream out(input.path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    if (!out) __builtin_trap();
  }
  const std::uint32_t max_dim = std::uint32_t{data[0]} * 16;
  const auto image = vesk_client_ui::preview::load_preview_image(std::nullopt, input.path.string(), max_dim);
  vesk_fuzz::check_preview_image(image, max_dim);
  return 0;
}
