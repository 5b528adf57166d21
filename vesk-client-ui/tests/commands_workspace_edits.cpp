// The workspace change commands with logic of their own (changelist ids,
// property deletion, the lock-policy preset, the repository undo), and the
// local lists the dialogs read (operation log, local properties).

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/ops_workspace.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-core/rpc/admin.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client_ui::commands {
namespace commands_workspace_edits_test {

using vesk_client::test_support::SeedChange;
using vesk_client::test_support::SeedKind;

// Edits the stored workspace state directly to stage a case, runs a command, and reads the state
// back. Changes to `state` and its entries take effect for a command only after save(), since
// commands work from the store below the root.
class WorkspaceEditsTest : public vesk_client::test_support::OpsWorkspaceTest {
 public:
  std::string root() const { return workspace_dir().string(); }
  // Reads one property from the saved state. A missing entry and a missing property both give an
  // empty value, so the result cannot tell them from a property stored empty.
  std::vector<std::uint8_t> prop(const std::string& rel, const std::string& key) const {
    const auto s = stored();
    const auto e = s.entries.find(rel);
    if (e == s.entries.end()) return {};
    const auto p = e->second.properties.find(key);
    return p == e->second.properties.end() ? std::vector<std::uint8_t>{} : p->second;
  }
};

// The number is one more than the largest already used: cl-101 and cl-150 give cl-151, not the
// unused cl-102.
TEST_F(WorkspaceEditsTest, ANewChangelistTakesTheNextFreeNumber) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::string expected;
  };
  // With no numbered id the first is cl-101, but that is no lower limit: cl-5 and cl-6 give cl-7.
  // "cl-+7" counts as 7, whereas "cl-6b" is not a number and is passed over.
  const Case cases[] = {
      {"after the largest", {"default", "cl-101", "cl-150"}, "cl-151"},
      {"none numbered", {"default", "cl-x"}, "cl-101"},
      {"a plus sign", {"default", "cl-+7"}, "cl-8"},
      {"a non-numeric neighbour", {"cl-5", "cl-6", "cl-6b"}, "cl-7"},
      {"the next one taken textually", {"cl-9", "cl-+9", "cl-10"}, "cl-11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_state();
    // Clears what reset_state() put in, so that the ids of the case are the only ones.
    state.changelists.clear();
    for (const auto& id : c.ids) state.changelists[id] = "existing";
    save();
    auto made = run(cmd_create_changelist(root(), "  art pass "));
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, c.expected);
    const auto after = stored().changelists;
    // Exactly one more than before, so the new id did not overwrite an existing changelist.
    EXPECT_EQ(after.size(), c.ids.size() + 1);
    EXPECT_EQ(after.at(c.expected), "  art pass ") << "stored as given";
  }
}

TEST_F(WorkspaceEditsTest, TheLargestChangelistNumberEndsTheSearchWithAnError) {
  // The largest 64-bit number, 18446744073709551615. Adding 1 would wrap round to 0, so the
  // command has to stop with an error.
  const std::string last = fmt::format("cl-{}", std::numeric_limits<std::uint64_t>::max());
  state.changelists = {{"default", "Default"}, {last, "the last"}};
  save();
  auto made = run(cmd_create_changelist(root(), "more"));
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().find("No free changelist id"), std::string::npos) << made.error();
  EXPECT_EQ(stored().changelists.size(), 2u) << "nothing saved";

  // The number below the largest is free: it is taken, not the search's end.
  state.changelists = {{fmt::format("cl-{}", std::numeric_limits<std::uint64_t>::max() - 1), "next to last"}};
  save();
  auto next = run(cmd_create_changelist(root(), "fits"));
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(*next, last);
}

