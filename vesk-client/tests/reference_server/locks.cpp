// The reference server's lock table through the typed lock client: grants,
// refusals naming the holder, steals, releases by token or by force, and
// listing by path and branch.

#include "reference_server/smoke.hpp"

namespace reference_smoke {
namespace {

using ReferenceLocks = ReferenceFixture;

// Takes one lock through its whole life with two users. Each step depends on the state the one
// before it left, so the steps cannot be reordered. A refusal to grant or release comes back as a
// successful call with a false flag, and only a malformed path gives an error status.
TEST_F(ReferenceLocks, GrantsRefusesStealsAndReleases) {
  server_->add_user("bob", "pw");
  auto alice = clients(Link::Tls).locks;
  auto bob = clients(Link::Tls, server_->issue_token("bob")).locks;

  vr::AcquireLockRequest take{.repo_path = "/art/hero.psd", .workspace_id = "ws-a", .comment = "paint",
                              .branch = "main"};
  auto granted = run(alice.acquire_lock(take));
  ASSERT_TRUE(granted) << granted.error().message();
  ASSERT_TRUE(granted->message.acquired);
  ASSERT_TRUE(granted->message.lock);
  // A copy, because its token is compared with later answers and used for the stale release
  // further down.
  const vr::LockInfo lock = *granted->message.lock;
  EXPECT_EQ(lock.owner, kReferenceUser);
  EXPECT_EQ(lock.workspace_id, "ws-a");
  EXPECT_EQ(lock.comment, "paint");
  EXPECT_EQ(lock.branch, "main");
  EXPECT_FALSE(lock.token.empty());
  EXPECT_GT(lock.acquired_at_utc, 0);

  // The same workspace asking again keeps its lock; another form of the
  // path is refused (repository paths come in their normal form).
  auto again = run(alice.acquire_lock(take));
  ASSERT_TRUE(again && again->message.acquired && again->message.lock);
  // An unchanged token shows that asking again did not replace the lock, so a token the client
  // saved earlier stays valid.
  EXPECT_EQ(again->message.lock->token, lock.token);
  // One form lacks the leading slash, the other has a slash at the end. Listing is more lenient
  // about this: the next test passes "art" as a filter.
  for (const char* other : {"art/hero.psd", "/art/hero.psd/"}) {
    vr::AcquireLockRequest odd = take;
    odd.repo_path = other;
    auto refused_form = run(alice.acquire_lock(odd));
    ASSERT_FALSE(refused_form) << other;
    EXPECT_EQ(refused_form.error().code(), StatusCode::InvalidArgument) << other;
  }

  // Asks for the same path from another user and workspace, without stealing. The answer then
  // carries the present holder in `held_by`.
  vr::AcquireLockRequest other{.repo_path = "/art/hero.psd", .workspace_id = "ws-b"};
  auto refused = run(bob.acquire_lock(other));
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->message.acquired);
  ASSERT_TRUE(refused->message.held_by);
  EXPECT_EQ(refused->message.held_by->owner, kReferenceUser);
  EXPECT_EQ(refused->message.held_by->workspace_id, "ws-a");

  vr::ReleaseLockRequest wrong{.repo_path = "/art/hero.psd", .token = "lk-forged"};
  auto kept = run(bob.release_lock(wrong));
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->message.released);
  // The answer alone would not show that the lock survived the wrong token, so the server's own
  // table is checked too.
  ASSERT_TRUE(server_->lock_of("/art/hero.psd"));

  // The same request as the refused one, with only this flag changed. The steal issues a new
  // token, and that is what makes the first holder's token useless afterwards.
  other.steal = true;
  auto stolen = run(bob.acquire_lock(other));
  ASSERT_TRUE(stolen && stolen->message.acquired && stolen->message.lock);
  EXPECT_EQ(stolen->message.lock->owner, "bob");
  EXPECT_NE(stolen->message.lock->token, lock.token);

  // The old token no longer frees it; the holder's token or a forced break does.
  vr::ReleaseLockRequest stale{.repo_path = "/art/hero.psd", .token = lock.token};
  EXPECT_FALSE(run(alice.release_lock(stale))->message.released);
  vr::ReleaseLockRequest own{.repo_path = "/art/hero.psd", .token = stolen->message.lock->token};
  EXPECT_TRUE(run(bob.release_lock(own))->message.released);
  EXPECT_FALSE(server_->lock_of("/art/hero.psd"));
  // Releasing a second time is harmless: the lock is gone, so nothing is released and no error is
  // raised.
  EXPECT_FALSE(run(bob.release_lock(own))->message.released);

  // The lock belongs to a third user and the request carries no token, so only the forced break
  // can free it.
  server_->seed_lock("/b.psd", "carol", "ws-c");
  vr::ReleaseLockRequest force{.repo_path = "/b.psd", .force_break = true, .reason = "left"};
  EXPECT_TRUE(run(alice.release_lock(force))->message.released);
  EXPECT_TRUE(server_->locks().empty());
}

TEST_F(ReferenceLocks, ListsByPathAndBranchAndSurvivesARestart) {
  auto api = clients(Link::Tls).locks;
  // "/artx.psd" shares its first letters with the folder "/art" but lies outside it, so it catches
  // a filter that compares plain text prefixes.
  for (const auto& [path, branch] : {std::pair{"/art/a.psd", "main"}, {"/art/sub/b.psd", "dev"}, {"/artx.psd", "main"}})
    ASSERT_TRUE(run(api.acquire_lock({.repo_path = path, .workspace_id = "ws", .branch = branch}))->message.acquired);
  // A failed call gives an empty list, which none of the expectations below accept.
  const auto listed = [&](vr::ListLocksRequest r) {
    std::vector<std::string> out;
    auto answer = run(api.list_locks(r));
    EXPECT_TRUE(answer);
    if (answer)
      for (const auto& l : answer->message.locks) out.push_back(l.repo_path);
    return out;
  };
  EXPECT_EQ(listed({}), (std::vector<std::string>{"/art/a.psd", "/art/sub/b.psd", "/artx.psd"}));
  EXPECT_EQ(listed({.path = "/art"}), (std::vector<std::string>{"/art/a.psd", "/art/sub/b.psd"}));
  // The branch alone would leave "/art/a.psd" and "/artx.psd", and the path alone would leave
  // "/art/a.psd" and "/art/sub/b.psd". Only the first passes both.
  EXPECT_EQ(listed({.path = "art", .branch = "main"}), (std::vector<std::string>{"/art/a.psd"}));

  // Starts the fixture's server again. The count is then read through `server_` and not through
  // `api`, which was made for the earlier run.
  start();
  EXPECT_EQ(server_->locks().size(), 3u);
}

}  // namespace
}  // namespace reference_smoke
