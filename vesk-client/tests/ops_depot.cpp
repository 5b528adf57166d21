/*
 * Checks the depot view, which joins a folder listing and a lock listing that succeed or fail
 * independently of each other. SetUp() seeds one revision and takes a lock on each of two
 * branches, and depot() then runs both queries for a target and records their requests. A
 * workspace path and a URL lead to different lock queries, so the tests compare both the results
 * and the requests that were sent.
 */
#include "vesk-client/ops/depot.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/checkout_fixture.hpp"
#include "vesk-client/transport/credentials.hpp"
#include "vesk-core/rpc/lock.hpp"
#include "vesk-core/rpc/repo.hpp"

namespace vesk_client::ops {
namespace ops_depot_test {

namespace fs = std::filesystem;
namespace vr = vesk_core::rpc;
using test_support::GrpcReply;
using test_support::seed_put;
using vesk_core::error::CoreErrorKind;

const std::string kListLocks = "/vesk.rpc.v1.LockService/ListLocks";
const std::string kListDirectory = "/vesk.rpc.v1.RepoService/ListDirectory";

class DepotTest : public test_support::CheckoutFixture {
 public:
  void SetUp() override {
    server_->seed_revision({seed_put("art/a.png", "a"), seed_put("art/sub/b.png", "b"), seed_put("top.txt", "t")});
    // Locks on two branches, taken as other users do.
    for (const auto& [path, branch] : {std::pair{"/top.txt", "main"}, {"/art/a.png", "dev"}}) {
      auto locks = clients(test_support::Link::Tls).locks;
      // The two locks differ in folder and in branch, so a result shows which of the two the query
      // narrowed by.
      auto taken = run(locks.acquire_lock({.repo_path = path, .workspace_id = "ws-other", .branch = branch}));
      // The call can succeed without the lock being granted, so both are checked. A fatal failure
      // in SetUp() makes GoogleTest skip the test body.
      ASSERT_TRUE(taken && taken->message.acquired);
    }
  }
  // Clears the recorded calls first, so request counts in a test refer to its latest depot() call.
  // Both halves run to their end before the pair is returned.
  DepotListing depot(const std::string& target) {
    server_->grpc().clear_recorded();
    return run(repo_info_join(list_directory_for_target(target, std::nullopt, true, transport_),
                              list_locks_for_target(target, true, transport_)));
  }
  // Gives an empty list for a failed listing, so tests check the listing itself first to see the
  // error.
  static std::vector<std::string> paths(const DepotListing& d) {
    std::vector<std::string> out;
    if (d.listing)
      for (const auto& e : d.listing->entries) out.push_back(e.path);
    return out;
  }
  static std::vector<std::string> lock_paths(const DepotListing& d) {
    std::vector<std::string> out;
    if (d.locks)
      for (const auto& l : *d.locks) out.push_back(l.repo_path);
    return out;
  }
};

TEST_F(DepotTest, AWorkspaceFolderListsItselfWithTheBranchLocks) {
  auto ws = checkout("ws");
  const auto d = depot((ws / "art").string());
  ASSERT_TRUE(d.listing) << d.listing.error().to_string();
  ASSERT_TRUE(d.locks) << d.locks.error().to_string();
  // Direct children alone are listed: the subfolder appears, but art/sub/b.png inside it does not.
  EXPECT_EQ(paths(d), (std::vector<std::string>{"art/a.png", "art/sub"}));
  EXPECT_EQ(d.listing->rev, server_->head());
  // The whole branch's locks, not the folder's.
  EXPECT_EQ(lock_paths(d), (std::vector<std::string>{"/top.txt"}));

  const auto listed = requests<vr::ListDirectoryRequest>(kListDirectory);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].path, "/art");
  EXPECT_FALSE(listed[0].rev);
  EXPECT_TRUE(listed[0].option_flag);
  EXPECT_EQ(listed[0].option_number, 0u);
  const auto locks = requests<vr::ListLocksRequest>(kListLocks);
  ASSERT_EQ(locks.size(), 1u);
  // The folder narrows the listing but not the locks, which are asked for from the root. That is
  // why /top.txt shows up, while the lock on /art/a.png is left out as it belongs to dev.
  EXPECT_EQ(locks[0].path, "/");
  EXPECT_EQ(locks[0].branch, std::optional<std::string>("main"));
}

