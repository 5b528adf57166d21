#include "welmo-arena/frame_arena.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace frame_arena_test {

using welmo_arena::frame_arena::FrameArena;
using welmo_arena::frame_arena::FrameArenas;
using welmo_arena::frame_arena::InlineLabel;
using welmo_arena::frame_arena::ShortLabel;
using welmo_arena::frame_arena::TextSpan;

std::uintptr_t addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

TEST(FrameArena, ZeroLengthAllocOnEmptyArenaCreatesFirstChunk) {
  FrameArena a = FrameArena::with_capacity(0);
  EXPECT_TRUE(a.chunks.empty());
  EXPECT_EQ(a.arena_id, 0u);
  auto r = a.alloc(0, 1);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->chunk, 0u);
  EXPECT_EQ(r->offset, 0u);
  ASSERT_EQ(a.chunks.size(), 1u);
  EXPECT_GE(a.chunks[0].capacity, 65536u);
  // An empty arena draws its id with its first span.
  TextSpan s = a.alloc_text("x");
  EXPECT_NE(s.arena_id, 0u);
  EXPECT_EQ(a.resolve(s), "x");
}

TEST(FrameArena, AlignmentRules) {
  FrameArena a = FrameArena::with_capacity(4096);
  EXPECT_FALSE(a.alloc(8, 3).has_value());
  EXPECT_FALSE(a.alloc(8, 12).has_value());

  ASSERT_TRUE(a.alloc(1, 1).has_value());
  auto zero = a.alloc(1, 0);  // 0 counts as 1: no padding
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->offset, 1u);
  EXPECT_EQ(a.wasted, 0u);

  auto eight = a.alloc(8, 8);
  ASSERT_TRUE(eight.has_value());
  EXPECT_EQ(eight->offset, 8u);
  EXPECT_EQ(addr(eight->address) % 8, 0u);
  EXPECT_EQ(a.wasted, 6u);

  // The 4096-byte chunk is aligned to 64 only: 128 needs a chunk of its own.
  auto wide = a.alloc(16, 128);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->chunk, 1u);
  EXPECT_EQ(addr(wide->address) % 128, 0u);
  EXPECT_EQ(a.chunks[1].align, 128u);
  EXPECT_GE(a.chunks[1].capacity, 2 * 4096u);
  // Leaving chunk 0 recorded its fill and counted its tail as waste.
  EXPECT_EQ(a.chunks[0].used, 16u);
  EXPECT_EQ(a.used_behind, 16u);
  EXPECT_EQ(a.wasted, 6u + (4096 - 16));
}

TEST(FrameArena, KeptChunksAreReusedBeforeNewOnes) {
  FrameArena a = FrameArena::with_capacity(64);
  ASSERT_TRUE(a.alloc(60, 1).has_value());
  auto second = a.alloc(100, 1);  // does not fit: new chunk at least twice the last
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(a.chunks.size(), 2u);
  EXPECT_EQ(a.chunks[1].capacity, 128u);  // max(100 + 1, 2 x 64) rounded up
  a.reset();
  ASSERT_TRUE(a.alloc(60, 1).has_value());
  auto again = a.alloc(100, 1);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->chunk, 1u);
  EXPECT_EQ(a.chunks.size(), 2u);
  // Too big for every kept chunk: a new one after them.
  auto big = a.alloc(1000, 1);
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->chunk, 2u);
  EXPECT_GE(a.chunks[2].capacity, 1024u);
}

TEST(FrameArena, SpansLiveOneFrameUnderAlternation) {
  FrameArenas arenas = FrameArenas::make(1024);
  EXPECT_NE(arenas.arenas[0].arena_id, arenas.arenas[1].arena_id);

  TextSpan frame_n = arenas.arena().alloc_text("frame n");
  const FrameArena& first = arenas.arena();
  EXPECT_EQ(first.resolve(frame_n), "frame n");

  arenas.flip();  // frame n + 1 allocates from the other arena
  EXPECT_EQ(first.resolve(frame_n), "frame n");
  TextSpan frame_n1 = arenas.arena().alloc_text("frame n+1");
  // A span only resolves in the arena that made it.
  EXPECT_EQ(arenas.arena().resolve(frame_n), "");
  EXPECT_EQ(first.resolve(frame_n1), "");

  arenas.flip();  // back to the first arena, which is reset now
  EXPECT_EQ(first.resolve(frame_n), "");
  EXPECT_EQ(arenas.arenas[1].resolve(frame_n1), "frame n+1");
}

