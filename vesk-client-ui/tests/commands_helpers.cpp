// The commands that need no server: VFS control against a scripted agent,
// starting the agent with fake programs on a temporary PATH, the presets,
// preference and sandbox helpers, and the list rules of the screens.

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "oslayer/env.hpp"
#include "oslayer/fault.hpp"
#include "support/fake_agent.hpp"
#include "vesk-client-ui/commands/helpers.hpp"
#include "vesk-client-ui/commands/list_rules.hpp"
#include "vesk-client-ui/commands/vfs_control.hpp"
#include "vesk-client/prefs/prefs.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-core/base64url.hpp"
#include "vesk-core/codec/json.hpp"
#include "vesk-core/invite.hpp"
#include "vesk-testing/eventually.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client_ui::commands {
namespace commands_helpers_test {

namespace fs = std::filesystem;
namespace ipc = vesk_core::ipc;
using vesk_vfs::testing::Answer;
using vesk_vfs::testing::FakeAgent;

// ---- VFS control -----------------------------------------------------------------------

TEST(VfsControl, WordsMapExactlyOntoTheirCodes) {
  // An empty `op` marks a word the lookup has to refuse.
  struct Case {
    const char* word;
    std::optional<ipc::VfsOp> op;
  };
  // The lookup takes exact lower-case words. "Hydrate" and "PRUNE" fail on case and " pin" on its
  // leading space, so a caller has to clean its text first.
  const Case cases[] = {
      {"pin", ipc::VfsOp::Pin},         {"unpin", ipc::VfsOp::Unpin}, {"hydrate", ipc::VfsOp::Hydrate},
      {"dehydrate", ipc::VfsOp::Dehydrate}, {"prune", ipc::VfsOp::Prune}, {"Hydrate", std::nullopt},
      {" pin", std::nullopt},           {"PRUNE", std::nullopt},      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(vfs_op_for_word(c.word), c.op) << "'" << c.word << "'";
}

// Sends real VFS commands to a scripted agent. The members are built in declaration order: the
// agent first, because `env_` reads its name, then the variable that leads the command to that
// agent. Destruction runs the other way, so the variable is restored before the agent goes.
class VfsControlTest : public ::testing::Test {
 public:
  using Result = CommandResult<ipc::VfsControlResponse>;
  // Blocks the test's thread until the command has finished, so `sent()` can be read straight
  // afterwards.
  Result control(std::string op, std::vector<std::string> paths) {
    return rt_.block_on(cmd_vfs_control(std::move(op), std::move(paths)));
  }
  // Keeps the VFS control requests in the order the agent holds them and drops requests with other
  // payloads. `agent_.requests()` is the unfiltered view.
  std::vector<ipc::VfsControlRequest> sent() const {
    std::vector<ipc::VfsControlRequest> out;
    for (const auto& r : agent_.requests())
      if (const auto* c = std::get_if<ipc::VfsControlRequest>(&r.payload)) out.push_back(*c);
    return out;
  }

  // The process id keeps test processes that run side by side from sharing one agent name.
  FakeAgent agent_{fmt::format("vesk-ui-vfs-{}", ::getpid())};
  oslayer::env::ScopedVariables env_{oslayer::env::VariableMap{{"VESK_AGENT_IPC", agent_.name()}}};
  vesk_client::runtime::Runtime rt_{1};
};

TEST_F(VfsControlTest, OneRequestAndTheFourCounts) {
  // Four different values, so two swapped counts would fail the comparison of the whole struct
  // below.
  const ipc::VfsControlResponse counts{.files_affected = 3, .bytes_reclaimed_or_fetched = 4096,
                                       .cache_used_bytes = 1 << 20, .cache_max_bytes = 1 << 30};
  // Both answers are queued before the first command runs and are used in order: the one with 3
  // files goes to the hydrate, the one with 9 to the prune.
  agent_.push(Answer::reply({.ok = true, .payload = counts}));
  agent_.push(Answer::reply({.ok = true, .payload = ipc::VfsControlResponse{.files_affected = 9}}));

  auto hydrated = control("hydrate", {"/ws/art/hero.psd"});
  ASSERT_TRUE(hydrated) << hydrated.error();
  EXPECT_EQ(*hydrated, counts);
  // An empty list is still sent: the agent decides what a prune takes.
  auto pruned = control("prune", {});
  ASSERT_TRUE(pruned) << pruned.error();
  EXPECT_EQ(pruned->files_affected, 9u);

  // One request for each command, in call order, shows that neither was repeated or dropped,
  // whatever the scripted answers said.
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].op, ipc::VfsOp::Hydrate);
  EXPECT_EQ(requests[0].paths, std::vector<std::string>{"/ws/art/hero.psd"});
  EXPECT_EQ(requests[1].op, ipc::VfsOp::Prune);
  EXPECT_TRUE(requests[1].paths.empty());
}

