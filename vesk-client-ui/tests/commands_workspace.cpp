// Checkout, commit, shelve, unshelve and revert through their commands,
// headless against the reference server, as the client's screens run them;
// and every workspace command on a folder that holds no workspace.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "oslayer/fault.hpp"
#include "support/reference_server_fixture.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client/ops/checkout.hpp"
#include "vesk-client/records/registry_file.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_client_ui::commands {
namespace commands_workspace_test {

namespace fs = std::filesystem;
using vesk_client::test_support::SeedChange;
using vesk_client::test_support::SeedKind;

// Copies the text byte by byte into the seed, so what a checkout writes can be compared directly
// with the same string.
SeedChange put(std::string path, std::string_view content) {
  return SeedChange{std::move(path), SeedKind::File, false, std::vector<std::uint8_t>(content.begin(), content.end())};
}

// Runs the workspace commands as a logged-in user with two seeded files. SetUp seeds and logs in;
// a test then checks out into a named folder below dir_, edits files through write(), and judges a
// command by its result, by the files read back and by the registry.
class WorkspaceCommandsTest : public vesk_client::test_support::ReferenceFixture {
 public:
  void SetUp() override {
    // The revision number is kept because the tests count from it and do not assume where the
    // server starts.
    seeded_ = server_->seed_revision({put("art/hero.png", "hero v1"), put("notes.txt", "notes v1")}).rev;
    // The commands below are handed no user name or password, so this login has to succeed before
    // them. If it fails, the ASSERT in SetUp keeps the test body from running.
    auto login = run(vesk_client::ops::connect_and_login(origin(), vesk_client::test_support::kReferenceUser,
                                                         vesk_client::test_support::kReferencePassword, "", true,
                                                         false, transport_));
    ASSERT_TRUE(login) << login.error().to_string();
  }

  std::string origin() const { return fmt::format("https://127.0.0.1:{}", server_->tls_port()); }
  std::string url() const { return origin() + "/repos/" + vesk_client::test_support::kReferenceSlug; }
  // Just builds the path; the folder is not created here.
  fs::path folder(const std::string& name) const { return dir_ / "checkouts" / name; }

  CommandResult<vesk_client::ops::CheckoutOutcome> checkout(const std::string& name, bool full) {
    // The blanks around the folder are deliberate. The tests look for the files at the unpadded
    // path, so the command has to trim what it is given.
    return run(cmd_checkout(rt_, url(), "  " + folder(name).string() + " ", full, {}, transport_));
  }
  // Loads the registry anew on each call, so a test sees what the last command left on disk.
  std::vector<fs::path> mounted() const { return vesk_client::records::load_mounted_registry(); }
  bool mounted(const std::string& name) const {
    const auto roots = mounted();
    return std::ranges::any_of(roots, [&](const fs::path& r) { return fs::path(r) == folder(name); });
  }
  std::string read(const std::string& name, const std::string& rel) const {
    return vesk_testing::read_file(folder(name) / rel);
  }
  void write(const std::string& name, const std::string& rel, std::string_view content) const {
    vesk_testing::write_file(folder(name) / rel, content);
  }

  vesk_client::transport::Transport transport_;
  std::uint64_t seeded_ = 0;
};

// Compares a full checkout with an on-demand one. The registry is then made unreadable and
// unlockable in turn, to show that it is secondary to the checkout itself.
TEST_F(WorkspaceCommandsTest, AFullAndAnOnDemandCheckoutOnlyTheLatterRegistered) {
  auto full = checkout("full", true);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->base_rev, seeded_);
  EXPECT_EQ(read("full", "art/hero.png"), "hero v1");
  EXPECT_FALSE(mounted("full"));

  auto on_demand = checkout("vfs", false);
  ASSERT_TRUE(on_demand) << on_demand.error();
  EXPECT_FALSE(on_demand->materialize);
  EXPECT_TRUE(mounted("vfs"));