TEST_F(DepotTest, BranchOfTheLockQuery) {
  auto ws = checkout("ws");
  // An empty branch path falls back to main, and the slashes around "/dev/" are dropped.
  for (const auto& [branch_path, sent] : {std::pair{"", "main"}, {"/dev/", "dev"}}) {
    SCOPED_TRACE(branch_path);
    auto s = ws.state();
    s.branch_path = branch_path;
    // The target passed on is just a path, so the changed branch has to be saved before it can
    // take effect.
    ws.save(s);
    const auto d = depot(ws.root.string());
    ASSERT_TRUE(d.locks);
    const auto locks = requests<vr::ListLocksRequest>(kListLocks);
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_EQ(locks[0].branch, std::optional<std::string>(sent));
  }
}

TEST_F(DepotTest, AUrlTargetAsksForEveryBranch) {
  const auto origin = fmt::format("https://127.0.0.1:{}", server_->tls_port());
  // A URL has no workspace state behind it, so the token and the TLS setting come from a saved
  // login. It is stored under the same origin that the URL starts with.
  records::SavedCredential login;
  login.username = "alice";
  login.access_token = server_->issue_token();
  login.insecure_tls = true;
  ASSERT_TRUE(transport::save_credential(origin, login));
  const auto d = depot(fmt::format("{}/repos/{}/art", origin, test_support::kReferenceSlug));
  ASSERT_TRUE(d.listing) << d.listing.error().to_string();
  ASSERT_TRUE(d.locks) << d.locks.error().to_string();
  EXPECT_EQ(paths(d), (std::vector<std::string>{"art/a.png", "art/sub"}));
  // Here the path does narrow the locks and the branch does not: the dev lock inside art is found
  // and /top.txt is not.
  EXPECT_EQ(lock_paths(d), (std::vector<std::string>{"/art/a.png"}));
  for (const auto& c : server_->grpc().recorded()) {
    if (c.method != kListLocks) continue;
    // Only field 1: no branch on the wire.
    const auto bytes = c.messages.at(0);
    // Byte 0x0a is field 1 with a length-delimited value (1 * 8 + 2 = 10), 0x04 is the length, and
    // the four characters of /art follow, six bytes in all. A branch field would make the message
    // longer.
    const std::string expected = std::string("\x0a\x04/art", 6);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
  }
  // Without this count the loop above would also pass if no lock request had been sent.
  EXPECT_EQ(calls(kListLocks), 1u);
}

TEST_F(DepotTest, OneHalfFailingLeavesTheOther) {
  auto ws = checkout("ws");
  server_->grpc().script(kListLocks, GrpcReply::status(14, "locks down"));
  auto d = depot(ws.root.string());
  ASSERT_TRUE(d.listing);
  EXPECT_EQ(paths(d), (std::vector<std::string>{"art", "top.txt"}));
  ASSERT_FALSE(d.locks);
  EXPECT_NE(d.locks.error().to_string().find("locks down"), std::string::npos) << d.locks.error().to_string();
  // The second half of the test needs real lock results again while the listing is the part that
  // fails.
  server_->restore(kListLocks);

  server_->grpc().script(kListDirectory, GrpcReply::status(5, "no such folder"));
  d = depot(ws.root.string());
  ASSERT_FALSE(d.listing);
  EXPECT_EQ(d.listing.error().kind(), CoreErrorKind::NotFound) << d.listing.error().to_string();
  ASSERT_TRUE(d.locks);
  EXPECT_EQ(lock_paths(d), (std::vector<std::string>{"/top.txt"}));
}

// The target is resolved locally before a request is made. Both halves therefore report the same
// error, and the server sees no call.
TEST_F(DepotTest, OutsideEveryWorkspaceBothHalvesFailAlike) {
  const fs::path outside = dir_ / "elsewhere";
  fs::create_directories(outside);
  const auto d = depot(outside.string());
  ASSERT_FALSE(d.listing);
  ASSERT_FALSE(d.locks);
  EXPECT_EQ(d.listing.error().kind(), CoreErrorKind::NotFound);
  EXPECT_EQ(d.listing.error(), d.locks.error());
  EXPECT_TRUE(server_->grpc().recorded().empty());
}

}  // namespace ops_depot_test
}  // namespace vesk_client::ops