TEST_F(VfsControlTest, Failures) {
  // An unknown word sends nothing.
  EXPECT_EQ(control("Hydrate", {"/ws/a"}), Result(std::unexpect, "Unknown VFS command: Hydrate"));
  // Looks at the unfiltered requests, so a message of another kind sent ahead of the word check
  // would fail this too.
  EXPECT_TRUE(agent_.requests().empty());

  // `ok` alone is not enough. A successful reply that carries another payload type is reported as
  // an error.
  agent_.push(Answer::reply({.ok = true, .payload = ipc::AgentStatusResponse{}}));
  EXPECT_EQ(control("pin", {"/ws/a"}), Result(std::unexpect, "Network / RPC error: Unexpected IPC response"));
  // The agent's own error text has to survive at the end of the message; what stands before it is
  // left open here.
  agent_.push(Answer::reply({.ok = false, .error = "cache is full"}));
  const auto refused = control("hydrate", {"/ws/a"});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().ends_with("cache is full")) << refused.error();

  // Overrides the fixture's variable with a name derived from the agent's, which this test gives
  // to no agent. It is a local, so it is undone at the end of the test, before the fixture
  // restores its own value.
  const oslayer::env::ScopedVariables no_agent{{{"VESK_AGENT_IPC", agent_.name() + "-absent"}}};
  const auto absent = control("prune", {});
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().starts_with("Network / RPC error: Failed connecting to vesk agent pipe")) << absent.error();
}

// ---- starting the agent -------------------------------------------------------------------

// A fake agent program that records its arguments and its three standard
// streams (as the shell itself holds them) under `record`.
void write_fake_agent(const fs::path& program, const fs::path& record) {
  fs::create_directories(program.parent_path());
  // The stream is a temporary and closes at the end of this statement, which matters because Linux
  // refuses to run a file still open for writing. In the script, `$$` stays the main shell's
  // process id even inside `$(...)`, where `readlink` has a pipe as its own output. The record is
  // written under a `.tmp` name and then moved, so a reader that waits for the final name finds it
  // complete.
  std::ofstream(program) << fmt::format(
      "#!/bin/sh\n"
      "i=$(readlink /proc/$$/fd/0); o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2)\n"
      "printf '%s\\n' \"$*\" \"$i\" \"$o\" \"$e\" > '{0}.tmp' && mv '{0}.tmp' '{0}'\n",
      record.string());
  // The owner's execute bit is what lets the script be started as a program.
  fs::permissions(program, fs::perms::owner_all);
}

// Lays out a client folder, a PATH folder and a current folder, each with a fake agent that writes
// its own record. The record that appears tells which program ran.
class AgentStartTest : public ::testing::Test {
 public:
  AgentStartTest() {
    write_fake_agent(dir_ / "client" / kAgentProgramName, dir_ / "rec" / "sibling");
    write_fake_agent(dir_ / "bin" / kAgentProgramName, dir_ / "rec" / "on-path");
    // A workspace file that a search of the current folder would run.
    write_fake_agent(dir_ / "work" / kAgentProgramName, dir_ / "rec" / "planted");
    // `empty` stands for a folder without an agent. `rec` has to exist before a script runs, since
    // a shell redirection creates the file but not its folder.
    fs::create_directories(dir_ / "empty");
    fs::create_directories(dir_ / "rec");
    // The current folder belongs to the whole process, so the old one is kept for the destructor
    // to put back.
    cwd_ = fs::current_path();
    fs::current_path(dir_ / "work");
  }
  // This body runs before the members are destroyed, so the process has left `work` by the time
  // `dir_` is cleaned up.
  ~AgentStartTest() override { fs::current_path(cwd_); }