TEST(FrameArena, ResolveRejectsSpansBeyondTheFilledPart) {
  FrameArena a = FrameArena::with_capacity(128);
  TextSpan s = a.alloc_text("hello");
  TextSpan longer = s;
  longer.len = 6;
  EXPECT_EQ(a.resolve(longer), "");
  TextSpan later_chunk = s;
  later_chunk.chunk = 1;
  EXPECT_EQ(a.resolve(later_chunk), "");
  EXPECT_EQ(a.resolve(TextSpan{}), "");
  EXPECT_EQ(a.alloc_text(""), TextSpan{});
}

// A text copy goes to the cursor while it fits the current chunk and to a
// new chunk once it does not; the boundary is exactly the chunk's end.
TEST(FrameArena, TextCopiesFillTheChunkToItsLastByte) {
  struct Case {
    const char* name;
    std::size_t before;  // bytes allocated first, alignment 1
    std::size_t len;
    std::uint32_t chunk;
    std::uint32_t offset;
  };
  const Case cases[] = {
      {"empty chunk", 0, 5, 0, 0},
      {"room to spare", 10, 5, 0, 10},
      {"fills it exactly", 59, 5, 0, 59},
      {"one byte over", 60, 5, 1, 0},
      {"whole chunk", 0, 64, 0, 0},
      {"larger than the chunk", 0, 65, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameArena a = FrameArena::with_capacity(64);
    if (c.before > 0) {
      ASSERT_TRUE(a.alloc(c.before, 1).has_value());
    }
    const std::string text(c.len, 't');
    const TextSpan s = a.alloc_text(text);
    EXPECT_EQ(s.arena_id, a.arena_id);
    EXPECT_EQ(s.epoch, 0u);
    EXPECT_EQ(s.chunk, c.chunk);
    EXPECT_EQ(s.offset, c.offset);
    EXPECT_EQ(s.len, c.len);
    EXPECT_EQ(a.resolve(s), text);
    EXPECT_EQ(a.used_bytes(), c.before + c.len);
    // A move to a new chunk counts the old one's tail as waste, in place
    // nothing is wasted.
    EXPECT_EQ(a.wasted, c.chunk == 0 ? 0u : 64u - c.before);
  }

  // After an aligned allocation the copy follows it unpadded, and after a
  // reset it carries the new epoch.
  FrameArena a = FrameArena::with_capacity(64);
  ASSERT_TRUE(a.alloc(3, 8).has_value());
  const TextSpan s = a.alloc_text("ab");
  EXPECT_EQ(s.offset, 3u);
  a.reset();
  EXPECT_EQ(a.resolve(s), "");
  const TextSpan t = a.alloc_text("cd");
  EXPECT_EQ(t.epoch, 1u);
  EXPECT_EQ(t.offset, 0u);
  EXPECT_EQ(a.resolve(t), "cd");
}

// A move hands the cursor over whole: the target goes on copying where the
// source stopped, and the emptied source starts a chunk and an id of its own
// rather than writing into the memory it gave away or answering for the
// target's spans. Both forms of the move, construction and assignment.
TEST(FrameArena, MoveHandsTheCursorOver) {
  for (const bool assign : {true, false}) {
    SCOPED_TRACE(assign ? "move assignment" : "move construction");
    FrameArena from = FrameArena::with_capacity(64);
    const TextSpan first = from.alloc_text("first");
    FrameArena to = FrameArena::with_capacity(0);
    if (assign) {
      to = std::move(from);
    } else {
      FrameArena moved(std::move(from));
      to = std::move(moved);
    }
    const TextSpan second = to.alloc_text("second");
    EXPECT_EQ(second.chunk, 0u);
    EXPECT_EQ(second.offset, 5u);
    EXPECT_EQ(to.resolve(first), "first");
    EXPECT_EQ(to.resolve(second), "second");
    EXPECT_EQ(from.used_bytes(), 0u);

    const TextSpan again = from.alloc_text("again");
    ASSERT_EQ(from.chunks.size(), 1u);
    EXPECT_EQ(again.offset, 0u);
    EXPECT_NE(again.arena_id, second.arena_id);
    EXPECT_EQ(from.resolve(again), "again");
    EXPECT_EQ(from.resolve(first), "");
    EXPECT_EQ(to.resolve(again), "");
    EXPECT_EQ(to.resolve(first), "first");
    EXPECT_EQ(to.resolve(second), "second");
  }
}

TEST(FrameArena, FormatFastAndCountedPathsGiveTheSameText) {
  const std::string expected = fmt::format("{}-{:08x}-{}", "node", 0xbeefu, std::string(40, 'z'));

  FrameArena roomy = FrameArena::with_capacity(4096);
  auto fast = roomy.alloc_fmt("{}-{:08x}-{}", "node", 0xbeefu, std::string(40, 'z'));
  ASSERT_TRUE(fast.has_value());
  EXPECT_EQ(roomy.resolve(*fast), expected);

  FrameArena tight = FrameArena::with_capacity(64);
  ASSERT_TRUE(tight.alloc(40, 1).has_value());  // 24 bytes left: the text does not fit
  auto counted = tight.alloc_fmt("{}-{:08x}-{}", "node", 0xbeefu, std::string(40, 'z'));
  ASSERT_TRUE(counted.has_value());
  EXPECT_EQ(counted->chunk, 1u);
  EXPECT_EQ(counted->offset, 0u);
  EXPECT_EQ(tight.resolve(*counted), expected);

  auto empty = roomy.alloc_fmt("{}", "");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, TextSpan{});
}

