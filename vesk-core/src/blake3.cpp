// BLAKE3 tree hashing: one-shot, incremental and parallel digests. All three
// build the same tree (every left subtree a complete power of two of chunks),
// so they agree byte for byte whatever the backend or the update splits.
#include <algorithm>
#include <bit>
#include <new>
#include <vector>

#include "blake3_impl.hpp"
#include "oslayer/parallel.hpp"
#include "vesk-core/hash.hpp"

namespace vesk_core::hash {

namespace {

using namespace blake3;

// Chunks hashed together and reduced level by level in one go (256 KiB): wide
// enough that the narrow top levels of each batch cost little.
constexpr std::size_t kBatchChunks = 256;
constexpr std::size_t kBatchBytes = kBatchChunks * chunk_len;
// The parallel split stops at subtrees of this size: one task hashes 1 MiB,
// enough to amortise the scheduling and small enough that a 16 MiB update
// still feeds every core.
constexpr std::size_t kParallelSubtree = std::size_t{1} << 20;
constexpr std::size_t kParallelDigestMin = std::size_t{1} << 20;

struct Output {
  std::uint32_t cv[8];
  alignas(16) std::uint8_t block[block_len];
  std::uint8_t len;
  std::uint8_t flags;
  std::uint64_t counter;

  void chaining_value(std::uint8_t out[32]) const {
    std::uint32_t words[8];
    std::copy(cv, cv + 8, words);
    compress_in_place(words, block, len, counter, flags);
    for (std::size_t i = 0; i < 8; ++i) store_le32(out + 4 * i, words[i]);
  }

  Blake3Hash root_hash() const {
    // The root block is compressed with output-block counter 0, not the chunk counter.
    std::uint32_t words[8];
    std::copy(cv, cv + 8, words);
    compress_in_place(words, block, len, 0, flags | root);
    Blake3Hash h;
    for (std::size_t i = 0; i < 8; ++i) store_le32(h.bytes.data() + 4 * i, words[i]);
    return h;
  }
};

Output parent_output(const std::uint8_t left[32], const std::uint8_t right[32]) {
  Output o;
  std::copy(iv.begin(), iv.end(), o.cv);
  std::memcpy(o.block, left, 32);
  std::memcpy(o.block + 32, right, 32);
  o.len = block_len;
  o.flags = parent;
  o.counter = 0;
  return o;
}

void parent_cv(const std::uint8_t left[32], const std::uint8_t right[32], std::uint8_t out[32]) {
  parent_output(left, right).chaining_value(out);
}

// At most one chunk of input. The last block stays buffered until more input
// arrives, because only then is it known not to be the chunk's end.
struct ChunkState {
  std::uint32_t cv[8];
  std::uint64_t counter;
  std::uint8_t buf[block_len];
  std::uint8_t buf_len;
  std::uint8_t blocks_done;

  void reset(std::uint64_t chunk_counter) {
    std::copy(iv.begin(), iv.end(), cv);
    counter = chunk_counter;
    buf_len = 0;
    blocks_done = 0;
  }

  std::size_t len() const { return std::size_t{blocks_done} * block_len + buf_len; }
  std::uint8_t start_flag() const { return blocks_done == 0 ? chunk_start : 0; }

  void update(const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      if (buf_len == block_len) {
        compress_in_place(cv, buf, block_len, counter, start_flag());
        ++blocks_done;
        buf_len = 0;
      }
      while (buf_len == 0 && n > block_len) {
        compress_in_place(cv, p, block_len, counter, start_flag());
        ++blocks_done;
        p += block_len;
        n -= block_len;
      }
      const std::size_t take = std::min<std::size_t>(block_len - buf_len, n);
      std::memcpy(buf + buf_len, p, take);
      buf_len = static_cast<std::uint8_t>(buf_len + take);
      p += take;
      n -= take;
    }
  }

