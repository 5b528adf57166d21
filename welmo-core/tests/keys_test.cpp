/*
 * Checks two key helpers: keys_match against a table of binding and incoming key pairs, and
 * consume_key with is_consumed on lists longer than the 64 marks one mask can hold. The match
 * cases are independent of each other. The consume test is one sequence: the mask and the overflow
 * bytes carry over from step to step, so its later checks rely on the earlier marks.
 */
#include "welmo-core/keys.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace keys_test {

using namespace welmo_core::keys;

Key chr(char32_t c) { return Key{kCharacter, 0, static_cast<std::uint32_t>(c)}; }
Key kind(std::uint8_t k) { return Key{k, 0, 0}; }
Key code(std::uint32_t c) { return Key{kKeyCode, 0, c}; }
Key fn(std::uint8_t n) { return Key{kFunction, n, 0}; }

TEST(KeysMatch, BindingEquivalences) {
  const Modifiers none{};
  const Modifiers ctrl{1, 0, 0, 0};
  const Modifiers ctrl_shift{1, 1, 0, 0};
  struct Case {
    Key binding;
    Modifiers bm;
    Key incoming;
    Modifiers im;
    bool match;
  };
  // Modifiers must be equal, so ctrl does not match ctrl+shift. Letters match in either case, but
  // only within ASCII: U+00E9 does not match U+00C9. A numpad digit code matches its character
  // from either side, while numpad Enter does not match a carriage return.
  const Case cases[] = {
      {kind(kLetterC), ctrl, chr(U'c'), ctrl, true},
      {kind(kLetterC), ctrl, chr(U'C'), ctrl, true},
      {kind(kLetterC), ctrl, chr(U'c'), ctrl_shift, false},
      {kind(kLetterC), ctrl, kind(kLetterC), ctrl, true},
      {kind(kLetterC), ctrl, kind(kLetterV), ctrl, false},
      {chr(U'a'), none, chr(U'A'), none, true},
      {chr(U'\u00e9'), none, chr(U'\u00c9'), none, false},
      {chr(U'\u00e9'), none, chr(U'\u00e9'), none, true},
      {code(0xE105), none, chr(U'5'), none, true},
      {chr(U'5'), none, code(0xE105), none, true},
      {code(kNumpadEnter), none, chr(U'\r'), none, false},
      {code(kNumpadEnter), none, code(kNumpadEnter), none, true},
      {code(kNumpadPlus), none, chr(U'+'), none, true},
      {code(kNumpadEquals), none, chr(U'='), none, true},
      {code(0xE200), none, code(0xE201), none, false},
      {fn(5), none, fn(5), none, true},
      {fn(5), none, fn(6), none, false},
      {kind(kEnter), none, kind(kEnter), none, true},
      {kind(kEnter), none, kind(kSpace), none, false},
      {kind(kEscape), none, chr(0x1B), none, false},
  };
  for (const Case& c : cases) {
    // The int cast prints the kind as a number; an 8-bit value would be streamed as a character.
    SCOPED_TRACE(::testing::Message() << int(c.binding.kind) << "/" << c.binding.code << " vs " << int(c.incoming.kind)
                                    << "/" << c.incoming.code);
    EXPECT_EQ(keys_match(c.binding, c.bm, c.incoming, c.im), c.match);
  }
}

TEST(ConsumeKey, MarksEventsAndClearsTheirPresses) {
  std::vector<KeyEvent> events(71);
  std::vector<KeyRecord> records(71);
  for (auto& e : events) e.pressed = 1;
  for (auto& r : records) r.pressed = 1;
  std::uint64_t mask = 0;
  std::vector<std::uint8_t> more;

  consume_key(mask, more, 70, events, records);
  // Indices from 64 on go to the byte list: 70 - 64 = 6, so it grows to seven entries.
  ASSERT_EQ(more.size(), 7u);
  EXPECT_EQ(more, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 1}));
  EXPECT_TRUE(is_consumed(mask, more, 70));
  EXPECT_FALSE(is_consumed(mask, more, 69));
  EXPECT_EQ(events[70].pressed, 0);
  EXPECT_EQ(records[70].pressed, 0);

  consume_key(mask, more, 3, events, records);
  // Exact equality also shows that consuming index 70 left the mask alone.
  EXPECT_EQ(mask, 1ULL << 3);
  EXPECT_TRUE(is_consumed(mask, more, 3));
  EXPECT_EQ(events[3].pressed, 0);
  EXPECT_EQ(events[4].pressed, 1);

  // Past every list: marked, nothing else touched; beyond the marks: not consumed.
  consume_key(mask, more, 63, std::span<KeyEvent>(events).first(10), {});
  EXPECT_TRUE(is_consumed(mask, more, 63));
  EXPECT_EQ(events[63].pressed, 1);
  // 500 - 64 = 436 lies far past the seven bytes, and the answer is false instead of a read out of
  // range.
  EXPECT_FALSE(is_consumed(mask, more, 500));
}

}  // namespace keys_test
