/*
 * Hands out memory by moving a cursor through a list of chunks and takes it all back at reset. A
 * request first tries the current chunk through bump; alloc_slow then moves to the next chunk or
 * appends a larger one. The cursor fields mirror the current chunk, so they must change together,
 * along with the text limit derived from them. Texts are placed the same way and returned as spans
 * of positions. FrameArenas alternates two arenas, so the previous one's data outlives a flip.
 */
#include "welmo-arena/frame_arena.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <utility>

#include "oslayer/numeric.hpp"
#include "oslayer/utf8.hpp"

namespace welmo_arena::frame_arena {
namespace {

constexpr std::uint64_t kU32Limit = std::uint64_t{1} << 32;
constexpr std::size_t kMinChunk = 64;
constexpr std::size_t kFirstChunk = 65536;

std::atomic<std::uint32_t> g_next_arena_id{0};

// Smallest power of two >= n, or 0 when that is not representable.
std::size_t ceil_pow2(std::size_t n) noexcept {
  // 0 and 1 both give 1, and 65 gives 128. The range check must come before bit_ceil, which is
  // undefined when the result does not fit.
  if (n <= 1) return 1;
  if (n > (std::numeric_limits<std::size_t>::max() >> 1) + 1) return 0;
  return std::bit_ceil(n);
}

// Writes into a bounded buffer and counts every byte, so one formatting pass
// tells both whether the text fitted and how long it is.
struct BoundedOut {
  using iterator_category = std::output_iterator_tag;
  using value_type = void;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = void;

  char* buf;
  std::size_t cap;
  // Points to a counter outside the struct because the formatter copies its output iterator; the
  // copies then share one position.
  std::size_t* count;

