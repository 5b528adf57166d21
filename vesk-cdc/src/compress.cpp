#include "vesk-cdc/compress.hpp"

#include <zstd.h>
#include <zstd_errors.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "oslayer/parallel.hpp"

namespace vesk_cdc::compress {
namespace {

using vesk_core::error::CoreError;
using vesk_core::fail;

constexpr std::size_t kMinCompressLen = 128;
constexpr std::size_t kMinEntropySampleLen = 512;
constexpr double kIncompressibleBitsPerByte = 7.82;

// One context of each kind per thread, created on first use. No wait happens
// while a context is in use, so a pool thread never re-enters its own.
struct ThreadContexts {
  struct CFree { void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); } };
  struct DFree { void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); } };
  std::unique_ptr<ZSTD_CCtx, CFree> cctx;
  std::unique_ptr<ZSTD_DCtx, DFree> dctx;

  ZSTD_CCtx* compressor() {
    if (!cctx) {
      ZSTD_CCtx* c = ZSTD_createCCtx();
      if (c == nullptr) return nullptr;
      if (ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, kZstdLevel))) {
        ZSTD_freeCCtx(c);
        return nullptr;
      }
      cctx.reset(c);
    }
    return cctx.get();
  }
  ZSTD_DCtx* decompressor() {
    if (!dctx) dctx.reset(ZSTD_createDCtx());
    return dctx.get();
  }
};

ThreadContexts& thread_contexts() {
  thread_local ThreadContexts contexts;
  return contexts;
}

struct Signature {
  std::size_t offset;
  std::string_view bytes;
};

// Formats that are compressed already; a zstd attempt on them is wasted work.
constexpr std::array<Signature, 16> kCompressedSignatures{{
    {0, std::string_view("\x04\x22\x4D\x18", 4)},              // LZ4 frame
    {0, std::string_view("\x1F\x8B\x08", 3)},                  // gzip
    {0, std::string_view("\x28\xB5\x2F\xFD", 4)},              // zstd frame
    {0, std::string_view("\x37\x7A\xBC\xAF", 4)},              // 7z
    {0, std::string_view("BZh", 3)},                           // bzip2
    {0, std::string_view("DDS ", 4)},                          // DDS texture
    {0, std::string_view("OggS", 4)},                          // Ogg
    {0, std::string_view("PK\x03\x04", 4)},                    // ZIP
    {0, std::string_view("Rar!", 4)},                          // RAR
    {0, std::string_view("fLaC", 4)},                          // FLAC
    {0, std::string_view("\x89PNG\x0D\x0A\x1A\x0A", 8)},       // PNG
    {0, std::string_view("\xFD\x37\x7A\x58\x5A\x00", 6)},      // xz
    {0, std::string_view("\xFF\xD8\xFF", 3)},                  // JPEG
    {4, std::string_view("ftyp", 4)},                          // ISO base media
    {0, std::string_view("RIFF", 4)},                          // WebP, with the next entry
    {8, std::string_view("WEBP", 4)},
}};

bool matches(std::span<const std::uint8_t> bytes, const Signature& sig) {
  return bytes.size() >= sig.offset + sig.bytes.size() &&
         std::memcmp(bytes.data() + sig.offset, sig.bytes.data(), sig.bytes.size()) == 0;
}

bool has_compressed_signature(std::span<const std::uint8_t> bytes) {
  // The last two entries form one signature (RIFF ... WEBP).
  for (std::size_t i = 0; i + 2 < kCompressedSignatures.size(); ++i)
    if (matches(bytes, kCompressedSignatures[i])) return true;
  return matches(bytes, kCompressedSignatures[14]) && matches(bytes, kCompressedSignatures[15]);
}