  // The agent runs in the background, so its record may appear after the start has returned. Waits
  // up to ten seconds and gives nothing on a timeout, which turns a missing start into a failed
  // comparison instead of a hang.
  std::optional<std::string> record(const char* name) const {
    const fs::path p = dir_ / "rec" / name;
    if (!vesk_testing::eventually([&] { return fs::exists(p); }, std::chrono::seconds(10))) return std::nullopt;
    return vesk_testing::read_file(p);
  }

  vesk_testing::TempDir dir_{"vesk-ui-agent"};
  fs::path cwd_;
};

TEST_F(AgentStartTest, TheSiblingElseAnAbsolutePathFolderNeverTheCurrentOne) {
  const std::string started = "Started Vesk VFS Agent in background.";
  // The record's four lines: the arguments joined by spaces, then what descriptors 0, 1 and 2
  // point to. With all three on /dev/null the agent holds none of the caller's streams.
  const std::string detached = "agent start\n/dev/null\n/dev/null\n/dev/null\n";
  {
    // "." comes first on PATH and the current folder holds the planted agent, so a plain PATH
    // search would pick that one.
    const oslayer::env::ScopedVariables env{{{"PATH", ".:" + (dir_ / "bin").string()}}};
    // PATH's `bin` has an agent as well, so this also shows that the sibling is preferred.
    EXPECT_EQ(start_vfs_agent(dir_ / "client"), CommandResult<std::string>(started));
    EXPECT_EQ(record("sibling"), detached);
    // No sibling beside the client: PATH's absolute folder, not ".".
    EXPECT_EQ(start_vfs_agent(dir_ / "empty"), CommandResult<std::string>(started));
    EXPECT_EQ(record("on-path"), detached);
  }
  {
    // The client's own folder (this test's) holds no agent either.
    const oslayer::env::ScopedVariables env{{{"PATH", ".:work:" + (dir_ / "empty").string()}}};
    // Without an argument the client's own folder is searched. The relative entries "." and "work"
    // have to be passed over, and the one absolute folder is empty, so the start fails.
    const auto missing = start_vfs_agent();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "Failed starting VFS agent via `vesk.exe`: The system cannot find the file specified. (os error 2)");
  }
  EXPECT_FALSE(fs::exists(dir_ / "rec" / "planted"));
}

// ---- presets and preferences ---------------------------------------------------------------

TEST(IgnorePreset, WrittenWholeAndAFailedWriteKeepsTheOldFile) {
  const vesk_testing::TempDir root{"vesk-ui-ignore"};
  const fs::path file = root / ".veskignore";
  const std::string expected = fmt::format("Applied `art-dcc` .veskignore preset to {}", file.string());
  vesk_testing::write_file(file, "old rules, much longer than any preset would ever be...\n");
  // The first pass replaces foreign rules, the second a file that already holds the preset. Both
  // give the same message and the same content.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(apply_ignore_preset(root.path().string(), "art-dcc"), CommandResult<std::string>(expected));
    EXPECT_EQ(vesk_testing::read_file(file), vesk_client::prefs::ignore_template_for_preset("art-dcc"));
  }

  // A read-only root refuses the temporary file (the fault hook stands in
  // for the permission check, which a superuser never meets).
  oslayer::fault::Guard faults;
  // The script refuses opens of the temporary name only, which is the target's name with a dot on
  // either side. The count of 100 leaves room for repeated attempts.
  faults.arm(oslayer::fault::Op::Open, oslayer::fault::Script()
                                           .fail(oslayer::win_error::kAccessDenied, 100)
                                           .on_path((root / "..veskignore.").string()));  // the temporary sibling
  const auto refused = apply_ignore_preset(root.path().string(), "ostrel");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("I/O error")) << refused.error();
  // The last good preset is still there, because the failure came before the target was touched.
  EXPECT_EQ(vesk_testing::read_file(file), vesk_client::prefs::ignore_template_for_preset("art-dcc"));
}

