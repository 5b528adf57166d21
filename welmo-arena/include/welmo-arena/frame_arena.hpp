#pragma once
// Per-frame bump allocation. A frame's short-lived texts and records live in a
// FrameArena that is thrown away in one step by `reset`. The Context owns two
// (FrameArenas) and alternates between them, so what frame N allocated is still
// readable during frame N + 1 and reclaimed when N + 1 ends.
//
// Texts are referred to by TextSpan, five 32-bit words that name the arena, its
// reset epoch and the bytes. A span that outlived its arena's reset, or that
// names another arena, resolves to the empty text, never to stale memory.
//
// Allocation failure is never fatal: `alloc` and `alloc_fmt` return nullopt,
// `alloc_text` the empty span, and the arena stays usable.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace welmo_arena::frame_arena {

// One chunk: a power of two in size, aligned to at least 64 bytes.
class AlignedBuffer {
 public:
  // capacity = smallest power of two >= max(n, 64), alignment 64; nullopt when
  // that size cannot be represented or allocated.
  static std::optional<AlignedBuffer> with_capacity(std::size_t n);
  // capacity = smallest power of two >= max(n, align, 64), aligned to
  // max(align, 64); align must be a power of two.
  static std::optional<AlignedBuffer> with_capacity_aligned(std::size_t n, std::size_t align);

  AlignedBuffer(AlignedBuffer&& other) noexcept;
  AlignedBuffer& operator=(AlignedBuffer&& other) noexcept;
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  ~AlignedBuffer();

  std::size_t alloc_align = 0;
  std::size_t alloc_size = 0;
  std::byte* data = nullptr;
  std::uint64_t capacity = 0;
  // Bytes filled when the chunk was left behind; 0 once it is current again.
  std::uint64_t used = 0;
  std::uint64_t align = 0;

 private:
  AlignedBuffer() = default;
  void release() noexcept;
};

// {arena_id, epoch, chunk, offset, len}; the empty span is all zero.
struct TextSpan {
  std::uint32_t arena_id = 0;
  std::uint32_t epoch = 0;
  std::uint32_t chunk = 0;
  std::uint32_t offset = 0;
  std::uint32_t len = 0;

  [[nodiscard]] bool empty() const noexcept { return len == 0; }
  friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

struct ArenaAlloc {
  std::uint64_t chunk = 0;
  std::uint64_t offset = 0;
  std::byte* address = nullptr;
};

// A value destroyed when the arena is reset or released.
struct DeferredDrop {
  void* object = nullptr;
  void (*destroy)(void* object, std::uintptr_t arg) = nullptr;
  std::uintptr_t arg = 0;
};

// Line-aligned: the Context keeps two side by side and every label picks
// the current one by index, a shift and an add at this size.
class alignas(64) FrameArena {
 public:
  // n = 0: no chunks (the first allocation creates one). Otherwise one chunk of
  // AlignedBuffer::with_capacity(n), or no chunks when that fails.
  static FrameArena with_capacity(std::size_t n);

  // The moved-from arena is left empty, without a cursor or an id: used
  // again, it starts a chunk and draws an id of its own, so it neither writes
  // into the memory it gave away nor resolves the other arena's spans.
  FrameArena(FrameArena&& other) noexcept;
  FrameArena& operator=(FrameArena&& other) noexcept;
  FrameArena(const FrameArena&) = delete;
  FrameArena& operator=(const FrameArena&) = delete;
  // Runs every deferred destructor (newest first), then frees the chunks.
  ~FrameArena();

  // len bytes aligned to align (0 counts as 1; a non-power of two fails).
  std::optional<ArenaAlloc> alloc(std::size_t len, std::size_t align);

