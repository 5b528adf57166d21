#pragma once
// Cutting a whole file: chunk_file opens it once, cuts it in memory (small
// files), streaming through read buffers (16 KiB and more) or where its
// mapping lies (2 MiB and more), and feeds every batch to a ChunkSink, which
// hashes each chunk and the whole file while the batch is in memory, so the
// file is read exactly once.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "oslayer/io_error.hpp"
#include "vesk-cdc/fastcdc.hpp"
#include "vesk-cdc/stream.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/records.hpp"

namespace vesk_cdc::chunking {

using vesk_core::records::ChunkDescriptor;

// The receiver of one file's chunks. Both lists receive the same descriptors
// in the same order: the manifest builder hands one on and keeps the other.
struct ChunkSink {
  vesk_core::hash::Blake3Hasher whole_file;
  std::vector<ChunkDescriptor> chunks;
  std::vector<ChunkDescriptor> chunks_copy;

  // bytes holds the file from the first span's offset on. Hashes the whole
  // batch into the file hasher and every chunk on its own, in parallel; fails
  // with an Other error "Chunk exceeds u32 length" for a chunk a descriptor
  // cannot describe. An empty batch does nothing.
  oslayer::IoResult<void> consume(std::span<const std::uint8_t> bytes,
                                  std::span<const fastcdc::ChunkSpan> spans);
};

// Streams `file` (of `len_at_open` bytes when opened) through the sink;
// returns the number of bytes cut.
oslayer::IoResult<std::uint64_t> chunk_stream(stream::ChunkSource& file, std::uint64_t len_at_open,
                                              const fastcdc::ChunkerParams& params, std::size_t buffer_len,
                                              ChunkSink& sink);

// Cuts the file at `path` (opened once; its length at opening picks the way)
// into `sink`; returns the number of bytes cut. I/O errors come back unchanged;
// the sink may then hold the descriptors of batches already consumed. A
// mapped file changed while it is read fails as chunk_open_file says.
oslayer::IoResult<std::uint64_t> chunk_file(const std::filesystem::path& path, ChunkSink& sink);

// Cuts the open `file` through its mapping (stream::stream_mapped) into
// `sink`, each chunk hashed where it is mapped. A file changed while it is
// read fails with InvalidData "file changed while it was read"; the sink may
// then hold descriptors, which describe no file.
oslayer::IoResult<std::uint64_t> chunk_open_file(const oslayer::file::File& file, ChunkSink& sink);

}  // namespace vesk_cdc::chunking
