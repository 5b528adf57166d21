// The Local pages' rules: the cache donut, the agent card's buttons, the
// ignore file's counters and the sandbox hint.

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "vesk-client-ui/ui/engineering/local_logic.hpp"

namespace vesk_client_ui::ui::engineering {
namespace eng_local_logic_test {

// Exercises the pure functions behind the Local pages directly, with no client or window. The
// donut tests take a ratio from cache_fraction and turn it into a whole percent, with the amber
// flag worked out by a separate function from the same ratio. The agent card, ignore file and
// sandbox cases pass in plain values and compare the returned reasons, counts and hints exactly.
TEST(CacheDonut, PercentRoundsClampedAndAmberIsStrictOnTheRawFraction) {
  // 0.88 and 0.881 both show 88 percent, yet only 0.881 warns, so amber cannot be worked out from
  // the rounded number. 0.875 rounds up from 87.5, and NAN counts as zero in both functions.
  const struct {
    float fraction;
    std::uint32_t percent;
    bool amber;
  } cases[] = {
      {0.875f, 88, false}, {0.88f, 88, false}, {0.881f, 88, true}, {1.4f, 100, true},
      {-0.2f, 0, false},   {NAN, 0, false},    {0.005f, 1, false}, {0.0f, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(donut_percent(c.fraction), c.percent) << c.fraction;
    EXPECT_EQ(cache_fraction_warns(c.fraction), c.amber) << c.fraction;
  }
}

TEST(CacheDonut, FractionIsCappedAndZeroWithoutAMaximum) {
  EXPECT_EQ(cache_fraction(5, 0), 0.0f);
  EXPECT_EQ(cache_fraction(300, 100), 1.0f);
  EXPECT_FLOAT_EQ(cache_fraction(1, 4), 0.25f);
  EXPECT_EQ(donut_percent(cache_fraction(300, 100)), 100u);
}

TEST(AgentCard, ButtonReasonsInOrder) {
  const std::string_view start_prune = "Start the VFS Agent first to prune cache";
  const std::string_view start_hydrate = "Start the VFS Agent first to hydrate files";
  const std::string_view busy = "Operation in progress...";
  const std::string_view no_ws = "Open a workspace first to hydrate";
  // A stopped agent outranks the other reasons. After it, a missing workspace outranks busy for
  // hydrate, while prune needs no workspace and reports busy.
  const struct {
    bool running, workspace, busy;
    std::optional<std::string_view> prune, hydrate;
  } cases[] = {
      {false, true, true, start_prune, start_hydrate},
      {true, false, false, std::nullopt, no_ws},
      {true, false, true, busy, no_ws},
      {true, true, true, busy, busy},
      {true, true, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = agent_button_reasons(c.running, c.workspace, c.busy, false);
    EXPECT_EQ(r.prune, c.prune) << c.running << c.workspace << c.busy;
    EXPECT_EQ(r.hydrate, c.hydrate) << c.running << c.workspace << c.busy;
  }
  EXPECT_EQ(agent_button_reasons(false, false, false, true).prune, "Inicie o Agente VFS primeiro para limpar o cache");
}

TEST(IgnoreCounters, LinesRulesAndCharacters) {
  // A rule is a line that is neither blank nor a comment once trimmed. Characters are code points,
  // so the two bytes of \xC3\xA9 count as one, and line ends count too.
  const struct {
    std::string_view text;
    std::size_t lines, rules, chars;
  } cases[] = {
      {"a\n", 1, 1, 2},
      {"", 0, 0, 0},
      {"a\r\nb\n", 2, 2, 5},
      {"a\nb", 2, 2, 3},
      {" build/ \n", 1, 1, 9},
      {" # build/\n   \n", 2, 0, 14},
      {"\xC3\xA9", 1, 1, 1},
      {"\n\n", 2, 0, 2},
  };
  for (const auto& c : cases) {
    const IgnoreCounters got = ignore_counters(c.text);
    EXPECT_EQ(got.lines, c.lines) << c.text;
    EXPECT_EQ(got.rules, c.rules) << c.text;
    EXPECT_EQ(got.chars, c.chars) << c.text;
  }
}

TEST(IgnoreCounters, ListsTheFirstSixActiveRulesTrimmed) {
  // The count goes on past the list: g is the seventh rule, counted but not listed.
  const IgnoreCounters got = ignore_counters("# head\n  a/  \nb\n\nc\nd\ne\nf\ng\n");
  EXPECT_EQ(got.rules, 7u);
  EXPECT_EQ(got.first_rules, (std::vector<std::string>{"a/", "b", "c", "d", "e", "f"}));
}

TEST(SandboxHint, EitherInputBlankAfterTrimming) {
  EXPECT_EQ(sandbox_hint("", "/a", false), "Enter both a username and a path to simulate");
  EXPECT_EQ(sandbox_hint("ana", " \t", false), "Enter both a username and a path to simulate");
  EXPECT_EQ(sandbox_hint("  ", "/a", true), "Informe um usuário e um caminho para simular");
  EXPECT_EQ(sandbox_hint(" ana ", " /a", false), std::nullopt);
}

}  // namespace eng_local_logic_test
}  // namespace vesk_client_ui::ui::engineering