TEST(Preferences, SavedAndLoadedWithTheirTexts) {
  const vesk_testing::TempDir config{"vesk-ui-prefs"};
  // Points the preferences at a fresh folder. The first load finds no file and gives the defaults,
  // and the preferences of whoever runs the test stay out of it.
  const oslayer::env::ScopedVariables env{{{"VESK_CONFIG_DIR", config.path().string()}}};
  EXPECT_EQ(load_preferences_for_ui(), vesk_client::records::default_preferences());
  auto prefs = vesk_client::records::default_preferences();
  prefs.default_diff_tool = "kdiff3";
  EXPECT_EQ(save_preferences_for_ui(prefs),
            CommandResult<std::string>(fmt::format("Saved preferences to {}", (config / "client-prefs.toml").string())));
  // One field was changed, but the whole record is compared, so a field lost in the file would
  // show.
  EXPECT_EQ(load_preferences_for_ui(), prefs);

  // The preset name is trimmed and matched without regard to case: " KDiff3 " becomes "kdiff3".
  // The given program path comes back unchanged.
  auto kdiff = diff_tool_preset_config(" KDiff3 ", "/opt/kdiff3/bin/kdiff3");
  ASSERT_TRUE(kdiff) << kdiff.error();
  EXPECT_EQ(kdiff->name, "kdiff3");
  EXPECT_EQ(kdiff->binary, "/opt/kdiff3/bin/kdiff3");
  const auto unknown = diff_tool_preset_config("notepad", std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().starts_with("Invalid argument: ")) << unknown.error();
}

// ---- join forms and the sandbox -----------------------------------------------------------

TEST(InvitePreviewForm, ThePayloadsShownFieldsOrTheParsersText) {
  // The shown fields all get different values, so a mix-up between two of them fails. The invite
  // id, the sparse prefixes and the use limit are set too, though the preview has no place for
  // them.
  vesk_core::invite::InvitePayload payload;
  payload.invite_id = "inv-1";
  payload.server_url = "https://vesk.studio:7443";
  payload.repo_slug = "game";
  payload.default_branch = "main";
  payload.tls_cert_sha256 = "ab12";
  payload.workspace_preset = "artist";
  payload.sparse_prefixes = {"/art"};
  payload.suggested_role = "rwl";
  payload.label = "Art team";
  payload.expires_at_utc = 1767225600;
  payload.max_uses = 5;
  // A link is the scheme, the payload's JSON in base64url, a dot and a signature part. Here that
  // part is 64 filler letters, as this test is about the fields read from the payload.
  const std::string link = "vesk://join/" + vesk_core::base64url::encode(vesk_core::codec::to_json(payload)) + "." +
                           std::string(64, 'a');
  // The preview is filled by position, so this list has to follow the order of the struct's
  // fields.
  EXPECT_EQ(parse_invite_for_form(link), CommandResult<InvitePreview>(InvitePreview{
                                             "https://vesk.studio:7443", "game", "main", "ab12", "artist", "rwl",
                                             "Art team", 1767225600}));
  const auto wrong = parse_invite_for_form("https://vesk.studio/join/abc");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().ends_with("Invite URI must start with 'vesk://join/'")) << wrong.error();
}

TEST(AccessSandbox, LevelsAndTheirFlags) {
  // "/" gives everyone `r`, the group `art` `rls` and the user `lead` `rwla`, while "/secret"
  // takes everyone's access away. Only ana belongs to the group.
  const std::string rules =
      "[groups]\nart = [\"ana\"]\n"
      "[paths.\"/\"]\n\"*\" = \"r\"\n\"@art\" = \"rls\"\nlead = \"rwla\"\n"
      "[paths.\"/secret\"]\n\"*\" = \"-\"\n";
  struct Case {
    const char* user;
    const char* path;
    // The level's code followed by its five flags: `-` sets none, `r` the first, `rls` the first
    // three and `rwla` all five.
    PathAccessSimulation expected;
  };
  // ana's group entry wins over "*", which leaves bo with `r`. Under /secret the deeper rule
  // replaces the one on "/", so bo drops from `r` to `-`. " ana" with its space is another user
  // and falls back to "*".
  const Case cases[] = {
      {"ana", "/art/hero.psd", {"rls", true, true, true, false, false}},
      {"bo", "/art/hero.psd", {"r", true, false, false, false, false}},
      {"bo", "/secret/x", {"-", false, false, false, false, false}},
      {"lead", "/code/main.cpp", {"rwla", true, true, true, true, true}},
      {" ana", "/art/hero.psd", {"r", true, false, false, false, false}},  // names are not trimmed here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} on {}", c.user, c.path));
    EXPECT_EQ(simulate_path_access(rules, c.user, c.path), CommandResult<PathAccessSimulation>(c.expected));
  }
  // Permission codes are case-sensitive: `RWL` is refused although `rwl` is valid, and the error
  // repeats the code as written.
  const auto bad = simulate_path_access("[paths.\"/\"]\nana = \"RWL\"\n", "ana", "/");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().ends_with("Invalid PBAC permission code 'RWL' (expected -, r, rls, rwl, or rwla)"))
      << bad.error();
  // A path with a ".." segment is an error; it is not resolved to /b and answered for that.
  EXPECT_FALSE(simulate_path_access(rules, "ana", "/a/../b"));
}