TEST(FrameArena, ShrinksOnlyAfterSixtyFourQuietFrames) {
  FrameArena a = FrameArena::with_capacity(1 << 20);
  for (int frame = 1; frame <= 64; ++frame) {
    ASSERT_TRUE(a.alloc(10 * 1024, 16).has_value());
    a.reset();
    ASSERT_EQ(a.chunks.size(), 1u);
    if (frame < 64) {
      ASSERT_EQ(a.chunks[0].capacity, 1u << 20) << "frame " << frame;
    }
  }
  EXPECT_EQ(a.chunks[0].capacity, 128u * 1024);
  EXPECT_EQ(a.samples, 64u);
  EXPECT_EQ(a.avg_use, 10u * 1024 * 256);
  // The replacement chunk is current and usable.
  auto r = a.alloc(100, 8);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->chunk, 0u);
}

TEST(FrameArena, ShrinkDropsTrailingChunksFirst) {
  FrameArena a = FrameArena::with_capacity(65536);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(a.alloc(65536, 1).has_value());
  ASSERT_GT(a.chunks.size(), 2u);
  for (int frame = 0; frame < 64; ++frame) a.reset();  // frames that use nothing after the first
  EXPECT_EQ(a.chunks.size(), 1u);
  EXPECT_EQ(a.chunks[0].capacity, 65536u);
}

TEST(FrameArena, DeferredDestructorsRunNewestFirst) {
  std::vector<int> order;
  auto record = [](void* obj, std::uintptr_t arg) { static_cast<std::vector<int>*>(obj)->push_back(static_cast<int>(arg)); };
  {
    FrameArena a = FrameArena::with_capacity(0);
    a.defer_drop({&order, record, 1});
    a.defer_drop({nullptr, record, 99});  // a null object is skipped
    a.defer_drop({&order, record, 2});
    a.defer_drop({&order, record, 3});
    a.run_drops_to(2);
    EXPECT_EQ(order, (std::vector<int>{3, 2}));
    a.defer_drop({&order, record, 4});
    a.reset();
    EXPECT_EQ(order, (std::vector<int>{3, 2, 4, 1}));
    a.defer_drop({&order, record, 5});
  }  // releasing the arena runs the rest
  EXPECT_EQ(order, (std::vector<int>{3, 2, 4, 1, 5}));
}