  // Copies bytes in (alignment 1). Empty input, 2^32 bytes or more, or a
  // position that does not fit a span give the empty span.
  //
  // Nearly every label fits the rest of the current chunk at a place a span
  // can name: byte alignment needs no padding, so the copy goes straight to
  // the cursor, in line (every label of every frame comes here). Whether the
  // chunk can take texts at all is settled once per cursor move into
  // `text_limit_`, so the label pays two compares; what the limit leaves out
  // (the general path) is placed exactly as here.
  TextSpan alloc_text(std::string_view bytes) {
    TextSpan span;
    if (alloc_text_at_cursor(bytes, span)) return span;
    return alloc_text_general(bytes);
  }
  // The fast way alone: the whole text copied to the cursor into `span`,
  // or false with nothing done. A caller that needs the whole text knows
  // from true that it has it.
  bool alloc_text_at_cursor(std::string_view bytes, TextSpan& span) {
    const std::size_t n = bytes.size();
    const std::uint64_t offset = cur_offset;
    if (n - 1 < text_limit_ && offset <= text_limit_ - n) {
      // The span and the cursor first: the copy writes bytes, which as far
      // as the compiler knows may be any of the arena's fields, so read
      // after it they would all be loaded (and the arena found) again.
      span = TextSpan{arena_id, static_cast<std::uint32_t>(resets), static_cast<std::uint32_t>(cur_chunk),
                      static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(n)};
      std::byte* const dst = cur_base + offset;
      cur_offset = offset + n;
      copy_short(dst, bytes.data(), n);
      return true;
    }
    return false;
  }

  // Formats straight into the arena. nullopt on a formatting failure or when
  // the text cannot be placed; an empty result is the empty span.
  template <typename... Args>
  std::optional<TextSpan> alloc_fmt(fmt::format_string<Args...> format, Args&&... args) {
    return alloc_vfmt(format, fmt::make_format_args(args...));
  }
  std::optional<TextSpan> alloc_vfmt(fmt::string_view format, fmt::format_args args);

  // The bytes a span names, or the empty text when it is stale, foreign or
  // beyond the filled part of its chunk. In line: widgets look up last
  // frame's label for every node.
  [[nodiscard]] std::string_view resolve(const TextSpan& span) const noexcept {
    if (span.len == 0 || span.arena_id == 0 || span.arena_id != arena_id) return {};
    if (span.epoch != static_cast<std::uint32_t>(resets)) return {};
    if (span.chunk >= chunks.size()) return {};
    std::uint64_t filled = 0;
    if (span.chunk == cur_chunk) {
      filled = cur_offset;
    } else if (span.chunk < cur_chunk) {
      filled = chunks[span.chunk].used;
    }
    if (std::uint64_t{span.offset} + span.len > filled) return {};
    return {reinterpret_cast<const char*>(chunks[span.chunk].data) + span.offset, span.len};
  }

  // The bytes chunk `chunk` holds since the last reset, as resolve reads
  // them: empty for a chunk not reached yet.
  [[nodiscard]] std::span<const std::byte> filled_bytes(std::uint64_t chunk) const noexcept {
    if (chunk >= chunks.size() || chunk > cur_chunk) return {};
    return {chunks[chunk].data, chunk == cur_chunk ? cur_offset : chunks[chunk].used};
  }

  void defer_drop(DeferredDrop drop) { drops.push_back(drop); }
  // Runs and removes the destructors registered after `drops` had mark entries.
  void run_drops_to(std::size_t mark);

  // End of use for a frame: destructors, new epoch, moving average of use and,
  // after 64 frames of evidence, giving back chunks the arena does not need.
  void reset();

  // Bytes allocated since the last reset (what the frame statistics report).
  [[nodiscard]] std::uint64_t used_bytes() const noexcept { return used_behind + cur_offset; }
  // Whether the two arenas hold the same bytes at the same places since
  // their last resets: a span of one names the same text in the other.
  [[nodiscard]] bool same_contents(const FrameArena& other) const noexcept;

  std::vector<AlignedBuffer> chunks;
  std::vector<DeferredDrop> drops;
  std::uint64_t used_behind = 0;
  std::uint64_t wasted = 0;
  std::uint64_t resets = 0;
  // Bytes used per frame, in 1/256 byte.
  std::uint64_t avg_use = 0;
  std::uint32_t samples = 0;
  // Non-zero once drawn from the process-wide counter.
  std::uint32_t arena_id = 0;

