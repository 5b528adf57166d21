// Opening an index file of any content never misbehaves, and what opens keeps
// its promises: iteration yields only valid locations, and lookups of the
// yielded keys never fail. The first input byte picks whether the trailer is
// recomputed first, so the slots behind a passing digest get exercised too.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "oslayer/events.hpp"
#include "vesk-cas/mmap_index.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    oslayer::events::set_sink([](const oslayer::events::Event&) {});
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  std::vector<std::uint8_t> file(data + 1, data + size);
  if ((data[0] & 1) != 0 && file.size() >= 64) {
    const std::size_t data_len = file.size() - 32;
    const auto digest = vesk_core::hash::blake3_digest(std::span<const std::uint8_t>(file.data(), data_len));
    std::memcpy(file.data() + data_len, digest.bytes.data(), 32);
  }

  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("vesk-fuzz-index-open-" + std::to_string(::getpid()) + ".idx");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }

  auto opened = vesk_cas::mmap_index::open_mmap_index(path);
  if (!opened) {
    (void)opened.error().to_string();
    return 0;
  }
  if (opened->capacity() == 0 || opened->count() > opened->capacity()) std::abort();
  auto it = opened->iter();
  std::size_t yielded = 0;
  while (auto e = it.next()) {
    if (!e->location.is_valid()) std::abort();
    if (++yielded > opened->capacity()) std::abort();
    if (auto found = opened->get(e->hash); found && !found->is_valid()) std::abort();
  }
  vesk_core::hash::Blake3Hash probe;
  std::memcpy(probe.bytes.data(), file.data(), std::min<std::size_t>(file.size(), 32));
  if (auto found = opened->get(probe); found && !found->is_valid()) std::abort();
  return 0;
}