TEST(InlineLabel, AcceptsExactlyTwentyThreeBytes) {
  InlineLabel w;
  EXPECT_TRUE(w.write_str(std::string(22, 'a')));
  EXPECT_TRUE(w.write_char(U'b'));
  EXPECT_EQ(w.len, 23u);
  EXPECT_FALSE(w.write_char(U'c'));
  EXPECT_EQ(w.overflow, 1);
  EXPECT_EQ(w.view(), std::string(22, 'a') + "b");

  InlineLabel m;
  EXPECT_TRUE(m.write_str(std::string(21, 'a')));
  EXPECT_FALSE(m.write_char(U'\u00e9' + 0x1000));  // three bytes would cross the limit
  EXPECT_EQ(m.len, 21u);
  EXPECT_TRUE(m.write_char(U'\u00e9'));  // two bytes fit exactly
  EXPECT_EQ(m.view(), std::string(21, 'a') + "\xc3\xa9");
}

// Every length the inline form takes, alone and after a prefix, from a
// buffer that ends with the text: each byte lands in its place, the room
// past the text stays zero, and nothing past the text is read (the
// sanitizer build would stop on it).
TEST(InlineLabel, WritesEveryLengthExactly) {
  for (std::size_t prefix = 0; prefix <= InlineLabel::kCapacity; ++prefix) {
    for (std::size_t n = 0; prefix + n <= InlineLabel::kCapacity; ++n) {
      std::string want(prefix, 'p');
      for (std::size_t i = 0; i < n; ++i) want.push_back(static_cast<char>('a' + i));
      const auto source = std::make_unique<char[]>(n);
      std::memcpy(source.get(), want.data() + prefix, n);
      InlineLabel w;
      ASSERT_TRUE(w.write_str(std::string(prefix, 'p')));
      ASSERT_TRUE(w.write_str({source.get(), n}));
      EXPECT_EQ(w.view(), want) << prefix << " + " << n;
      for (std::size_t i = want.size(); i < InlineLabel::kCapacity; ++i) EXPECT_EQ(w.buf[i], 0) << i;
    }
  }
}

TEST(ShortLabel, SpillsIntoTheArenaPastTheInlineLimit) {
  FrameArena a = FrameArena::with_capacity(1024);
  auto small = welmo_arena::frame_arena::format_short_label(a, "row {}", 42);
  EXPECT_TRUE(small.is_inline());
  EXPECT_EQ(small.view(), "row 42");
  EXPECT_EQ(a.used_bytes(), 0u);

  auto large = welmo_arena::frame_arena::format_short_label(a, "{} of {} selected", 123456789, 987654321);
  EXPECT_FALSE(large.is_inline());
  EXPECT_EQ(large.view(), "123456789 of 987654321 selected");
}

// Both forms share one record: an inline copy reads its own bytes, an
// arena copy the arena's, on both sides of the limit.
TEST(ShortLabel, CopiesKeepTheirFormAndText) {
  FrameArena a = FrameArena::with_capacity(4096);
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{23}, std::size_t{24},
                              std::size_t{300}}) {
    const std::string text(n, static_cast<char>('a' + n % 26));
    ShortLabel original = welmo_arena::frame_arena::format_short_label(a, "{}", text);
    const ShortLabel copy = original;
    const std::string_view seen = copy.view();
    original = ShortLabel{};  // the original's bytes gone
    EXPECT_EQ(copy.is_inline(), n <= 23) << n;
    EXPECT_EQ(seen, text) << n;
    EXPECT_EQ(copy.view(), text) << n;
    const bool in_record = seen.data() == copy.inline_data();
    EXPECT_EQ(in_record, n <= 23) << n;
  }
}

}  // namespace frame_arena_test