 private:
  FrameArena();
  // The cursor: private, so that `text_limit_` follows every move of it.
  std::byte* cur_base = nullptr;
  std::uint64_t cur_chunk = 0;
  std::uint64_t cur_offset = 0;
  std::uint64_t cur_capacity = 0;
  std::uint64_t cur_align = 0;
  // The end a text copied straight to the cursor may reach: the chunk's
  // capacity capped below 2^32, so that a span can name every byte before
  // it; 0 where the fast copy must not run (no chunk, no id yet, a chunk
  // index a span cannot hold). Set by `refresh_text_limit`.
  std::uint64_t text_limit_ = 0;
  void refresh_text_limit() noexcept;
  // Labels are mostly short: up to 16 bytes two overlapping word copies
  // move them without a library call. Writes stay inside [dst, dst + n).
  static void copy_short(std::byte* dst, const char* src, std::size_t n) noexcept {
    if (n >= 8 && n <= 16) {
      copy_ends<std::uint64_t>(dst, src, n);
    } else if (n >= 4 && n < 8) {
      copy_ends<std::uint32_t>(dst, src, n);
    } else {
      std::memcpy(dst, src, n);
    }
  }
  // The first and the last word of n bytes, sizeof(Word) <= n <= 2 words:
  // together they cover every byte.
  template <class Word>
  static void copy_ends(std::byte* dst, const char* src, std::size_t n) noexcept {
    Word head;
    Word tail;
    std::memcpy(&head, src, sizeof(Word));
    std::memcpy(&tail, src + n - sizeof(Word), sizeof(Word));
    std::memcpy(dst, &head, sizeof(Word));
    std::memcpy(dst + n - sizeof(Word), &tail, sizeof(Word));
  }
  // alloc_text where the text does not go straight to the cursor.
  TextSpan alloc_text_general(std::string_view bytes);

  struct Cursor {
    std::byte* base;
    std::uint64_t chunk, offset, capacity, align, used_behind, wasted;
  };
  [[nodiscard]] Cursor save_cursor() const noexcept;
  void restore_cursor(const Cursor& c) noexcept;
  void make_current(std::uint64_t index) noexcept;
  bool bump(std::size_t len, std::size_t align, ArenaAlloc& out) noexcept;
  std::optional<ArenaAlloc> alloc_slow(std::size_t len, std::size_t align);
  std::uint32_t ensure_id() noexcept;
  TextSpan make_span(std::uint64_t chunk, std::uint64_t offset, std::uint32_t len) noexcept;
};

// The Context's pair of arenas; `current` is the one the frame allocates from.
struct FrameArenas {
  static FrameArenas make(std::size_t n);  // both arenas FrameArena::with_capacity(n)

  FrameArena& arena() noexcept { return arenas[current]; }
  [[nodiscard]] const FrameArena& arena() const noexcept { return arenas[current]; }
  // End of frame: switch to the other arena and reset it, so this frame's data
  // stays readable through the next frame.
  void flip();