// zstd into at most `capacity` bytes; fails when the frame would not fit,
// or is `keep_below` bytes or longer (then it is never copied out).
std::expected<std::vector<std::uint8_t>, std::string> compress_bounded(
    std::span<const std::uint8_t> bytes, std::size_t capacity, std::size_t keep_below) {
  ZSTD_CCtx* cctx = thread_contexts().compressor();
  if (cctx == nullptr) return std::unexpected(std::string("failed to create zstd compression context"));
  // Room left uninitialised: most attempts on stored chunks are thrown
  // away, and zeroing the whole bound cost a sixth of each attempt.
  const auto room = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  const std::size_t n = ZSTD_compress2(cctx, room.get(), capacity, bytes.data(), bytes.size());
  if (ZSTD_isError(n)) {
    // A failed call may leave the context mid-frame; the next one starts clean.
    ZSTD_CCtx_reset(cctx, ZSTD_reset_session_only);
    return std::unexpected(std::string(ZSTD_getErrorName(n)));
  }
  if (n >= keep_below) return std::unexpected(std::string("the frame is not small enough to keep"));
  return std::vector<std::uint8_t>(room.get(), room.get() + n);
}

}  // namespace

bool looks_incompressible(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  if (n < kMinEntropySampleLen) return false;
  std::size_t step = n / 1024;
  if (step == 0) step = 1;
  std::array<std::uint32_t, 256> counts{};
  std::size_t m = 0;
  for (std::size_t i = 0; i < n; i += step) {
    ++counts[bytes[i]];
    ++m;
  }
  // The sum in byte order, as the rule states it, with the term of each
  // count computed once: a sample of about 1024 bytes holds a few distinct
  // counts, so most of the 256 logarithms were repeats (the same doubles, so
  // the same sum). Every term is >= 0, so the sum only grows: once above the
  // threshold it stays there.
  constexpr std::uint32_t kKnownCounts = 64;
  std::array<double, kKnownCounts> terms;
  std::uint64_t known = 0;
  double entropy = 0.0;
  const double total = static_cast<double>(m);
  const auto term = [total](std::uint32_t c) {
    const double p = static_cast<double>(c) / total;
    return p * std::log2(p);
  };
  for (std::uint32_t c : counts) {
    if (c == 0) continue;
    if (c < kKnownCounts) {
      if ((known >> c & 1) == 0) {
        terms[c] = term(c);
        known |= std::uint64_t{1} << c;
      }
      entropy -= terms[c];
    } else {
      entropy -= term(c);
    }
    if (entropy > kIncompressibleBitsPerByte) return true;
  }
  return false;
}

std::expected<std::vector<std::uint8_t>, std::string> compress_with_thread_ctx(
    std::span<const std::uint8_t> bytes) {
  return compress_bounded(bytes, ZSTD_compressBound(bytes.size()), std::numeric_limits<std::size_t>::max());
}

ChunkPayload compress_chunk(std::span<const std::uint8_t> chunk, bool raw_only) {
  ChunkPayload raw{.compressed = false, .frame = {}, .raw = chunk};
  const std::size_t n = chunk.size();
  if (n < kMinCompressLen || raw_only) return raw;
  if (has_compressed_signature(chunk)) return raw;
  if (looks_incompressible(chunk)) return raw;
  // Only output strictly below 94 % is kept. The frame gets the full bound of
  // room: zstd needs more than the final length while it works, so a tighter
  // buffer would refuse frames that fit.
  const std::size_t keep_below = static_cast<std::size_t>((static_cast<unsigned __int128>(n) * 47) / 50);
  auto frame = compress_bounded(chunk, ZSTD_compressBound(n), keep_below);
  if (!frame) return raw;
  return ChunkPayload{.compressed = true, .frame = std::move(*frame), .raw = {}};
}

CoreResult<PreparedChunk> prepare_chunk(const ChunkToPrepare& c, bool raw_only) {
  if (c.bytes.size() >= (std::uint64_t{1} << 32)) {
    return fail(CoreError::invalid_argument(fmt::format(
        "Chunk {} exceeds maximum 4 GiB length ({} bytes)", c.hash.short_hex(), c.bytes.size())));
  }
  ChunkPayload p = compress_chunk(c.bytes, raw_only || c.raw_only);
  return PreparedChunk{.hash = c.hash,
                       .raw_len = static_cast<std::uint32_t>(c.bytes.size()),
                       .compressed = p.compressed,
                       .frame = std::move(p.frame),
                       .raw = p.raw};
}

