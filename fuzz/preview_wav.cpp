// Any bytes as a WAV file, the first byte choosing the bucket count: the
// summary has the clamped number of peaks, each in [0, 1], and a finite,
// non-negative duration; every read stays inside the file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "vesk-client-ui/preview/wav.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vesk_client_ui::preview;
  if (size < 1) return 0;
  const std::uint64_t buckets = std::uint64_t{data[0]} * 3;
  const std::span<const std::uint8_t> file(data + 1, size - 1);
  const WavSource source{file.size(), [&](std::span<std::uint8_t> out, std::uint64_t at) {
                           if (at > file.size() || out.size() > file.size() - at) __builtin_trap();
                           std::memcpy(out.data(), file.data() + at, out.size());
                           return oslayer::IoResult<std::size_t>(out.size());
                         }};
  const auto summary = parse_wav_source(source, buckets);
  if (!summary) return 0;
  const std::uint64_t n = buckets < 16 ? 16 : buckets > 512 ? 512 : buckets;
  if (summary->peaks.size() != n) __builtin_trap();
  for (const float p : summary->peaks)
    if (!(p >= 0.0f && p <= 1.0f)) __builtin_trap();
  if (!std::isfinite(summary->duration_secs) || summary->duration_secs < 0 || summary->channels == 0 ||
      summary->sample_rate == 0)
    __builtin_trap();
  return 0;
}