  // A registry that cannot be written costs the entry, not the checkout.
  const fs::path registry = dir_ / "config" / "mounted-workspaces.json";
  // Text that does not parse as JSON takes the registry's place. The next checkout must succeed
  // all the same.
  vesk_testing::write_file(registry, "{ not json");
  auto over_corrupt = checkout("vfs-corrupt", false);
  ASSERT_TRUE(over_corrupt) << over_corrupt.error();
  {
    // The guard's block ends before the registry is read again below, so the armed failure cannot
    // affect that reading.
    oslayer::fault::Guard faults;
    // The path filter confines the failure to the registry's lock file. Other locks taken during
    // the checkout work as usual, so a failed checkout could not be blamed on them.
    faults.arm(oslayer::fault::Op::Lock, oslayer::fault::Script()
                                              .fail(oslayer::win_error::kAccessDenied, 1000)
                                              .on_path("mounted-workspaces.json.lock"));
    auto over_locked = checkout("vfs-locked", false);
    ASSERT_TRUE(over_locked) << over_locked.error();
    // Shows that a lock was tried at all. Without this, a checkout that skipped the registry would
    // pass unnoticed.
    EXPECT_GT(oslayer::fault::hits(oslayer::fault::Op::Lock), 0u);
  }
  EXPECT_FALSE(mounted("vfs-locked"));
  // The workspace opens although it is not registered: the missing entry is the whole loss.
  EXPECT_TRUE(vesk_client::workspace::open_workspace_store(folder("vfs-locked")));

  // A failed checkout (the folder already holds a workspace) registers nothing.
  const auto before = mounted();
  // Asks for an on-demand checkout, the kind that registers, into a folder that already holds a
  // workspace. A full one would leave the registry alone anyway and prove nothing.
  auto again = checkout("full", false);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("Folder already holds a Vesk workspace"), std::string::npos) << again.error();
  EXPECT_EQ(mounted(), before);
}

