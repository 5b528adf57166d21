/*
 * Builds the parity file for a pack and supplies the Galois-field arithmetic that works on such
 * parity. write_parity opens the pack and a temporary output, lets write_parity_into produce the
 * content, then moves the result over the target path. The pack is read once, front to back: block
 * hashes go out as the blocks are read, while each group's two parity blocks stay in memory for a
 * second pass. All output passes through one buffered writer whose running hash becomes the file's
 * trailing digest, so the order of writes defines the format, and parity_file_len must agree with
 * it.
 */
#include "vesk-cas/parity.hpp"

#include <isa-l/erasure_code.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "oslayer/bytes.hpp"
#include "oslayer/file.hpp"
#include "vesk-cas/files.hpp"
#include "vesk-cas/location.hpp"
#include "vesk-core/fs_atomic.hpp"
#include "vesk-core/hash.hpp"

namespace vesk_cas::parity {

namespace {

using oslayer::IoError;
using oslayer::IoErrorKind;
using oslayer::IoResult;
using oslayer::file::File;
using oslayer::file::OpenMode;
using vesk_core::hash::Blake3Hash;
using vesk_core::hash::Blake3Hasher;
using vesk_core::error::CoreError;
using vesk_core::fail;

constexpr std::size_t kBlock = kParityBlockSize;
constexpr std::size_t kGroup = kDataBlocksPerGroup;
constexpr std::size_t kWriteBuffer = 64 * 1024;
// gf_vect_mad needs at least this many bytes; shorter runs take the scalar path.
constexpr std::size_t kMinVectorLen = 64;

// Testing the remainder avoids the overflow that a + b - 1 could hit near the top of the range.
// Zero gives zero, and 17 over 16 gives 1 + 1 = 2. The divisor must not be zero.
std::uint64_t div_ceil(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

// ISA-L's expanded tables for the 2 x 16 coding matrix: row P all ones, row Q
// the powers 2^j (ISA-L's field is ours: 0x11D with generator 2).
const unsigned char* pq_tables() {
  // Initialised once, on first use; the language makes concurrent first calls wait for it, and
  // later calls share the same tables.
  static const auto tables = [] {
    std::array<unsigned char, 2 * kGroup> matrix{};
    unsigned char g = 1;
    for (std::size_t j = 0; j < kGroup; ++j) {
      matrix[j] = 1;
      // The coefficients run 1, 2, 4 up to 0x80 at j = 7; at j = 8 the product 0x100 is reduced by
      // 0x11D to 0x1D.
      matrix[kGroup + j] = g;
      g = gf_mul(g, 2);
    }
    std::array<unsigned char, 32 * kGroup * 2> out{};
    ec_init_tables(static_cast<int>(kGroup), 2, matrix.data(), out.data());
    return out;
  }();
  return tables.data();
}

// Everything written also feeds the running digest of the file.
class HashingWriter {
 public:
  // The file must outlive the writer. There is no flushing destructor, so bytes still buffered are
  // lost unless flush() is called.
  explicit HashingWriter(File& file) : file_(file) { buffer_.reserve(kWriteBuffer); }

  IoResult<void> put(std::span<const std::uint8_t> bytes) {
    hasher_.update(bytes);
    return put_unhashed(bytes);
  }

  IoResult<void> put_unhashed(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      // The shortcut needs an empty buffer, otherwise these bytes would overtake ones accepted
      // earlier.
      if (buffer_.empty() && bytes.size() >= kWriteBuffer) {
        // A whole buffer's worth goes straight through, saving a copy.
        if (auto r = file_.write_all(bytes); !r) return r;
        return {};
      }
      // With 65,000 bytes buffered and 1,000 arriving, 536 fill the buffer, it is flushed, and the
      // next round buffers the other 464.
      const std::size_t take = std::min(bytes.size(), kWriteBuffer - buffer_.size());
      buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
      bytes = bytes.subspan(take);
      if (buffer_.size() == kWriteBuffer) {
        if (auto r = flush(); !r) return r;
      }
    }
    return {};
  }

  IoResult<void> flush() {
    if (buffer_.empty()) return {};
    auto r = file_.write_all(buffer_);
    // Cleared even when the write failed, so a failed flush cannot be retried; callers give up on
    // the whole output instead.
    buffer_.clear();
    return r;
  }

  Blake3Hash digest() const { return hasher_.finalize(); }

 private:
  File& file_;
  std::vector<std::uint8_t> buffer_;
  Blake3Hasher hasher_;
};

// Fills `block` from the pack's current position, never past `remaining`
// bytes, zero-padding the rest.
IoResult<void> read_block(File& pack, std::span<std::uint8_t> block, std::uint64_t& remaining) {
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), remaining));
  std::size_t filled = 0;
  while (filled < want) {
    auto n = pack.read(block.subspan(filled, want - filled));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;  // the pack ended early: the rest stays zero
    filled += *n;
  }
  // The caller reuses its buffer for every group, so without this old bytes would enter the hash
  // and the parity.
  std::memset(block.data() + filled, 0, block.size() - filled);
  // Drops by the planned amount, not by what was read, so block positions keep following the
  // length recorded in the header.
  remaining -= want;
  return {};
}