TEST(HexDigest, SixtyFourLowerCaseDigits) {
  std::array<std::uint8_t, 32> digest{};
  EXPECT_EQ(hex_lower(digest), std::string(64, '0'));
  // Setting the two end bytes checks order and padding together: 0xAB gives "ab", the 30 zero
  // bytes between give 60 zeros, and 0x0F keeps its leading zero as "0f".
  digest.front() = 0xAB;
  digest.back() = 0x0F;
  EXPECT_EQ(hex_lower(digest), "ab" + std::string(60, '0') + "0f");
}

// ---- list rules -----------------------------------------------------------------------------

vesk_client::ops::LockRow lock(std::string path, std::string owner, std::string ws, std::string comment) {
  // The fourth field is fixed at 0, as the cases below select by owner, path, workspace and
  // comment.
  return {std::move(path), std::move(owner), std::move(ws), 0, std::move(comment)};
}

TEST(ListRules, LockOwnerScopeAndSearch) {
  const std::vector<vesk_client::ops::LockRow> rows = {
      lock("/art/Hero.psd", "Alice", "ws-a", "hero pass"),
      lock("/audio/theme.wav", "bob", "ws-B7", ""),
      lock("/art/\xC3\x85ngstr\xC3\xB6m.png", "\xC3\x85sa", "ws-c", "Lighting"),  // "Ångström", "Åsa"
  };
  using S = LockOwnerScope;
  struct Case {
    S scope;
    const char* user;
    const char* search;
    // Indexes into `rows`, in the order the filter has to keep.
    std::vector<std::size_t> kept;
  };
  // The owner has to match as a whole name, so "alic" owns nothing, while the search matches any
  // part of a field. A row has to pass both: with `Others`, "alice" and "ART", row 0 falls out by
  // its owner and row 1 has no "art" in it, which leaves row 2.
  const Case cases[] = {
      {S::All, "", "", {0, 1, 2}},
      {S::Mine, "", "", {}},  // no user name: nothing is mine
      {S::Others, "", "", {0, 1, 2}},
      {S::Mine, "ALICE", "", {0}},
      {S::Others, "alice", "", {1, 2}},
      {S::Mine, "\xC3\xA5sa", "", {}},  // "åsa": only ASCII letters fold
      {S::Mine, "alic", "", {}},
      {S::All, "", "HERO", {0}},     // the path, any ASCII case
      {S::All, "", "ws-b7", {1}},    // the workspace
      {S::All, "", "light", {2}},    // the comment
      {S::All, "", "BOB", {1}},      // the owner
      {S::Others, "alice", "ART", {2}},
      {S::All, "", "nowhere", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("scope {} user '{}' search '{}'", static_cast<int>(c.scope), c.user, c.search));
    std::vector<vesk_client::ops::LockRow> expected;
    for (std::size_t i : c.kept) expected.push_back(rows[i]);
    EXPECT_EQ(filter_lock_rows(rows, c.scope, c.user, c.search), expected);
  }
}