// One long story in which each step starts from the files and the revision the previous step left,
// so the steps cannot be reordered. The version numbers in the texts show which commit a file's
// content belongs to.
TEST_F(WorkspaceCommandsTest, CommitShelveUnshelveAndRevertOnACheckout) {
  ASSERT_TRUE(checkout("ws", true));
  const std::string root = folder("ws").string();

  // A present but empty path list commits everything.
  write("ws", "art/hero.png", "hero v2");
  write("ws", "notes.txt", "notes v2");
  auto first = run(cmd_commit(rt_, root, "both", false, std::nullopt, false, std::vector<std::string>{}, transport_));
  ASSERT_TRUE(first) << first.error();
  // The first commit after seeding takes the next revision number.
  EXPECT_EQ(first->new_rev, seeded_ + 1);
  EXPECT_EQ(first->amend_count, 0u);
  // Paths come back relative to the workspace, with "/" and without a leading one.
  EXPECT_EQ(first->committed_paths, (std::vector<std::string>{"art/hero.png", "notes.txt"}));

  write("ws", "art/hero.png", "hero v2, retouched");
  // Here the path list is absent, where the commit above passed an empty one; both take in all
  // changes.
  auto amended = run(cmd_commit(rt_, root, "both, amended", true, std::nullopt, false, std::nullopt, transport_));
  ASSERT_TRUE(amended) << amended.error();
  EXPECT_EQ(amended->amend_count, 1u);

  // A listed path, joined to the root, restricts the commit to it.
  write("ws", "art/hero.png", "hero v3");
  write("ws", "notes.txt", "notes v3");
  auto one = run(cmd_commit(rt_, root, "hero only", false, std::nullopt, false,
                            std::vector<std::string>{"art/hero.png"}, transport_));
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->committed_paths, (std::vector<std::string>{"art/hero.png"}));
  // The commit before was amended once. The count belongs to a revision, so a new one starts at 0
  // again.
  EXPECT_EQ(one->amend_count, 0u);

  // notes.txt is still edited: shelved (and reverted), then back.
  auto shelf = run(cmd_shelve(rt_, root, std::nullopt, "  notes wip ", false, false, std::nullopt, transport_));
  ASSERT_TRUE(shelf) << shelf.error();
  // Shelving puts back the last committed text. That is "notes v2", since the commit of v3 was
  // restricted to the hero file.
  EXPECT_EQ(read("ws", "notes.txt"), "notes v2");
  // The result of shelving is the shelf's id, which is what unshelving takes.
  auto unshelved = run(cmd_unshelve(rt_, root, *shelf, transport_));
  ASSERT_TRUE(unshelved) << unshelved.error();
  EXPECT_EQ(*unshelved, std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(read("ws", "notes.txt"), "notes v3");

  // Revert everything: the named path is ignored.
  auto all = run(cmd_revert(rt_, root, {"art/hero.png"}, true, transport_));
  ASSERT_TRUE(all) << all.error();
  // Only notes.txt is listed although the call named the hero file: the flag widens the revert to
  // all changes, and the hero file has none since its commit.
  EXPECT_EQ(*all, std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(read("ws", "notes.txt"), "notes v2");

  // One target, given as a repository path.
  write("ws", "art/hero.png", "hero v4");
  write("ws", "notes.txt", "notes v4");
  // The target has a leading "/", the reported path has none, so both forms mean the same file.
  auto single = run(cmd_revert(rt_, root, {"/art/hero.png"}, false, transport_));
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ(*single, std::vector<std::string>{"art/hero.png"});
  // Back to v3, the version committed above. The next line shows that the other edited file was
  // left alone.
  EXPECT_EQ(read("ws", "art/hero.png"), "hero v3");
  EXPECT_EQ(read("ws", "notes.txt"), "notes v4");
}

// Calls seven commands on a folder that exists but holds no workspace. Each must give the same
// text, and none may reach the server.
TEST_F(WorkspaceCommandsTest, OutsideEveryWorkspaceTheStoresTextAndNoServerCall) {
  const fs::path nowhere = dir_ / "no-workspace";
  // The folder is really created, so the error can only be about the missing workspace and not
  // about a missing folder.
  fs::create_directories(nowhere);
  const std::string root = nowhere.string();
  const std::string expected = fmt::format("Not found: No Vesk workspace found at {}", root);
  // The login in SetUp has already made calls. They are cleared so that the last check sees those
  // of the commands alone.
  server_->grpc().clear_recorded();
  struct Row {
    const char* name;
    std::function<std::optional<std::string>()> error;
  };
  // The commands return results of different types. This brings them to one: the error text, or
  // nothing on success, which can never equal the expected text.
  const auto error_of = [](const auto& result) -> std::optional<std::string> {
    if (result) return std::nullopt;
    return result.error();
  };
  // The calls are wrapped in functions so that each one runs inside the loop, where a failure is
  // traced with the row's name.
  const Row rows[] = {
      {"status", [&] { return error_of(run(cmd_workspace_status(rt_, root, true, transport_))); }},
      {"commit", [&] { return error_of(run(cmd_commit(rt_, root, "m", false, {}, false, {}, transport_))); }},
      {"shelve", [&] { return error_of(run(cmd_shelve(rt_, root, {}, "d", false, false, {}, transport_))); }},
      {"unshelve", [&] { return error_of(run(cmd_unshelve(rt_, root, "shelf-1", transport_))); }},
      {"revert", [&] { return error_of(run(cmd_revert(rt_, root, {"a.txt"}, false, transport_))); }},
      {"lock", [&] { return error_of(run(lock_paths(root, {"a.txt"}, "", false, transport_))); }},
      {"unlock", [&] { return error_of(run(cmd_unlock(root, {"a.txt"}, false, "", transport_))); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.error(), std::optional<std::string>(expected));
  }
  // Even status, which was asked to include the server, made no call: the workspace is looked up
  // before the network is used.
  EXPECT_TRUE(server_->grpc().recorded().empty());
}

}  // namespace commands_workspace_test
}  // namespace vesk_client_ui::commands