// The fields end at byte 44, and the magic has to fit in the first 8.
std::array<std::uint8_t, kParityHeaderLen> encode_header(std::uint64_t pack_len,
                                                          std::uint64_t blocks,
                                                          std::uint64_t groups) {
  std::array<std::uint8_t, kParityHeaderLen> out{};
  std::memcpy(out.data(), kParityMagic.data(), kParityMagic.size());
  oslayer::bytes::store_le64(out.data() + 8, pack_len);
  oslayer::bytes::store_le32(out.data() + 16, kParityBlockSize);
  oslayer::bytes::store_le32(out.data() + 20, kDataBlocksPerGroup);
  oslayer::bytes::store_le32(out.data() + 24, kParityBlocksPerGroup);
  oslayer::bytes::store_le64(out.data() + 28, blocks);
  oslayer::bytes::store_le64(out.data() + 36, groups);
  return out;
}

CoreError io(IoError e) { return CoreError::from_io(std::move(e)); }

CoreResult<void> write_parity_into(File& pack, std::uint64_t pack_len, File& out) {
  const std::uint64_t blocks = div_ceil(pack_len, kBlock);
  const std::uint64_t groups = div_ceil(blocks, kGroup);

  // Every group's P and Q wait here until all block hashes are written.
  std::vector<std::uint8_t> parity;
  std::vector<std::uint8_t> group_data;
  try {
    // Two parity blocks per 16 data blocks: a 16 GiB pack needs about 2 GiB here.
    parity.resize(static_cast<std::size_t>(groups) * 2 * kBlock);
    group_data.resize(kGroup * kBlock);
  } catch (const std::bad_alloc&) {
    return fail(io(IoError::with_text(IoErrorKind::OutOfMemory,
                                      "not enough memory for the parity of the pack")));
  }

  HashingWriter writer(out);
  VESK_TRY_IO(writer.put(encode_header(pack_len, blocks, groups)));

  std::uint64_t remaining = pack_len;
  for (std::uint64_t g = 0; g < groups; ++g) {
    // With 18 blocks, group 0 has 16 members and group 1 has 2.
    const std::size_t members = static_cast<std::size_t>(std::min<std::uint64_t>(kGroup, blocks - g * kGroup));
    unsigned char* data[kGroup];
    for (std::size_t j = 0; j < kGroup; ++j) {
      std::span<std::uint8_t> block(group_data.data() + j * kBlock, kBlock);
      data[j] = block.data();
      if (j >= members) {
        // Absent members of a short last group count as zero blocks.
        std::memset(block.data(), 0, kBlock);
        // No hash is written for an absent member, so the hash list has exactly `blocks` entries.
        continue;
      }
      VESK_TRY_IO(read_block(pack, block, remaining));
      // The hash covers the zero-padded block, so checking a short last block requires the same
      // padding.
      VESK_TRY_IO(writer.put(vesk_core::hash::blake3_digest(block).bytes));
    }
    unsigned char* coding[2] = {parity.data() + g * 2 * kBlock, parity.data() + g * 2 * kBlock + kBlock};
    ec_encode_data(static_cast<int>(kBlock), static_cast<int>(kGroup), 2,
                   const_cast<unsigned char*>(pq_tables()), data, coding);
  }

  for (std::uint64_t g = 0; g < groups; ++g) {
    const std::span<const std::uint8_t> p(parity.data() + g * 2 * kBlock, kBlock);
    const std::span<const std::uint8_t> q(parity.data() + g * 2 * kBlock + kBlock, kBlock);
    VESK_TRY_IO(writer.put(vesk_core::hash::blake3_digest(p).bytes));
    VESK_TRY_IO(writer.put(vesk_core::hash::blake3_digest(q).bytes));
    VESK_TRY_IO(writer.put(p));
    VESK_TRY_IO(writer.put(q));
  }

  const Blake3Hash digest = writer.digest();
  // The digest cannot cover itself, so it bypasses the hasher.
  VESK_TRY_IO(writer.put_unhashed(digest.bytes));
  // Must precede the sync, or the buffered tail would not be in the file yet.
  VESK_TRY_IO(writer.flush());
  VESK_TRY_IO(out.sync_all());
  return {};
}

}  // namespace

