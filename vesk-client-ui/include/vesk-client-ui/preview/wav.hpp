#pragma once
// The amplitude summary of a RIFF/WAVE file: the chunk walk for "fmt " and
// "data", then the first channel's peak in each of n buckets, from at most
// 127 sampled frames per bucket. Only the chunk headers, the format's 16
// bytes and the sampled frames are read, so a recording of any length costs
// a bounded number of small reads and no buffer of its size.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "oslayer/io_error.hpp"
#include "vesk-client-ui/preview/records.hpp"

namespace vesk_client_ui::preview {

inline constexpr std::string_view kWavHeaderText = "Invalid WAV header";
inline constexpr std::string_view kWavNoFormatText = "Missing WAV fmt chunk";

// What parse_wav_source reads: the length, and positional reads that fill as
// much of the buffer as they can (0 at the end).
struct WavSource {
  std::uint64_t size = 0;
  std::function<oslayer::IoResult<std::size_t>(std::span<std::uint8_t>, std::uint64_t)> read_at;
};

// bucket_count is clamped to 16..512. Failures: "WAV read error: {}",
// "Invalid WAV header", "Missing WAV fmt chunk".
[[nodiscard]] std::expected<WavSummary, std::string> parse_wav(const std::string& path, std::uint64_t bucket_count);
[[nodiscard]] std::expected<WavSummary, std::string> parse_wav_source(const WavSource& source,
                                                                      std::uint64_t bucket_count);

}  // namespace vesk_client_ui::preview
