#include "vesk-shell-ext/c_strings.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "vesk-shell-ext/file_manager.hpp"

namespace c_strings_test {

using namespace std::string_view_literals;
namespace cs = vesk_shell_ext::c_strings;
namespace fm = vesk_shell_ext::file_manager;

TEST(CStrings, ArgumentsAreTakenUpToTheirNulAndOnlyWhenValidUtf8) {
  EXPECT_EQ(cs::c_str_arg(nullptr), std::nullopt);
  EXPECT_EQ(cs::c_str_arg("\xC3\x28"), std::nullopt);
  EXPECT_EQ(cs::c_str_arg("\xED\xA0\x80"), std::nullopt);  // a surrogate
  EXPECT_EQ(cs::c_str_arg(""), std::optional(""sv));
  EXPECT_EQ(cs::c_str_arg("caf\xC3\xA9\0tail"), std::optional("caf\xC3\xA9"sv));
}

TEST(CStrings, ResultsAreNewNulTerminatedCopiesAndNeverHoldANul) {
  EXPECT_EQ(cs::c_string_result("a\0b"sv), nullptr);
  char* empty = cs::c_string_result("");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], '\0');
  cs::free_c_string(empty);
  char* text = cs::c_string_result("vesk.cloud");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "vesk.cloud");
  cs::free_c_string(text);
  cs::free_c_string(nullptr);
}

TEST(CStrings, BufferCopiesDropNulsAndNeverEndInsideACharacter) {
  struct Case {
    std::size_t size;
    std::string_view text;
    std::string_view want;
  };
  const std::array cases{
      Case{1, "message", ""},
      Case{3, "\xC3\xA9!", "\xC3\xA9"},
      Case{2, "\xC3\xA9!", ""},
      Case{4, "\xC3\xA9!", "\xC3\xA9!"},
      Case{64, "a\0b\0c"sv, "abc"},
      Case{3, "a\0b\0c"sv, "ab"},
      Case{6, "ab\xE2\x82\xAC", "ab\xE2\x82\xAC"},  // a three-byte character that just fits
      Case{6, "abc\xE2\x82\xAC", "abc"},
      Case{7, "ab\xF0\x9F\x98\x80", "ab\xF0\x9F\x98\x80"},
      Case{6, "ab\xF0\x9F\x98\x80", "ab"},
      Case{64, "bad \xC3\x28 byte", "bad \xEF\xBF\xBD( byte"},  // invalid bytes arrive as U+FFFD
      Case{64, "", ""},
  };
  for (const auto& c : cases) {
    std::string buf(c.size, 'x');
    cs::copy_to_c_buffer(buf.data(), buf.size(), c.text);
    EXPECT_EQ(std::string_view(buf.c_str()), c.want) << "size " << c.size << ", text " << c.text;
  }
  char untouched = 'x';
  cs::copy_to_c_buffer(&untouched, 0, "message");
  EXPECT_EQ(untouched, 'x');
  cs::copy_to_c_buffer(nullptr, 8, "message");
}

TEST(FileManagerTables, EmblemsBadgesAndActionsFollowTheStateOrder) {
  EXPECT_EQ(fm::kEmblemNames[5], "emblem-vesk-needs-lock");
  EXPECT_EQ(fm::kFinderBadges[5].badge_id, "vesk.needs_lock");
  for (std::size_t i = 0; i < fm::kFinderBadges.size(); ++i) {
    EXPECT_EQ(fm::kFinderBadges[i].state, static_cast<std::int32_t>(i + 1));
    EXPECT_EQ(fm::kEmblemNames[i].find('.'), std::string_view::npos);
  }
  EXPECT_EQ(fm::badge_label_text(2, fm::Language::English), "Online-Only Placeholder");
  EXPECT_EQ(fm::badge_label_text(5, fm::Language::Spanish), "Bloqueado por Compañero");
  EXPECT_EQ(fm::badge_label_text(0, fm::Language::Portuguese), "");
  EXPECT_EQ(fm::action_op("pin"), 1u);
  EXPECT_EQ(fm::action_op("unpin"), 2u);
  EXPECT_EQ(fm::action_op("hydrate"), 3u);
  EXPECT_EQ(fm::action_op("dehydrate"), 4u);
  EXPECT_EQ(fm::action_op("prune"), std::nullopt);
  EXPECT_EQ(fm::action_op("Pin"), std::nullopt);
}

TEST(FileManagerPaths, TheHostArrayIsCopiedInOrderOrRefusedWithItsFault) {
  EXPECT_EQ(fm::paths_from_c_array(nullptr, 0), std::vector<std::string>{});
  EXPECT_EQ(fm::paths_from_c_array(nullptr, 1).error(), "paths pointer is null");
  const char* bad[] = {"/a", "\xFF", nullptr};
  EXPECT_EQ(fm::paths_from_c_array(bad, 3).error(), "Invalid or non-UTF-8 path at index 1");
  const char* kept[] = {" /a ", "/b/../c", ""};
  EXPECT_EQ(fm::paths_from_c_array(kept, 3), (std::vector<std::string>{" /a ", "/b/../c", ""}));
  EXPECT_EQ(fm::paths_from_c_array(kept, 10'001).error(), "path_count 10001 exceeds maximum 10000");
}

}  // namespace c_strings_test