  Output output() const {
    Output o;
    std::copy(cv, cv + 8, o.cv);
    std::memcpy(o.block, buf, buf_len);
    std::memset(o.block + buf_len, 0, block_len - buf_len);
    o.len = buf_len;
    o.flags = static_cast<std::uint8_t>(start_flag() | chunk_end);
    o.counter = counter;
    return o;
  }
};

// Bytes in the left subtree of a node over len > chunk_len bytes: the largest
// power of two of chunks that leaves at least one byte for the right.
std::size_t left_len(std::size_t len) {
  return std::bit_floor((len - 1) / chunk_len) * chunk_len;
}

// Chaining value of a non-root subtree of at most batch_chunks chunks: all
// whole chunks in one SIMD batch, then each level of parents in one batch.
void leaf_batch_cv(const std::uint8_t* in, std::size_t len, std::uint64_t counter,
                   std::uint8_t out[32]) {
  alignas(32) std::uint8_t a[kBatchChunks * 32];
  alignas(32) std::uint8_t b[kBatchChunks * 32];
  const HashManyFn hash_many = active_hash_many();
  const std::size_t full = len / chunk_len;
  const std::size_t rest = len % chunk_len;
  if (full > 0)
    hash_many(in, full, blocks_per_chunk, iv.data(), counter, true, 0, chunk_start, chunk_end, a);
  std::size_t m = full;
  if (rest > 0) {
    ChunkState cs;
    cs.reset(counter + full);
    cs.update(in + full * chunk_len, rest);
    cs.output().chaining_value(a + 32 * m);
    ++m;
  }
  std::uint8_t* cur = a;
  std::uint8_t* next = b;
  while (m > 1) {
    // Adjacent chaining values are exactly the 64-byte parent blocks; an odd
    // last one moves up a level unchanged.
    const std::size_t pairs = m / 2;
    hash_many(cur, pairs, 1, iv.data(), 0, false, parent, 0, 0, next);
    if (m % 2) std::memcpy(next + 32 * pairs, cur + 32 * (m - 1), 32);
    m = pairs + m % 2;
    std::swap(cur, next);
  }
  std::memcpy(out, cur, 32);
}

void subtree_cv(const std::uint8_t* in, std::size_t len, std::uint64_t counter,
                std::uint8_t out[32]);

// Chaining value of the pieces [first, first + n) of a parallel split, joined
// as the tree over them requires.
void join_pieces(const std::uint8_t* cvs, std::size_t first, std::size_t n, std::uint8_t out[32]) {
  if (n == 1) {
    std::memcpy(out, cvs + 32 * first, 32);
    return;
  }
  const std::size_t left = std::bit_floor(n - 1);
  alignas(16) std::uint8_t pair[64];
  join_pieces(cvs, first, left, pair);
  join_pieces(cvs, first + left, n - left, pair + 32);
  parent_cv(pair, pair + 32, out);
}

// Chaining values of the two children of a node over len > kParallelSubtree
// bytes, on every core at once. Left subtrees are whole powers of two of
// chunks, so every node over more than one piece splits on a piece boundary:
// the pieces, 1 MiB each from `in` and the last one shorter, are the leaves of
// the split, and all of them are handed out before the first is hashed.
void parallel_children_cvs(const std::uint8_t* in, std::size_t len, std::uint64_t counter,
                           std::uint8_t pair[64]) {
  const std::size_t pieces = (len + kParallelSubtree - 1) / kParallelSubtree;
  std::vector<std::uint8_t> cvs(32 * pieces);
  // The pieces' work cannot fail, so neither can the call.
  (void)oslayer::parallel::for_each_index_eager(pieces, [&](std::size_t i) {
    const std::size_t offset = i * kParallelSubtree;
    subtree_cv(in + offset, std::min(kParallelSubtree, len - offset), counter + offset / chunk_len,
               cvs.data() + 32 * i);
  });
  const std::size_t left = std::bit_floor(pieces - 1);
  join_pieces(cvs.data(), 0, left, pair);
  join_pieces(cvs.data(), left, pieces - left, pair + 32);
}

// Chaining values of the two children of a node over len > chunk_len bytes.
void children_cvs(const std::uint8_t* in, std::size_t len, std::uint64_t counter, bool parallel,
                  std::uint8_t pair[64]) {
  if (parallel && len > kParallelSubtree) return parallel_children_cvs(in, len, counter, pair);
  const std::size_t l = left_len(len);
  subtree_cv(in, l, counter, pair);
  subtree_cv(in + l, len - l, counter + l / chunk_len, pair + 32);
}

void subtree_cv(const std::uint8_t* in, std::size_t len, std::uint64_t counter,
                std::uint8_t out[32]) {
  if (len <= kBatchBytes) return leaf_batch_cv(in, len, counter, out);
  alignas(16) std::uint8_t pair[64];
  children_cvs(in, len, counter, false, pair);
  parent_cv(pair, pair + 32, out);
}

Blake3Hash digest(const std::uint8_t* in, std::size_t len, bool parallel) {
  if (len <= chunk_len) {
    ChunkState cs;
    cs.reset(0);
    cs.update(in, len);
    return cs.output().root_hash();
  }
  alignas(16) std::uint8_t pair[64];
  children_cvs(in, len, 0, parallel, pair);
  return parent_output(pair, pair + 32).root_hash();
}

// The hasher keeps chaining values of complete subtrees, largest first. While
// the current chunk holds bytes there is one per set bit of the number of
// chunks before it. Merging is lazy: the two children of the last whole
// subtree stay apart until more input shows that their parent is not the root,
// so a whole update can be hashed as one subtree without holding a chunk back.
struct HasherState {
  ChunkState chunk;
  std::uint8_t stack_len;
  std::uint8_t stack[max_depth + 2][32];
};

void merge_stack(HasherState& st, std::uint64_t total_chunks) {
  while (st.stack_len > static_cast<unsigned>(std::popcount(total_chunks))) {
    parent_cv(st.stack[st.stack_len - 2], st.stack[st.stack_len - 1], st.stack[st.stack_len - 2]);
    --st.stack_len;
  }
}

// chunks_before: chunks hashed before the subtree that cv covers.
void push_cv(HasherState& st, const std::uint8_t cv[32], std::uint64_t chunks_before) {
  merge_stack(st, chunks_before);
  std::memcpy(st.stack[st.stack_len++], cv, 32);
}

// Largest whole subtree of at most `chunks` chunks that can start after `c`
// chunks: a power of two that divides c.
std::uint64_t aligned_subtree(std::uint64_t c, std::uint64_t chunks) {
  const std::uint64_t most = std::bit_floor(chunks);
  return c == 0 ? most : std::min(most, c & (~c + 1));
}

// Hashes `m` whole chunks after `c` chunks (1 to kBatchChunks of them, and
// at least 2 when c is 0, as a lone first chunk may be the root) in one SIMD
// batch whatever c is, then pushes them as the whole subtrees the tree cuts
// them into, each reduced level by level in batches too. Taking the subtrees
// one by one instead hashed the chunks after an odd counter one, two and
// four at a time.
void push_chunk_run(HasherState& st, const std::uint8_t* in, std::uint64_t c, std::size_t m) {
  alignas(32) std::uint8_t a[kBatchChunks * 32];
  alignas(32) std::uint8_t b[kBatchChunks * 32];
  const HashManyFn hash_many = active_hash_many();
  hash_many(in, m, blocks_per_chunk, iv.data(), c, true, 0, chunk_start, chunk_end, a);
  const std::uint8_t* cvs = a;
  while (m > 0) {
    const std::size_t size = static_cast<std::size_t>(aligned_subtree(c, m));
    if (size == 1) {
      push_cv(st, cvs, c);
    } else {
      // Down to the subtree's two children, which stay apart on the stack.
      const std::uint8_t* cur = cvs;
      std::uint8_t* next = b;
      for (std::size_t k = size; k > 2; k /= 2) {
        hash_many(cur, k / 2, 1, iv.data(), 0, false, parent, 0, 0, next);
        cur = next;
        next = next == b ? b + kBatchChunks * 16 : b;
      }
      push_cv(st, cur, c);
      push_cv(st, cur + 32, c + size / 2);
    }
    cvs += 32 * size;
    c += size;
    m -= size;
  }
}

void hasher_update(HasherState& st, const std::uint8_t* p, std::size_t n, bool parallel) {
  ChunkState& cs = st.chunk;
  while (n > 0) {
    if (cs.len() == chunk_len) {
      std::uint8_t cv[32];
      cs.output().chaining_value(cv);
      push_cv(st, cv, cs.counter);
      cs.reset(cs.counter + 1);
    }
    const std::uint64_t c = cs.counter;
    std::uint64_t chunks = n / chunk_len;
    if (cs.len() == 0 && chunks >= 2 &&
        aligned_subtree(c, chunks) < std::bit_floor(std::min<std::uint64_t>(chunks, kBatchChunks))) {
      // The counter allows only a smaller subtree than the input has chunks
      // for: the chunks up to the next batch boundary (or all there are) in
      // one batch.
      const std::uint64_t to_boundary = kBatchChunks - c % kBatchChunks;
      const std::size_t m = static_cast<std::size_t>(std::min(chunks, to_boundary));
      push_chunk_run(st, p, c, m);
      cs.reset(c + m);
      p += m * chunk_len;
      n -= m * chunk_len;
      continue;
    }
    if (cs.len() == 0 && chunks >= 2) chunks = aligned_subtree(c, chunks);
    if (cs.len() > 0 || chunks < 2) {
      const std::size_t take = std::min(chunk_len - cs.len(), n);
      cs.update(p, take);
      p += take;
      n -= take;
      merge_stack(st, cs.counter);
      continue;
    }
    const std::size_t bytes = static_cast<std::size_t>(chunks) * chunk_len;
    alignas(16) std::uint8_t pair[64];
    children_cvs(p, bytes, c, parallel, pair);
    push_cv(st, pair, c);
    push_cv(st, pair + 32, c + chunks / 2);
    cs.reset(c + chunks);
    p += bytes;
    n -= bytes;
  }
}

Blake3Hash hasher_finalize(const HasherState& st) {
  Output out;
  std::size_t rest = st.stack_len;
  if (st.chunk.len() > 0 || rest == 0) {
    out = st.chunk.output();
  } else {
    // Input ended on a subtree: its two children are on top.
    out = parent_output(st.stack[rest - 2], st.stack[rest - 1]);
    rest -= 2;
  }
  while (rest > 0) {
    std::uint8_t cv[32];
    out.chaining_value(cv);
    out = parent_output(st.stack[--rest], cv);
  }
  return out.root_hash();
}

}  // namespace