  BoundedOut& operator*() noexcept { return *this; }
  BoundedOut& operator++() noexcept { return *this; }
  BoundedOut operator++(int) noexcept { return *this; }
  BoundedOut& operator=(char c) noexcept {
    if (*count < cap) buf[*count] = c;
    ++*count;
    return *this;
  }
};

// Formats into buf (cap bytes); returns the full length, or nullopt when the
// formatter failed.
std::optional<std::size_t> format_bounded(char* buf, std::size_t cap, fmt::string_view format,
                                          fmt::format_args args) noexcept {
  std::size_t count = 0;
  try {
    fmt::vformat_to(BoundedOut{buf, cap, &count}, format, args);
  } catch (...) {
    return std::nullopt;
  }
  return count;
}

}  // namespace

// ---- AlignedBuffer ----------------------------------------------------------

std::optional<AlignedBuffer> AlignedBuffer::with_capacity(std::size_t n) {
  return with_capacity_aligned(n, kMinChunk);
}

// Rounds both values up: n = 100 with align = 16 gives alignment 64 and size 128. An alignment
// that is 0 or not a power of two gives nullopt, as does a failed allocation.
std::optional<AlignedBuffer> AlignedBuffer::with_capacity_aligned(std::size_t n, std::size_t align) {
  if (align == 0 || !std::has_single_bit(align)) return std::nullopt;
  const std::size_t a = std::max(align, kMinChunk);
  const std::size_t size = ceil_pow2(std::max({n, a, kMinChunk}));
  if (size == 0) return std::nullopt;
  void* p = ::operator new(size, std::align_val_t{a}, std::nothrow);
  if (p == nullptr) return std::nullopt;
  AlignedBuffer b;
  b.alloc_align = a;
  b.alloc_size = size;
  b.data = static_cast<std::byte*>(p);
  b.capacity = size;
  b.used = 0;
  b.align = a;
  return b;
}

AlignedBuffer::AlignedBuffer(AlignedBuffer&& other) noexcept
    : alloc_align(other.alloc_align),
      alloc_size(other.alloc_size),
      data(std::exchange(other.data, nullptr)),
      capacity(other.capacity),
      used(other.used),
      align(other.align) {}

AlignedBuffer& AlignedBuffer::operator=(AlignedBuffer&& other) noexcept {
  if (this != &other) {
    release();
    alloc_align = other.alloc_align;
    alloc_size = other.alloc_size;
    data = std::exchange(other.data, nullptr);
    capacity = other.capacity;
    used = other.used;
    align = other.align;
  }
  return *this;
}

AlignedBuffer::~AlignedBuffer() { release(); }

void AlignedBuffer::release() noexcept {
  if (data != nullptr) ::operator delete(data, std::align_val_t{alloc_align});
  data = nullptr;
}

// ---- FrameArena ---------------------------------------------------------------

FrameArena::FrameArena() { chunks.reserve(4); }

// With n = 0, or when the allocation fails, the arena starts without chunks and alloc_slow makes
// the first one on demand.
FrameArena FrameArena::with_capacity(std::size_t n) {
  FrameArena arena;
  if (n == 0) return arena;
  if (auto chunk = AlignedBuffer::with_capacity(n)) {
    arena.chunks.push_back(std::move(*chunk));
    arena.make_current(0);
    arena.ensure_id();
  }
  return arena;
}

// The arena id travels with the chunks, so spans made before the move name the new owner. The
// source keeps id 0 and takes a fresh id when it next needs one.
FrameArena::FrameArena(FrameArena&& other) noexcept
    : chunks(std::move(other.chunks)),
      drops(std::move(other.drops)),
      used_behind(std::exchange(other.used_behind, 0)),
      wasted(std::exchange(other.wasted, 0)),
      resets(other.resets),
      avg_use(other.avg_use),
      samples(other.samples),
      arena_id(std::exchange(other.arena_id, 0)),
      cur_base(std::exchange(other.cur_base, nullptr)),
      cur_chunk(std::exchange(other.cur_chunk, 0)),
      cur_offset(std::exchange(other.cur_offset, 0)),
      cur_capacity(std::exchange(other.cur_capacity, 0)),
      cur_align(std::exchange(other.cur_align, 0)),
      text_limit_(std::exchange(other.text_limit_, 0)) {
  other.chunks.clear();
  other.drops.clear();
}

FrameArena& FrameArena::operator=(FrameArena&& other) noexcept {
  if (this != &other) {
    // The drops run first, while the chunks that may hold their objects still exist.
    run_drops_to(0);
    chunks = std::move(other.chunks);
    drops = std::move(other.drops);
    other.chunks.clear();
    other.drops.clear();
    cur_base = std::exchange(other.cur_base, nullptr);
    cur_chunk = std::exchange(other.cur_chunk, 0);
    cur_offset = std::exchange(other.cur_offset, 0);
    cur_capacity = std::exchange(other.cur_capacity, 0);
    cur_align = std::exchange(other.cur_align, 0);
    text_limit_ = std::exchange(other.text_limit_, 0);
    used_behind = std::exchange(other.used_behind, 0);
    wasted = std::exchange(other.wasted, 0);
    resets = other.resets;
    avg_use = other.avg_use;
    samples = other.samples;
    arena_id = std::exchange(other.arena_id, 0);
  }
  return *this;
}

FrameArena::~FrameArena() { run_drops_to(0); }

// Id 0 means none yet, so the loop skips 0 when the global counter wraps. Relaxed order is enough
// because no other data is published through the counter.
std::uint32_t FrameArena::ensure_id() noexcept {
  while (arena_id == 0) arena_id = g_next_arena_id.fetch_add(1, std::memory_order_relaxed) + 1;
  refresh_text_limit();
  return arena_id;
}

FrameArena::Cursor FrameArena::save_cursor() const noexcept {
  return {cur_base, cur_chunk, cur_offset, cur_capacity, cur_align, used_behind, wasted};
}

// Rewinds the position and its counters; chunks appended since the save stay in the list for later
// requests, and no drops are run.
void FrameArena::restore_cursor(const Cursor& c) noexcept {
  cur_base = c.base;
  cur_chunk = c.chunk;
  cur_offset = c.offset;
  cur_capacity = c.capacity;
  cur_align = c.align;
  used_behind = c.used_behind;
  wasted = c.wasted;
  refresh_text_limit();
}

void FrameArena::refresh_text_limit() noexcept {
  // The limit is 0 when the current position cannot be named by a span: no chunk, no id, or a
  // chunk index past 32 bits. Otherwise it is the capacity, capped to fit 32 bits.
  const bool spans_fit = cur_base != nullptr && cur_align != 0 && arena_id != 0 && cur_chunk < kU32Limit;
  text_limit_ = spans_fit ? std::min<std::uint64_t>(cur_capacity, kU32Limit - 1) : 0;
}

void FrameArena::make_current(std::uint64_t index) noexcept {
  AlignedBuffer& c = chunks[index];
  c.used = 0;
  cur_chunk = index;
  cur_base = c.data;
  cur_offset = 0;
  cur_capacity = c.capacity;
  cur_align = c.align;
  refresh_text_limit();
}

// align must be a nonzero power of two no larger than cur_align, since the offset is rounded, not
// the address. With cur_offset = 13, align = 8 and len = 10, start becomes 16, 3 bytes count as
// wasted and the cursor ends at 26. When it returns false, nothing has changed.
bool FrameArena::bump(std::size_t len, std::size_t align, ArenaAlloc& out) noexcept {
  const std::uint64_t mask = align - 1;
  if (cur_offset > std::numeric_limits<std::uint64_t>::max() - mask) return false;
  const std::uint64_t start = (cur_offset + mask) & ~mask;
  if (start > cur_capacity || len > cur_capacity - start) return false;
  wasted += start - cur_offset;
  cur_offset = start + len;
  out = {cur_chunk, start, cur_base + start};
  return true;
}

std::optional<ArenaAlloc> FrameArena::alloc(std::size_t len, std::size_t align) {
  if (align == 0) align = 1;
  // The power-of-two test by hand: has_single_bit becomes a library call
  // where the target has no population-count instruction.
  if ((align & (align - 1)) != 0) return std::nullopt;
  ArenaAlloc out;
  // Zero-length requests take the slow path, which makes sure a chunk exists, so they get an
  // address too.
  if (len > 0 && cur_base != nullptr && cur_align >= align && bump(len, align, out)) return out;
  return alloc_slow(len, align);
}

std::optional<ArenaAlloc> FrameArena::alloc_slow(std::size_t len, std::size_t align) {
  const std::size_t chunk_align = ceil_pow2(std::max(align, kMinChunk));
  if (chunk_align == 0) return std::nullopt;

  if (chunks.empty()) {
    auto first = AlignedBuffer::with_capacity_aligned(std::max({chunk_align, len, kFirstChunk}), chunk_align);
    if (!first) return std::nullopt;
    chunks.push_back(std::move(*first));
    make_current(0);
  }

  // A failed append must not leave the cursor past chunks it merely skipped.
  const Cursor before = save_cursor();
  for (;;) {
    ArenaAlloc out;
    if (cur_align >= align && bump(len, align, out)) return out;

    // Leave the current chunk behind.
    if (cur_capacity > cur_offset) wasted += cur_capacity - cur_offset;
    // Counts the bytes of chunks left behind, padding included, so that reset can take the whole
    // use as used_behind + cur_offset.
    used_behind += cur_offset;
    chunks[cur_chunk].used = cur_offset;

    if (cur_chunk + 1 < chunks.size()) {
      make_current(cur_chunk + 1);
      continue;
    }
    if (len > std::numeric_limits<std::size_t>::max() - align) {
      restore_cursor(before);
      return std::nullopt;
    }
    const std::uint64_t last = chunks.back().capacity;
    const std::uint64_t doubled = last > std::numeric_limits<std::uint64_t>::max() / 2 ? 0 : last * 2;
    if (doubled == 0) {
      restore_cursor(before);
      return std::nullopt;
    }
    // The new chunk must hold the request from offset 0, so the next pass succeeds. With a last
    // chunk of 65536 bytes, len = 200000 and align = 8, want is 200008, which
    // with_capacity_aligned rounds up to 262144.
    const std::size_t want = std::max<std::size_t>({len + align, static_cast<std::size_t>(doubled), chunk_align});
    auto next = AlignedBuffer::with_capacity_aligned(want, chunk_align);
    if (!next) {
      restore_cursor(before);
      return std::nullopt;
    }
    chunks.push_back(std::move(*next));
    make_current(chunks.size() - 1);
  }
}

TextSpan FrameArena::make_span(std::uint64_t chunk, std::uint64_t offset, std::uint32_t len) noexcept {
  return {ensure_id(), static_cast<std::uint32_t>(resets), static_cast<std::uint32_t>(chunk),
          static_cast<std::uint32_t>(offset), len};
}

// Gives an empty span for empty text, for 2^32 bytes or more, and when no memory is left. If the
// position does not fit 32 bits, the cursor goes back to release the bytes.
TextSpan FrameArena::alloc_text_general(std::string_view bytes) {
  if (bytes.empty() || bytes.size() >= kU32Limit) return {};
  const Cursor before = save_cursor();
  auto a = alloc(bytes.size(), 1);
  if (!a) return {};
  if (a->chunk >= kU32Limit || a->offset >= kU32Limit) {
    restore_cursor(before);
    return {};
  }
  std::memcpy(a->address, bytes.data(), bytes.size());
  return make_span(a->chunk, a->offset, static_cast<std::uint32_t>(bytes.size()));
}

std::optional<TextSpan> FrameArena::alloc_vfmt(fmt::string_view format, fmt::format_args args) {
  // First try the rest of the current chunk: most texts fit, and then they are
  // formatted exactly once.
  if (cur_base != nullptr && cur_offset < cur_capacity && cur_chunk < kU32Limit && cur_offset < kU32Limit) {
    const std::size_t rest = cur_capacity - cur_offset;
    // The bytes past the cursor belong to no allocation yet. A text that fails or turns out too
    // long is therefore dropped simply by leaving cur_offset alone; one that fits is claimed by
    // advancing it.
    char* dst = reinterpret_cast<char*>(cur_base + cur_offset);
    auto n = format_bounded(dst, rest, format, args);
    if (!n) return std::nullopt;
    if (*n <= rest) {
      if (*n == 0) return TextSpan{};
      const std::uint64_t offset = cur_offset;
      cur_offset += *n;
      return make_span(cur_chunk, offset, static_cast<std::uint32_t>(*n));
    }
  }

  // Count first, then place exactly that many bytes.
  auto counted = format_bounded(nullptr, 0, format, args);
  if (!counted) return std::nullopt;
  if (*counted == 0) return TextSpan{};
  if (*counted >= kU32Limit) return std::nullopt;
  const Cursor before = save_cursor();
  auto a = alloc(*counted, 1);
  if (!a) return std::nullopt;
  auto written = format_bounded(reinterpret_cast<char*>(a->address), *counted, format, args);
  // The lengths are compared because a custom formatter may produce different output on its second
  // run.
  if (!written || *written != *counted || a->chunk >= kU32Limit || a->offset >= kU32Limit) {
    restore_cursor(before);
    return std::nullopt;
  }
  return make_span(a->chunk, a->offset, static_cast<std::uint32_t>(*counted));
}

// Runs the newest entries first and stops at mark. An entry is popped before its callback, so it
// cannot run twice, and a drop registered by a callback is handled by the same loop.
void FrameArena::run_drops_to(std::size_t mark) {
  while (drops.size() > mark) {
    const DeferredDrop d = drops.back();
    drops.pop_back();
    if (d.object != nullptr && d.destroy != nullptr) d.destroy(d.object, d.arg);
  }
}

// Compares used bytes, alignment gaps included, but not ids, reset counts or pending drops. The
// current chunk's length comes from cur_offset, as its used field is written when it is left.
bool FrameArena::same_contents(const FrameArena& other) const noexcept {
  if (cur_chunk != other.cur_chunk || cur_offset != other.cur_offset) return false;
  if (cur_offset != 0 && (cur_chunk >= chunks.size() || cur_chunk >= other.chunks.size())) return false;
  for (std::uint64_t c = 0; c <= cur_chunk && c < chunks.size(); ++c) {
    const std::uint64_t used = c == cur_chunk ? cur_offset : chunks[c].used;
    if (c >= other.chunks.size() || (c != cur_chunk && other.chunks[c].used != used)) return false;
    if (used != 0 && std::memcmp(chunks[c].data, other.chunks[c].data, used) != 0) return false;
  }
  return true;
}

void FrameArena::reset() {
  using oslayer::numeric::sat_add;
  run_drops_to(0);
  ++resets;

  const std::uint64_t used = used_behind + cur_offset;
  // avg_use holds bytes times 256 to keep fractions through integer division. From 2^56 bytes on,
  // that product would overflow.
  const std::uint64_t sample = used >= (std::uint64_t{1} << 56) ? std::numeric_limits<std::uint64_t>::max() : used * 256;
  if (samples == 0) {
    avg_use = sample;
  } else {
    std::uint64_t times31 = 0;
    if (__builtin_mul_overflow(avg_use, std::uint64_t{31}, &times31)) {
      avg_use = 0x07FFFFFFFFFFFFFFULL;
    } else {
      // The new sample weighs 1/32: an average of 1000 bytes (256000) followed by a use of 2000
      // gives 264000, about 1031 bytes.
      avg_use = sat_add(times31, sample) / 32;
    }
  }
  // Stopping at the maximum keeps the count from wrapping to 0, which would restart the average.
  if (samples != std::numeric_limits<std::uint32_t>::max()) ++samples;

  if (samples >= 64) {
    const std::uint64_t target = avg_use < 0x01000100ULL ? kFirstChunk : std::max<std::uint64_t>(kFirstChunk, avg_use / 256);
    std::uint64_t total = 0;
    for (const auto& c : chunks) total = sat_add(total, c.capacity);
    // Trimming starts above four times the target and stops at twice, so small swings do not free
    // and reallocate chunks in turn. With target 65536 and chunks of 65536, 131072 and 262144, the
    // last two go.
    if (total > 4 * target) {
      while (chunks.size() > 1 && total > 2 * target) {
        total -= chunks.back().capacity;
        chunks.pop_back();
      }
      if (chunks.size() == 1 && chunks[0].capacity > 4 * target) {
        // If the smaller block cannot be had, the large one stays. Replacing it leaves cur_base
        // dangling until make_current runs below.
        if (auto smaller = AlignedBuffer::with_capacity(static_cast<std::size_t>(2 * target))) {
          chunks[0] = std::move(*smaller);
        }
      }
    }
  }

  for (auto& c : chunks) c.used = 0;
  used_behind = 0;
  wasted = 0;
  if (chunks.empty()) {
    cur_base = nullptr;
    cur_chunk = 0;
    cur_offset = 0;
    cur_capacity = 0;
    cur_align = 0;
    text_limit_ = 0;
  } else {
    make_current(0);
  }
}

// ---- FrameArenas --------------------------------------------------------------

FrameArenas FrameArenas::make(std::size_t n) {
  return FrameArenas{{FrameArena::with_capacity(n), FrameArena::with_capacity(n)}, 0};
}

// Resets the arena being switched to and leaves the other untouched, so its contents last until
// the next flip.
void FrameArenas::flip() {
  current ^= 1;
  arenas[current].reset();
}

// ---- Inline label writer --------------------------------------------------------

bool InlineLabel::write_char(char32_t c) noexcept {
  if (!oslayer::utf8::is_scalar(c)) c = oslayer::utf8::kReplacement;
  char u[4];
  const std::size_t n = oslayer::utf8::encode(c, u);
  return write_str({u, n});
}

ShortLabel format_short_label_v(FrameArena& arena, fmt::string_view format, fmt::format_args args) {
  ShortLabel label;
  char tmp[InlineLabel::kCapacity];
  auto n = format_bounded(tmp, sizeof tmp, format, args);
  // A count above kCapacity means tmp holds a cut text, so the text is formatted again into the
  // arena.
  if (n && *n <= InlineLabel::kCapacity) {
    label.set_inline({tmp, *n});
    return label;
  }
  // Past the inline room: the arena form, empty when the text cannot be made.
  std::string_view text;
  if (n) {
    if (auto span = arena.alloc_vfmt(format, args)) text = arena.resolve(*span);
  }
  label.set_arena(text);
  return label;
}

}  // namespace welmo_arena::frame_arena