TEST(ListRules, TotalsKeysLabelsAndMarkers) {
  const auto shelf = [](std::string owner, std::uint64_t bytes) {
    vesk_core::rpc::ShelfRecord r;
    r.owner = std::move(owner);
    r.total_delta_bytes = bytes;
    return r;
  };
  const std::vector<vesk_core::rpc::ShelfRecord> shelves = {shelf("Alice", 100), shelf("bob", 20), shelf("alice", 3),
                                                            shelf("\xC3\x85sa", 7)};
  // All shelves add up to 100 + 20 + 3 + 7 = 130. The user's share joins "Alice" and "alice" to
  // 100 + 3 = 103, while an empty name or a non-ASCII letter in the other case matches no owner
  // and gives 0.
  EXPECT_EQ(shelf_delta_totals(shelves, "ALICE"), (ShelfDeltaTotals{130, 103}));
  EXPECT_EQ(shelf_delta_totals(shelves, ""), (ShelfDeltaTotals{130, 0}));
  EXPECT_EQ(shelf_delta_totals(shelves, "\xC3\xA5sa"), (ShelfDeltaTotals{130, 0}));

  const auto entry = [](std::string path, std::uint64_t size) {
    vesk_core::rpc::NodeEntry e;
    e.path = std::move(path);
    e.logical_size = size;
    return e;
  };
  // "/art" and "art" become one key but both count towards the size, so the total is 0 + 5 + 7 + 1
  // = 13.
  const std::vector<vesk_core::rpc::NodeEntry> listing = {entry("/art", 0), entry("art", 5), entry("//art/x.png", 7),
                                                          entry("audio", 1)};
  EXPECT_EQ(listing_total_size({}), 0u);
  EXPECT_EQ(listing_total_size(listing), 13u);
  std::set<std::string> keys = {"code"};
  // Adds to the set and leaves "code" in place. Leading slashes are dropped, however many there
  // are, so "//art/x.png" becomes "art/x.png".
  add_folder_keys(keys, listing);
  EXPECT_EQ(keys, (std::set<std::string>{"art", "art/x.png", "audio", "code"}));

  EXPECT_EQ(revision_label(42, "Fix the hero rig"), "r42 \xC2\xB7 Fix the hero rig");
  // A marker is highlighted only when it is the single one in the list. With 5 and 6 both present,
  // 5 is not highlighted either.
  const std::vector<std::uint64_t> none, one = {5}, two = {5, 6};
  EXPECT_FALSE(marker_highlighted(none, 5));
  EXPECT_TRUE(marker_highlighted(one, 5));
  EXPECT_FALSE(marker_highlighted(one, 6));
  EXPECT_FALSE(marker_highlighted(two, 5));
}

TEST(ListRules, ByteOrderLockPolicyLinesAndStartupTargets) {
  using vesk_client::workspace::StatusRow;
  // Bytes are compared, not letters by locale, so "A" (0x41) comes before "a" (0x61). The two rows
  // for a.txt come out in the order they went in.
  std::vector<StatusRow> rows = {{"b.txt", "modified", "default", std::nullopt},
                                 {"A.txt", "added", "default", std::nullopt},
                                 {"a.txt", "modified", "default", std::nullopt},
                                 {"a.txt", "untracked", "default", std::nullopt}};
  sort_by_path_bytes(rows);
  std::vector<std::string> order;
  for (const auto& r : rows) order.push_back(r.path + " " + r.status);
  EXPECT_EQ(order, (std::vector<std::string>{"A.txt added", "a.txt modified", "a.txt untracked", "b.txt modified"}));

  const std::vector<vesk_client::prefs::LockPolicyRule> rules = {{"*.uasset", "required"}, {"*.png", "auto"}};
  // Newlines stand between the rules and none follows the last, so an empty list gives an empty
  // text.
  EXPECT_EQ(lock_policy_rules_text(rules), "*.uasset=required\n*.png=auto");
  EXPECT_EQ(lock_policy_rules_text({}), "");

  const vesk_testing::TempDir dir{"vesk-ui-targets"};
  fs::create_directories(dir / "folder");
  vesk_testing::write_file(dir / "file.txt", "x");
  fs::create_directory_symlink(dir / "folder", dir / "link");
  // A link to a folder counts as a folder. A missing path is no error: it comes back as given,
  // with the folder flag off.
  for (const auto& [name, folder] : {std::pair{"folder", true}, {"link", true}, {"file.txt", false}, {"missing", false}}) {
    const std::string path = (dir / name).string();
    EXPECT_EQ(startup_target(path), (StartupTarget{path, folder})) << name;
  }
}

}  // namespace commands_helpers_test
}  // namespace vesk_client_ui::commands
