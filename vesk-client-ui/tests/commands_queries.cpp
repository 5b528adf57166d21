// The one-call commands of a workspace against the reference server: watch
// lock, avatar upload, blame and node info. The workspace is a store with a
// state that reaches the server (ops_workspace.hpp); the server records
// what each command sent.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/ops_workspace.hpp"
#include "vesk-client-ui/commands/repo.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-core/rpc/auth.hpp"
#include "vesk-core/rpc/lock.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-core/rpc/repo_responses.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_client_ui::commands {
namespace commands_queries_test {

namespace fs = std::filesystem;
namespace rpc = vesk_core::rpc;
using vesk_client::test_support::GrpcReply;
using vesk_client::test_support::SeedChange;
using vesk_client::test_support::SeedKind;

// The full gRPC method paths. They pick out the recorded calls of one method and choose the method
// that a scripted reply replaces, so they must match what the client sends exactly.
const std::string kWatchLock = "/vesk.rpc.v1.LockService/WatchLock";
const std::string kSetUserAvatar = "/vesk.rpc.v1.AuthService/SetUserAvatar";
const std::string kBlameFile = "/vesk.rpc.v1.RepoService/BlameFile";
const std::string kGetNodeInfo = "/vesk.rpc.v1.RepoService/GetNodeInfo";

class QueryCommandsTest : public vesk_client::test_support::OpsWorkspaceTest {
 public:
  void SetUp() override {
    // The sizes and lines matter later: "hero" gives node info its 4 bytes, and the two lines of
    // notes.txt give blame its two rows.
    server_->seed_revision({SeedChange{"art/hero.png", SeedKind::File, false, bytes_of("hero")},
                            SeedChange{"notes.txt", SeedKind::File, false, bytes_of("one\ntwo\n")}});
    reset_state();
    save();
    // Forgets what the preparation may have sent, so that the calls a test counts are those of its
    // own commands.
    server_->grpc().clear_recorded();
  }
  std::string root() const { return workspace_dir().string(); }
};

TEST_F(QueryCommandsTest, AWatchTargetIsARepositoryPathOrALocalOneInsideTheRoot) {
  // A watch answers true only while somebody holds the lock. hero.png is locked by another user;
  // notes.txt is left free for the row that expects false.
  server_->seed_lock("/art/hero.png", "bob", "ws-bob");
  const std::string inside = (workspace_dir() / "art" / "hero.png").string();
  struct Row {
    std::string target;
    std::optional<std::string> sent;  // none: refused before anything is sent
    std::string result;               // "true", "false" or the error text
  };
  // Surrounding blanks, doubled slashes and a trailing slash all reduce to one repository path. A
  // ".." is refused rather than resolved, so "/art/../hero.png" does not become "/hero.png".
  const std::vector<Row> rows = {
      {"/art/hero.png", "/art/hero.png", "true"},
      {"  " + inside + " ", "/art/hero.png", "true"},
      {"art/hero.png", "/art/hero.png", "true"},
      {"/art//hero.png/", "/art/hero.png", "true"},
      {"/notes.txt", "/notes.txt", "false"},  // nothing to wait for: no error
      {"/art/../hero.png", std::nullopt,
       "Invalid path: Path traversal '..' is not allowed in repository path: /art/../hero.png"},
      {"../elsewhere/a.png", std::nullopt, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    // Cleared for each row, so that the single call expected below belongs to this target and not
    // to an earlier one.
    server_->grpc().clear_recorded();
    auto watched = run(cmd_watch_lock(root(), row.target, transport_));
    const auto sent = calls(kWatchLock);
    if (!row.sent) {
      ASSERT_FALSE(watched);
      // An empty expected text marks the row whose message is checked only for a fixed part, not
      // compared as a whole.
      if (!row.result.empty()) EXPECT_EQ(watched.error(), row.result);
      else EXPECT_NE(watched.error().find("is outside workspace"), std::string::npos) << watched.error();
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_TRUE(watched) << watched.error();
    EXPECT_EQ(*watched ? "true" : "false", row.result);
    ASSERT_EQ(sent.size(), 1u);
    const auto request = decoded<rpc::WatchLockRequest>(sent[0]);
    EXPECT_EQ(request.repo_path, *row.sent);
    // The workspace id comes from the saved state, not from the caller, who passes only the root
    // and the target.
    EXPECT_EQ(request.workspace_id, "ws-0000cafe");
  }
  const auto watchers = server_->lock_watchers("/art/hero.png");
  // Four rows reach the server with the path of hero.png, but asking again from the same workspace
  // must not add a watcher.
  ASSERT_EQ(watchers.size(), 1u) << "one watch, asked for four times";
  EXPECT_EQ(watchers[0].second, "ws-0000cafe");

  auto nowhere = run(cmd_watch_lock((dir_ / "no-workspace").string(), "/art/hero.png", transport_));
  ASSERT_FALSE(nowhere);
  EXPECT_NE(nowhere.error().find("No Vesk workspace found at"), std::string::npos) << nowhere.error();
}

TEST_F(QueryCommandsTest, AnAvatarIsSentAsItIsUpToTheLimitAndNeverReadPastIt) {
  const fs::path at_limit = dir_ / "avatar-max.bin";
  // The content is a run of 'x' and no image, which shows that the command sends the bytes without
  // looking at their format. Exactly 2097152 bytes is still allowed.
  vesk_testing::write_file(at_limit, std::string(kMaxAvatarBytes, 'x'));
  auto set = run(cmd_set_avatar(root(), at_limit.string(), transport_));
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->username, vesk_client::test_support::kReferenceUser);
  EXPECT_FALSE(set->avatar_hash.empty());
  EXPECT_FALSE(set->removed);
  auto sent = calls(kSetUserAvatar);
  ASSERT_EQ(sent.size(), 1u);
  const auto request = decoded<rpc::SetUserAvatarRequest>(sent[0]);
  EXPECT_EQ(request.option_text, "");
  EXPECT_EQ(request.png_bytes.size(), kMaxAvatarBytes);

  // Refused before any server is asked.
  server_->grpc().clear_recorded();
  const fs::path over = dir_ / "avatar-over.bin";
  vesk_testing::write_file(over, std::string(kMaxAvatarBytes + 1, 'x'));
  auto too_big = run(cmd_set_avatar(root(), over.string(), transport_));
  ASSERT_FALSE(too_big);
  // This message names the file and its size, whereas the one for a file that outgrows the limit
  // while being read names no file. The two texts tell which check refused it.
  EXPECT_EQ(too_big.error(),
            fmt::format("Invalid argument: Avatar file '{}' exceeds 2 MiB limit (2097153 bytes)", over.string()));
  auto missing = run(cmd_set_avatar(root(), (dir_ / "nothing.png").string(), transport_));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("I/O error: ")) << missing.error();
  // Covers both refusals above: no method at all was called, not just no avatar upload.
  EXPECT_TRUE(server_->grpc().recorded().empty());

  // A file whose size says nothing of what it yields: reading stops one
  // byte past the limit, and those bytes are refused.
  auto endless = run(cmd_set_avatar(root(), "/dev/zero", transport_));
  ASSERT_FALSE(endless);
  // The device yields bytes without end, so the count shows where reading stopped: 2097152 plus
  // the one byte that proves the limit was passed.
  EXPECT_EQ(endless.error(), "Invalid argument: Avatar image exceeds 2 MiB limit (2097153 bytes)");
  EXPECT_TRUE(calls(kSetUserAvatar).empty());

  // No file at all means removal. It is a request of its own kind, and the answer says so in its
  // removed flag.
  auto removed = run(cmd_set_avatar(root(), std::nullopt, transport_));
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(removed->removed);
  sent = calls(kSetUserAvatar);
  ASSERT_EQ(sent.size(), 1u);
  // Protocol buffers leave out fields at their default value, so a removal is a message of zero
  // bytes.
  EXPECT_TRUE(sent[0].messages.at(0).empty()) << "an empty image field is not sent";

  auto nowhere = run(cmd_set_avatar((dir_ / "no-workspace").string(), std::nullopt, transport_));
  ASSERT_FALSE(nowhere);
  EXPECT_NE(nowhere.error().find("Not inside a Vesk workspace"), std::string::npos) << nowhere.error();
}

TEST_F(QueryCommandsTest, BlameRowsFollowTheServersLinesAndAskForTheTargetsPath) {
  // Blame takes only the file's local path and no root: the workspace is found from the path, and
  // the server is asked for "/notes.txt".
  const std::string target = (workspace_dir() / "notes.txt").string();
  auto blame = run(cmd_blame_file(target, std::nullopt, transport_));
  ASSERT_TRUE(blame) << blame.error();
  ASSERT_EQ(blame->size(), 2u);
  EXPECT_EQ((*blame)[0].text, "one");
  EXPECT_EQ((*blame)[0].line_number, 1u);
  EXPECT_EQ((*blame)[1].line_number, 2u);
  EXPECT_EQ((*blame)[1].rev, server_->head());
  auto sent = calls(kBlameFile);
  ASSERT_EQ(sent.size(), 1u);
  auto request = decoded<rpc::BlameFileRequest>(sent[0]);
  EXPECT_EQ(request.path, "/notes.txt");
  // Without a revision the field stays unset and the choice is left to the server; the rows above
  // show that it used its head.
  EXPECT_EQ(request.rev, std::nullopt);

  // The lines as the server sent them, in its order; none is no error.
  rpc::BlameFileResponse answer;
  answer.resolved_rev = 9;
  answer.lines = {rpc::BlameLine{7, 3, "bob", -5, "seven"}, rpc::BlameLine{2, 1, "ann", 100, "two"}};
  server_->grpc().script(kBlameFile, GrpcReply::message(vesk_core::pb::encode_to_vector(answer)));
  server_->grpc().clear_recorded();
  blame = run(cmd_blame_file(target, " r4 ", transport_));
  ASSERT_TRUE(blame) << blame.error();
  EXPECT_EQ(*blame, (std::vector<BlameRow>{{"bob", "seven", 3, -5, 7}, {"ann", "two", 1, 100, 2}}));
  // " r4 " is trimmed and loses its "r", so the request carries the number 4.
  EXPECT_EQ(decoded<rpc::BlameFileRequest>(calls(kBlameFile).at(0)).rev, std::optional<std::uint64_t>(4));
  server_->grpc().script(kBlameFile, GrpcReply::message(vesk_core::pb::encode_to_vector(rpc::BlameFileResponse{})));
  blame = run(cmd_blame_file(target, std::nullopt, transport_));
  ASSERT_TRUE(blame) << blame.error();
  EXPECT_TRUE(blame->empty());

  auto bad = run(cmd_blame_file(target, "tip", transport_));
  ASSERT_FALSE(bad);
  // A word that is no revision number is an error that quotes it, not a silent fall back to the
  // newest revision.
  EXPECT_EQ(bad.error(), "Invalid argument: Invalid revision 'tip'");
}

TEST_F(QueryCommandsTest, NodeInfoPutsTheEntryInWords) {
  const std::string target = (workspace_dir() / "art" / "hero.png").string();
  auto real = run(cmd_node_info(target, std::nullopt, transport_));
  ASSERT_TRUE(real) << real.error();
  // The path in the answer is passed on untouched. The request had a leading slash, the reference
  // server answers without one, and the scripted answers below keep theirs.
  EXPECT_EQ(real->path, "art/hero.png") << "as the server writes it";
  EXPECT_EQ(real->kind, "file");
  EXPECT_EQ(real->logical_size, 4u);
  EXPECT_EQ(real->rev, server_->head());
  EXPECT_EQ(real->lock_owner, std::nullopt);
  EXPECT_EQ(decoded<rpc::GetNodeInfoRequest>(calls(kGetNodeInfo).at(0)).path, "/art/hero.png");

  // Builds an id of zeros with a 1 in the second-last byte and the given last byte. Read with the
  // highest byte first that is 256 plus the last byte, so id(16, 1) is 257.
  const auto id = [](std::size_t size, std::uint8_t last) {
    std::vector<std::uint8_t> bytes(size, 0);
    if (size >= 2) bytes[size - 2] = 1;
    bytes[size - 1] = last;
    return vesk_core::pb::Bytes(std::move(bytes));
  };
  struct Row {
    const char* name;
    vesk_core::pb::Bytes node_id;
    std::int32_t kind, policy;
    std::string id_text, kind_word, policy_word;
  };
  // An id of 16 bytes is shown as one unsigned 128-bit number, and all ones gives the largest,
  // 2^128 - 1. Any other length tested gives "0": the 15-byte id would otherwise read 256. Kinds
  // and policies outside 1 to 3 fall back to "unknown" and "none".
  const Row rows[] = {
      {"16 bytes", id(16, 0), 1, 1, "256", "file", "advisory"},
      {"all ones", vesk_core::pb::Bytes(std::vector<std::uint8_t>(16, 0xFF)), 2, 2,
       "340282366920938463463374607431768211455", "directory", "auto"},
      {"15 bytes", id(15, 0), 3, 3, "0", "symlink", "required"},
      {"17 bytes", id(17, 0), 0, 0, "0", "unknown", "none"},
      {"kind and policy 4", id(16, 1), 4, 4, "257", "unknown", "none"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    rpc::NodeEntry entry;
    entry.path = "/art/hero.png";
    entry.node_id = row.node_id;
    entry.kind = row.kind;
    entry.effective_lock_policy = row.policy;
    // The revisions 2, 1 and 5 and the size 77 are all different, so a mix-up between the number
    // fields of the result would be noticed.
    entry.created_rev = 2;
    entry.copy_root_rev = 1;
    entry.copy_root_path = "/art/old.png";
    entry.logical_size = 77;
    rpc::GetNodeInfoResponse answer;
    answer.rev = 5;
    answer.entry = entry;
    // The lock is optional in the answer and has to be created before its owner can be set. Its
    // presence gives the result a lock owner, which the unlocked file above did not have.
    answer.lock = rpc::LockInfo{};
    answer.lock->owner = "bob";
    server_->grpc().script(kGetNodeInfo, GrpcReply::message(vesk_core::pb::encode_to_vector(answer)));
    auto info = run(cmd_node_info(target, std::nullopt, transport_));
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(*info, (NodeInfo{1, "/art/hero.png", row.id_text, row.kind_word, row.policy_word, "/art/old.png", "bob",
                               5, 77, 2}));
  }

  // A reply with a revision but no entry is well formed, yet it must come out as "not found" and
  // not as a node with empty fields.
  rpc::GetNodeInfoResponse empty;
  empty.rev = 5;
  server_->grpc().script(kGetNodeInfo, GrpcReply::message(vesk_core::pb::encode_to_vector(empty)));
  auto missing = run(cmd_node_info(target, std::nullopt, transport_));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Not found: Node info missing");
}

}  // namespace commands_queries_test
}  // namespace vesk_client_ui::commands