// Deletes one property from a clean file, from an added one and from a path without an entry. The
// deletion is logged and remembered in all three cases, whatever happens to the entry.
TEST_F(WorkspaceEditsTest, DeletingAPropertyMarksCleanEntriesAndIsAlwaysRecorded) {
  auto& clean = entry("art/hero.png", NodeKind(NodeKind::File{}), "clean");
  clean.properties["vesk:owner"] = bytes_of("ana");
  clean.properties["vesk:keep"] = bytes_of("yes");
  entry("art/new.png", NodeKind(NodeKind::File{}), "added").properties["vesk:owner"] = bytes_of("bo");
  save();

  struct Case {
    const char* target;
    const char* rel;
    const char* state_after;  // null: no entry
  };
  // A clean entry becomes "modified" so that the deletion counts as a change. An added one stays
  // "added", because turning it into "modified" would lose the fact that the file is new.
  const Case cases[] = {
      {"art/hero.png", "art/hero.png", "modified"},
      {"art/new.png", "art/new.png", "added"},
      {"art/none.png", "art/none.png", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const auto before = stored();
    // The target is an absolute path, whereas the state and the record of deletions are checked
    // under the path relative to the root.
    auto done = run(cmd_delete_property(root(), (workspace_dir() / c.target).string(), "vesk:owner"));
    ASSERT_TRUE(done) << done.error();
    const auto after = stored();
    if (c.state_after) {
      EXPECT_EQ(after.entries.at(c.rel).scheduled_state, c.state_after);
      EXPECT_FALSE(after.entries.at(c.rel).properties.contains("vesk:owner"));
    } else {
      EXPECT_EQ(after.entries, before.entries) << "no entry: the state is left as it was";
    }
    // The newest operation comes first, so front() is the one this case has just caused.
    EXPECT_EQ(operations().front().command_invoked, "vesk propdel vesk:owner");
    auto deleted = vesk_client::workspace::load_deleted_props(store_);
    ASSERT_TRUE(deleted);
    // Holds for "art/none.png" too: the record of deleted properties does not depend on an entry.
    EXPECT_EQ(deleted->at(c.rel), std::vector<std::string>{"vesk:owner"});
  }
  // The second property of the clean file is untouched, so the deletion removes one key and not
  // the whole set.
  EXPECT_EQ(stored().entries.at("art/hero.png").properties.at("vesk:keep"), bytes_of("yes"));
}

TEST_F(WorkspaceEditsTest, ALockPolicyPresetIsOneRuleALineOnTheRoot) {
  save();
  struct Case {
    const char* preset;
    std::uint64_t rules;
    const char* first_line;
  };
  for (const Case& c : {Case{"code", 2, "*.bin=auto"}, Case{"art-dcc", 6, "*.blend=required"}}) {
    SCOPED_TRACE(c.preset);
    auto written = run(cmd_apply_lock_policy_preset(root(), c.preset, transport_));
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, c.rules);
    // The rules are stored as a property of the root itself, whose relative path is empty.
    const auto bytes = prop("", std::string(kLockPolicyRulesKey));
    const std::string value(bytes.begin(), bytes.end());
    // Lines are separated, not ended, by a newline, so the count is one more than the newlines: 2
    // rules have 1 and 6 rules have 5.
    EXPECT_EQ(static_cast<std::uint64_t>(std::ranges::count(value, '\n')) + 1, c.rules) << value;
    EXPECT_TRUE(value.starts_with(std::string(c.first_line) + "\n")) << value;
    EXPECT_FALSE(value.ends_with("\n"));
  }
  // The loop ended with the six rules of "art-dcc". Applying "code" now must leave its two rules
  // alone, which shows that a preset replaces the earlier rules and does not add to them.
  ASSERT_TRUE(run(cmd_apply_lock_policy_preset(root(), "code", transport_)));
  const auto code = prop("", std::string(kLockPolicyRulesKey));
  EXPECT_EQ(std::string(code.begin(), code.end()), "*.bin=auto\n*.db=required") << "the pattern first, then \"=\"";
}