// An empty pack yields only header and digest; 17 blocks yield 17 hashes and two full groups,
// since a short group still stores whole parity blocks.
std::uint64_t parity_file_len(std::uint64_t pack_len) {
  const std::uint64_t blocks = div_ceil(pack_len, kBlock);
  const std::uint64_t groups = div_ceil(blocks, kGroup);
  return kParityHeaderLen + 32 * blocks + kParityGroupLen * groups + kParityDigestLen;
}

std::filesystem::path parity_path_for(const std::filesystem::path& pack_path) {
  std::filesystem::path out = pack_path;
  out += kParitySuffix;
  return out;
}

CoreResult<std::filesystem::path> write_parity(const std::filesystem::path& pack_path) {
  File pack = VESK_TRY_IO(File::open(pack_path, OpenMode::ReadOnly));
  const std::uint64_t pack_len = VESK_TRY_IO(pack.size());

  const auto target = parity_path_for(pack_path);
  const auto tmp = vesk_core::fs_atomic::temp_path_for(target);
  // CreateNew refuses an existing file, and the guard is set up only after this succeeds, so a
  // failed open deletes nobody else's file.
  File out = VESK_TRY_IO(File::open(tmp, OpenMode::CreateNew));
  files::TempFileGuard guard(tmp);

  // Closed before the guard can remove it, whichever way the write went.
  auto written = write_parity_into(pack, pack_len, out);
  auto closed = out.close();
  // A write error takes precedence over a close error, being the earlier cause.
  if (!written) return fail(std::move(written).error());
  if (!closed) return fail(io(std::move(closed).error()));
  VESK_TRY(vesk_core::fs_atomic::atomic_replace(tmp, target));
  // Disarmed only after the replace succeeded; every earlier return leaves the guard to clean up.
  guard.disarm();
  return target;
}

// Computes destination ^= c * source over the shorter of the two lengths, leaving any excess
// destination untouched. For c = 2, source 0x80 and destination 0x01, the product is 0x1D and the
// result 0x1C.
void gf_mul_accumulate(std::span<std::uint8_t> destination, std::span<const std::uint8_t> source,
                       std::uint8_t c) {
  const std::size_t n = std::min(destination.size(), source.size());
  if (c == 0 || n == 0) return;
  std::uint8_t* dst = destination.data();
  const std::uint8_t* src = source.data();
  if (c == 1) {
    for (std::size_t i = 0; i < n; ++i) dst[i] ^= src[i];
    return;
  }
  unsigned char table[32];
  gf_vect_mul_init(c, table);
  // ISA-L takes int lengths and non-const sources (it only reads them).
  constexpr std::size_t max_piece = std::size_t{1} << 30;
  std::size_t done = 0;
  while (done < n) {
    // For n = 2^30 + 10 the second piece is 10 bytes long and takes the scalar path.
    const std::size_t len = std::min(n - done, max_piece);
    auto* s = const_cast<unsigned char*>(src + done);
    if (len >= kMinVectorLen)
      gf_vect_mad(static_cast<int>(len), 1, 0, table, s, dst + done);
    else
      gf_vect_mad_base(static_cast<int>(len), 1, 0, table, s, dst + done);
    done += len;
  }
}

}  // namespace vesk_cas::parity