CoreResult<std::vector<PreparedChunk>> compress_chunks(std::span<const ChunkToPrepare> chunks,
                                                       bool raw_only) {
  auto results = oslayer::parallel::map_index(
      chunks.size(), [&](std::size_t i) { return prepare_chunk(chunks[i], raw_only); });
  if (!results) return fail(CoreError::from_io(std::move(results).error()));
  return oslayer::parallel::collect(std::move(*results));
}

std::expected<std::vector<std::uint8_t>, std::string> decompress_with_thread_ctx(
    std::span<const std::uint8_t> payload, std::size_t capacity) {
  ZSTD_DCtx* dctx = thread_contexts().decompressor();
  if (dctx == nullptr) return std::unexpected(std::string("failed to create zstd decompression context"));
  // A frame that announces more than we would accept is refused before the
  // output buffer exists.
  const unsigned long long announced = ZSTD_getFrameContentSize(payload.data(), payload.size());
  if (announced != ZSTD_CONTENTSIZE_UNKNOWN && announced != ZSTD_CONTENTSIZE_ERROR &&
      announced > capacity) {
    return std::unexpected(std::string(ZSTD_getErrorString(ZSTD_error_dstSize_tooSmall)));
  }
  std::vector<std::uint8_t> out(capacity);
  const std::size_t n = ZSTD_decompressDCtx(dctx, out.data(), out.size(), payload.data(), payload.size());
  if (ZSTD_isError(n)) {
    ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
    return std::unexpected(std::string(ZSTD_getErrorName(n)));
  }
  out.resize(n);
  return out;
}

CoreResult<std::vector<std::uint8_t>> zstd_decompress_exact(std::span<const std::uint8_t> payload,
                                                            std::uint32_t raw_len) {
  auto out = decompress_with_thread_ctx(payload, raw_len);
  if (!out) {
    return fail(CoreError::integrity_mismatch(fmt::format("valid Zstd frame of {} bytes", raw_len),
                                              std::move(out).error()));
  }
  if (out->size() != raw_len) {
    return fail(CoreError::integrity_mismatch(fmt::format("{} decompressed Zstd bytes", raw_len),
                                              fmt::format("{} bytes", out->size())));
  }
  return std::move(*out);
}

CoreResult<std::vector<std::uint8_t>> decode_chunk_payload(bool compressed,
                                                           std::span<const std::uint8_t> payload,
                                                           std::uint32_t raw_len) {
  if (raw_len > kMaxDecompressedChunkBytes) {
    return fail(CoreError::integrity_mismatch(
        fmt::format("chunk <= {} bytes", kMaxDecompressedChunkBytes),
        fmt::format("{} bytes", raw_len)));
  }
  if (compressed) return zstd_decompress_exact(payload, raw_len);
  if (payload.size() != raw_len) {
    return fail(CoreError::integrity_mismatch(fmt::format("{} raw bytes", raw_len),
                                              fmt::format("{} bytes", payload.size())));
  }
  return std::vector<std::uint8_t>(payload.begin(), payload.end());
}

CoreResult<void> verify_chunk_hash(const Blake3Hash& expected, std::span<const std::uint8_t> bytes) {
  const Blake3Hash actual = vesk_core::hash::blake3_digest(bytes);
  if (actual != expected) return fail(CoreError::integrity_mismatch(expected.to_hex(), actual.to_hex()));
  return {};
}

CoreResult<void> decode_and_verify_frames(std::span<const ReceivedFrame> frames) {
  auto results = oslayer::parallel::map_index(frames.size(), [&](std::size_t i) -> CoreResult<void> {
    const ReceivedFrame& f = frames[i];
    auto bytes = VESK_TRY(decode_chunk_payload(f.compressed, f.payload, f.raw_len));
    return verify_chunk_hash(f.hash, bytes);
  });
  if (!results) return fail(CoreError::from_io(std::move(results).error()));
  return oslayer::parallel::collect(std::move(*results));
}

}  // namespace vesk_cdc::compress