  std::array<FrameArena, 2> arenas;
  std::uint8_t current = 0;
};

// The Context's arenas start with 256 KiB so an ordinary frame stays on the
// fast path.
inline constexpr std::size_t kContextArenaBytes = 262144;

namespace detail {
// n <= 23 bytes from src to dst, reading and writing only those: two copies
// of one fixed size that overlap in the middle, in line rather than a call
// of memcpy (every model cell of a table's filter and sort loops comes here).
inline void copy_label_bytes(char* dst, const char* src, std::size_t n) noexcept {
  if (n >= 16) {
    std::memcpy(dst, src, 16);
    std::memcpy(dst + n - 16, src + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(dst, src, 8);
    std::memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(dst, src, 4);
    std::memcpy(dst + n - 4, src + n - 4, 4);
  } else if (n > 0) {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}
}  // namespace detail

// Inline label writer: at most 23 bytes, no partial characters.
struct InlineLabel {
  static constexpr std::size_t kCapacity = 23;

  std::array<char, kCapacity> buf{};
  std::uint8_t len = 0;
  std::uint8_t overflow = 0;

  // Appends the bytes, or sets `overflow` and appends nothing when they would
  // pass the limit.
  bool write_str(std::string_view s) noexcept {
    if (s.size() > kCapacity - len) {
      overflow = 1;
      return false;
    }
    detail::copy_label_bytes(buf.data() + len, s.data(), s.size());
    len = static_cast<std::uint8_t>(len + s.size());
    return true;
  }
  // Appends the UTF-8 form of c (a non-scalar value is written as U+FFFD).
  bool write_char(char32_t c) noexcept;
  [[nodiscard]] std::string_view view() const noexcept { return {buf.data(), static_cast<std::size_t>(len)}; }
};

// A short label: a tagged union of two forms in one 24-byte record. Inline:
// up to 23 bytes of text and, in the last byte, their length. Arena: a view
// of bytes in an arena, its pointer and length in the first 16 bytes, and
// kArenaForm in the last byte, which no inline length takes. A fresh label
// is the empty inline text with every byte zero.
//
// The two forms share the bytes, which are read and written through
// fixed-size copies: a table's filter and sort loops make and read a label
// per row, and at this size a fresh one is two stores.
class ShortLabel {
 public:
  static constexpr std::size_t kInlineCapacity = InlineLabel::kCapacity;
  // The last byte of an arena form: greater than every inline length.
  static constexpr std::uint8_t kArenaForm = 0xFF;

  [[nodiscard]] bool is_inline() const noexcept { return tag() <= kInlineCapacity; }
  [[nodiscard]] std::string_view view() const noexcept {
    const std::uint8_t t = tag();
    if (t <= kInlineCapacity) return {bytes_.data(), t};
    const char* data = nullptr;
    std::size_t size = 0;
    std::memcpy(&data, bytes_.data(), sizeof data);
    std::memcpy(&size, bytes_.data() + sizeof data, sizeof size);
    return {data, size};
  }
  // The inline length, or kArenaForm: one byte that tells a loop over many
  // labels both the form and the length.
  [[nodiscard]] std::uint8_t tag() const noexcept { return static_cast<std::uint8_t>(bytes_[kInlineCapacity]); }

  // Makes a fresh label the inline text s, s.size() <= kInlineCapacity; the
  // room past the text stays as it was (zero).
  void set_inline(std::string_view s) noexcept {
    detail::copy_label_bytes(bytes_.data(), s.data(), s.size());
    bytes_[kInlineCapacity] = static_cast<char>(s.size());
  }
  // Makes the label the arena form of s: a view of its bytes where they are.
  void set_arena(std::string_view s) noexcept {
    const char* const data = s.data();
    const std::size_t size = s.size();
    std::memcpy(bytes_.data(), &data, sizeof data);
    std::memcpy(bytes_.data() + sizeof data, &size, sizeof size);
    bytes_[kInlineCapacity] = static_cast<char>(kArenaForm);
  }
  // The inline form's bytes: all kInlineCapacity of them readable, the text
  // first. A model that writes its text in place writes here, then calls
  // set_inline_size.
  [[nodiscard]] const char* inline_data() const noexcept { return bytes_.data(); }
  [[nodiscard]] char* inline_room() noexcept { return bytes_.data(); }
  void set_inline_size(std::size_t n) noexcept { bytes_[kInlineCapacity] = static_cast<char>(n); }

 private:
  alignas(8) std::array<char, kInlineCapacity + 1> bytes_{};
};
static_assert(sizeof(ShortLabel) == 24);

ShortLabel format_short_label_v(FrameArena& arena, fmt::string_view format, fmt::format_args args);

template <typename... Args>
ShortLabel format_short_label(FrameArena& arena, fmt::format_string<Args...> format, Args&&... args) {
  return format_short_label_v(arena, format, fmt::make_format_args(args...));
}

}  // namespace welmo_arena::frame_arena