static_assert(sizeof(HasherState) <= sizeof(Blake3Hasher) && alignof(HasherState) <= 16,
              "Blake3Hasher storage too small");

Blake3Hasher::Blake3Hasher() { reset(); }

void Blake3Hasher::reset() {
  auto* st = ::new (static_cast<void*>(state_)) HasherState;
  st->chunk.reset(0);
  st->stack_len = 0;
}

void Blake3Hasher::update(std::span<const std::uint8_t> data) {
  hasher_update(*std::launder(reinterpret_cast<HasherState*>(state_)), data.data(), data.size(),
                false);
}

void Blake3Hasher::update_parallel(std::span<const std::uint8_t> data) {
  hasher_update(*std::launder(reinterpret_cast<HasherState*>(state_)), data.data(), data.size(),
                true);
}

Blake3Hash Blake3Hasher::finalize() const {
  return hasher_finalize(*std::launder(reinterpret_cast<const HasherState*>(state_)));
}

Blake3Hash blake3_digest(std::span<const std::uint8_t> data) {
  return digest(data.data(), data.size(), false);
}

Blake3Hash blake3_digest_parallel(std::span<const std::uint8_t> data) {
  return digest(data.data(), data.size(), data.size() >= kParallelDigestMin);
}

}  // namespace vesk_core::hash