TEST_F(WorkspaceEditsTest, RepoUndoSendsTheReasonAsTypedAndNeedsAnAdministrator) {
  const auto seeded = server_->seed_revision({SeedChange{"a.txt", SeedKind::File, false, bytes_of("a")}}).rev;
  server_->add_user("root", "admin pass", /*is_admin=*/true);
  // The token in the saved state decides who the command acts as, so swapping it is enough to
  // become the administrator.
  state.auth_token = server_->issue_token("root");
  save();
  constexpr const char* kRepoUndo = "/vesk.rpc.v1.AdminService/RepoUndo";
  // Drops earlier calls, so that exactly one undo request is expected below.
  server_->grpc().clear_recorded();
  auto undone = run(cmd_repo_undo(root(), seeded, "", transport_));
  ASSERT_TRUE(undone) << undone.error();
  // An undo does not remove the revision; it creates a later one.
  EXPECT_GT(*undone, seeded);
  auto sent = calls(kRepoUndo);
  ASSERT_EQ(sent.size(), 1u);
  // Field 1 alone: the false flag and the empty reason are left out.
  std::vector<std::uint8_t> expected{0x08};
  // Encodes the revision as a varint, seven bits at a time with the lowest first; the high bit
  // marks that more bytes follow. For example, 300 gives AC 02: 0x2C with the high bit set, then
  // 300 >> 7 = 2. A value below 0x80 is a single byte.
  for (std::uint64_t v = seeded; ; v >>= 7) {
    if (v < 0x80) {
      expected.push_back(static_cast<std::uint8_t>(v));
      break;
    }
    expected.push_back(static_cast<std::uint8_t>((v & 0x7f) | 0x80));
  }
  EXPECT_EQ(std::vector<std::uint8_t>(sent[0].messages.at(0).begin(), sent[0].messages.at(0).end()), expected);

  // The blanks around the reason must reach the server, so the command may not trim it.
  auto with_reason = run(cmd_repo_undo(root(), seeded, " bad art ", transport_));
  ASSERT_TRUE(with_reason) << with_reason.error();
  EXPECT_EQ(decoded<vesk_core::rpc::RepoUndoRequest>(calls(kRepoUndo).back()).reason, " bad art ");

  reset_state();  // alice, who is no administrator
  save();
  auto refused = run(cmd_repo_undo(root(), seeded, "", transport_));
  ASSERT_FALSE(refused);
  // The prefix shows how the refusal is classified. The server's own explanation has to follow it,
  // which the next check looks for.
  EXPECT_TRUE(refused.error().starts_with("Access denied (PBAC): ")) << "classified as PermissionDenied";
  EXPECT_NE(refused.error().find("undoing a revision needs administrator rights"), std::string::npos)
      << refused.error();
}

TEST_F(WorkspaceEditsTest, TheOperationLogAndLocalPropertiesAsTheDialogsList) {
  auto& e = entry("art/hero.png", NodeKind(NodeKind::File{}), "clean");
  // Inserted in the order zeta, alpha but expected the other way round: the dialog's list is
  // sorted by key.
  e.properties["zeta"] = bytes_of("last");
  e.properties["alpha"] = {0x61, 0xff, 0x62};
  save();
  // The path has a leading "/" and still finds the entry stored without one.
  auto listed = cmd_list_local_properties(root(), "/art/hero.png", false);
  ASSERT_TRUE(listed) << listed.error();
  // The byte 0xFF is shown as U+FFFD, three bytes in UTF-8. The literal is split before "b"
  // because "b" is a hexadecimal digit and would otherwise be read as part of the escape.
  EXPECT_EQ(*listed, (std::vector<std::pair<std::string, std::string>>{{"alpha", "a\xEF\xBF\xBD" "b"},
                                                                       {"zeta", "last"}}));

  // zeta is deleted first and alpha second, so with a limit of 1 the log must return alpha's
  // deletion, the newer one.
  ASSERT_TRUE(run(cmd_delete_property(root(), (workspace_dir() / "art/hero.png").string(), "zeta")));
  ASSERT_TRUE(run(cmd_delete_property(root(), (workspace_dir() / "art/hero.png").string(), "alpha")));
  auto ops = cmd_list_operations(root(), 1);
  ASSERT_TRUE(ops) << ops.error();
  ASSERT_EQ(ops->size(), 1u);
  EXPECT_EQ(ops->front().command_invoked, "vesk propdel alpha");

  // An existing folder without a workspace: the log is refused with an error and not shown as an
  // empty list.
  vesk_testing::TempDir elsewhere("vesk-not-a-workspace");
  auto none = cmd_list_operations(elsewhere.path().string(), 25);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("No Vesk workspace found"), std::string::npos) << none.error();
}

}  // namespace commands_workspace_edits_test
}  // namespace vesk_client_ui::commands
