// The reference server's accounts through the typed clients over TLS:
// invite links issued by the server and redeemed once, refused when used
// up, expired or altered; avatars set, read, not re-sent and removed; and
// hand-made bad requests to the history and administration methods.

#include <gnutls/crypto.h>

#include "oslayer/clock.hpp"
#include "reference_server/smoke.hpp"
#include "vesk-client/transport/server_error.hpp"
#include "vesk-core/invite.hpp"

namespace reference_smoke {
namespace {

using ReferenceAccounts = ReferenceFixture;
using vesk_core::error::CoreErrorKind;
using vesk_core::invite::InvitePayload;

// Lower-case hex of the SHA-256 of the bytes, 64 digits long, in the form the invite payload uses
// for the certificate hash. The array starts zeroed, so a failed hash is reported by the
// expectation and still leaves defined bytes to print.
std::string sha256_hex(const ByteVec& bytes) {
  std::array<unsigned char, 32> out{};
  EXPECT_EQ(gnutls_hash_fast(GNUTLS_DIG_SHA256, bytes.data(), bytes.size(), out.data()), 0);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // High half first: a byte 0xa3 becomes "a3". The loop variable is unsigned because a negative
  // char would shift to a negative index into kDigits.
  for (unsigned char c : out) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// An expiry of 0 means the invite does not expire: the tests below redeem links made with the
// default.
InvitePayload artist_invite(std::uint32_t max_uses, std::int64_t expires_at_utc = 0) {
  InvitePayload p;  // the empty members are the server's to fill in
  p.workspace_preset = "artist";
  p.sparse_prefixes = {"art/", "shared/"};
  p.suggested_role = "writer";
  p.label = "new hires";
  p.expires_at_utc = expires_at_utc;
  p.max_uses = max_uses;
  return p;
}

TEST_F(ReferenceAccounts, InviteLinkDecodesAndRedeemsOnceForANewUser) {
  const std::string link = server_->issue_invite(artist_invite(1));
  ASSERT_TRUE(vesk_core::invite::parse_invite_uri(link).has_value());
  // Decoding happens on the client side with nothing but the link. The fields checked next are a
  // mix: the address, slug, default branch and certificate hash were left empty in artist_invite
  // and come from the server, the rest must come back as given.
  auto payload = vesk_core::invite::decode_invite_payload(link);
  ASSERT_TRUE(payload) << payload.error().to_string();
  EXPECT_FALSE(payload->invite_id.empty());
  EXPECT_EQ(payload->server_url, "https://127.0.0.1:" + std::to_string(server_->tls_port()));
  EXPECT_EQ(payload->repo_slug, kReferenceSlug);
  EXPECT_EQ(payload->default_branch, "main");
  EXPECT_EQ(payload->tls_cert_sha256, sha256_hex(cert_.der));
  EXPECT_EQ(payload->workspace_preset, "artist");
  EXPECT_EQ(payload->sparse_prefixes, (std::vector<std::string>{"art/", "shared/"}));
  EXPECT_EQ(payload->suggested_role, "writer");
  EXPECT_EQ(payload->max_uses, 1u);

  // This token was never issued. Redeeming has to work without a valid one, since a new user has
  // no token until the invite is accepted.
  auto anonymous = clients(Link::Tls, std::string("no-token-yet"));
  // The blanks and the newline around the link imitate a careless paste; the call must still
  // accept it.
  vr::RedeemInviteLinkRequest redeem{.invite_link = "  " + link + "\n", .username = "dana", .password = "s3cret",
                                     .machine_id = "m-1", .machine_label = "Dana's desk"};
  auto joined = run(anonymous.repo_admin.redeem_invite_link(redeem));
  ASSERT_TRUE(joined) << joined.error().message();
  const auto& j = joined->message;
  EXPECT_FALSE(j.access_token.empty());
  EXPECT_EQ(j.username, "dana");
  EXPECT_EQ(j.repo_slug, kReferenceSlug);
  EXPECT_EQ(j.default_branch, "main");
  EXPECT_EQ(j.workspace_preset, "artist");
  EXPECT_EQ(j.sparse_prefixes, (std::vector<std::string>{"art/", "shared/"}));
  EXPECT_EQ(j.effective_role, "writer");
  EXPECT_EQ(j.tls_cert_sha256, sha256_hex(cert_.der));

  // The returned token is put to use instead of only being checked for content: who_am_i must tie
  // it to dana.
  auto as_dana = clients(Link::Tls, j.access_token);
  auto me = run(as_dana.auth.who_am_i({}));
  ASSERT_TRUE(me) << me.error().message();
  EXPECT_EQ(me->message.username, "dana");
  // The password given while redeeming has become the account's password, so dana can also log in
  // without the invite.
  auto login = run(anonymous.auth.login({.username = "dana", .password = "s3cret"}));
  ASSERT_TRUE(login) << login.error().message();

  // Past max_uses, even for the same user.
  auto again = run(anonymous.repo_admin.redeem_invite_link(redeem));
  ASSERT_FALSE(again);
  // The same status covers a used-up and an expired invite, and both classify as Conflict.
  EXPECT_EQ(again.error().code(), StatusCode::FailedPrecondition);
  EXPECT_EQ(transport::classify_server_error(again.error()).kind(), CoreErrorKind::Conflict);
}

TEST_F(ReferenceAccounts, InviteRefusalsClassifyAsCoreErrors) {
  // Five uses leave room for this one link to serve several cases below and the successful
  // redemption at the end.
  const std::string link = server_->issue_invite(artist_invite(5));
  const auto prefix = vesk_core::invite::kInviteUriPrefix.size();
  // A link is the prefix, the payload, a dot and the code. The search starts after the prefix so
  // that a dot inside the prefix could not be taken for the separator.
  const auto dot = link.find('.', prefix);
  ASSERT_NE(dot, std::string::npos);
  std::string changed_payload = link;
  // The character is swapped for a different one whatever it was: an 'A' turns into 'B', anything
  // else into 'A'. Without the condition an 'A' would stay as it is and the link would still be
  // valid.
  changed_payload[prefix + 7] = changed_payload[prefix + 7] == 'A' ? 'B' : 'A';
  std::string changed_code = link;
  // Same trick on the last character of the code: '0' becomes '1', anything else becomes '0'.
  changed_code.back() = changed_code.back() == '0' ? '1' : '0';
  // Already a minute past its expiry when issued, so the test need not wait. The server still
  // issues it; the refusal comes at redemption.
  const std::string expired = server_->issue_invite(artist_invite(5, oslayer::clock::unix_now_secs() - 60));
  InvitePayload elsewhere = artist_invite(5);
  // A slug that is set is kept by the server instead of being filled in, which gives a properly
  // issued link to a repository the server does not have.
  elsewhere.repo_slug = "other";
  const std::string unknown_repo = server_->issue_invite(elsewhere);

  struct Case {
    const char* name;
    std::string link;
    std::string user;
    std::string password;
    StatusCode code;
    CoreErrorKind kind;
  };
  // Each row spoils one thing and leaves the rest usable, so the status can be traced to that one
  // cause. The last three rows use the good link and go wrong only in the user name or password.
  const Case cases[] = {
      {"one payload character changed", changed_payload, "erin", "pw", StatusCode::PermissionDenied,
       CoreErrorKind::AccessDenied},
      {"the code changed", changed_code, "erin", "pw", StatusCode::PermissionDenied, CoreErrorKind::AccessDenied},
      {"expired", expired, "erin", "pw", StatusCode::FailedPrecondition, CoreErrorKind::Conflict},
      {"not a link", "https://example.invalid/join", "erin", "pw", StatusCode::InvalidArgument,
       CoreErrorKind::InvalidArgument},
      {"unknown repository", unknown_repo, "erin", "pw", StatusCode::NotFound, CoreErrorKind::NotFound},
      {"no user name", link, " ", "pw", StatusCode::InvalidArgument, CoreErrorKind::InvalidArgument},
      {"no password for a new user", link, "erin", "", StatusCode::InvalidArgument, CoreErrorKind::InvalidArgument},
      {"an existing user's wrong password", link, kReferenceUser, "wrong", StatusCode::Unauthenticated,
       CoreErrorKind::AuthenticationFailed},
  };
  auto api = clients(Link::Tls);
  for (const auto& c : cases) {
    auto got = run(api.repo_admin.redeem_invite_link({.invite_link = c.link, .username = c.user, .password = c.password}));
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().code(), c.code) << c.name << ": " << got.error().message();
    EXPECT_EQ(transport::classify_server_error(got.error()).kind(), c.kind) << c.name;
  }

  // None of the refusals used the invite up or made an account; an existing
  // user joins with their own password, and the key survives a restart.
  auto login = run(api.auth.login({.username = "erin", .password = "pw"}));
  // The rows above tried "erin" with "pw". Had one of them created the account on its way to a
  // refusal, this login would succeed.
  ASSERT_FALSE(login);
  start();
  // The link was issued before the restart, and new clients are made for the restarted server
  // instead of reusing api.
  auto fresh = clients(Link::Tls, std::string("none"));
  auto alice = run(fresh.repo_admin.redeem_invite_link(
      {.invite_link = link, .username = kReferenceUser, .password = kReferencePassword}));
  ASSERT_TRUE(alice) << alice.error().message();
  EXPECT_EQ(alice->message.username, kReferenceUser);
  EXPECT_TRUE(run(clients(Link::Tls, alice->message.access_token).auth.who_am_i({})));
}

// The PNG signature and 300 bytes; its BLAKE3 as b3sum prints it.
ByteVec avatar_png() {
  // Only the signature is real; what follows is filler and no decodable image. The server stores
  // the bytes as they are, so this is enough.
  ByteVec png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // A fixed pattern with values from 0 to 250: 11, 48, 85 and so on, wrapping at i = 7, where 270
  // % 251 gives 19. With the signature that makes 308 bytes. Changing any of them means computing
  // kAvatarB3sum anew.
  for (int i = 0; i < 300; ++i) png.push_back(static_cast<std::uint8_t>((i * 37 + 11) % 251));
  return png;
}
constexpr const char* kAvatarB3sum = "332469eabbd95e7d1429235b12c2845f2c1ab161b7424e7fc1f946d1cbf278e5";

TEST_F(ReferenceAccounts, AvatarsAreSetReadNotResentAndRemoved) {
  server_->add_user("bob", "pw");
  auto alice = clients(Link::Tls).auth;
  // Bob reads what alice sets, which shows that avatars are visible to other users.
  auto bob = clients(Link::Tls, server_->issue_token("bob")).auth;

  auto none = run(alice.get_user_avatar({.username = kReferenceUser}));
  ASSERT_TRUE(none) << none.error().message();
  // A known user without an avatar is a successful answer with has_avatar false; only an unknown
  // user name gives NotFound, as checked further down.
  EXPECT_FALSE(none->message.has_avatar);

  // The request names no user: the server takes the owner from the caller's token.
  auto set = run(alice.set_user_avatar({.png_bytes = pb(avatar_png())}));
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->message.username, kReferenceUser);
  EXPECT_EQ(set->message.avatar_hash, kAvatarB3sum);
  EXPECT_FALSE(set->message.removed);

  auto got = run(bob.get_user_avatar({.username = kReferenceUser}));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(got->message.has_avatar);
  EXPECT_FALSE(got->message.not_modified);
  EXPECT_EQ(got->message.avatar_hash, kAvatarB3sum);
  EXPECT_EQ(vec(got->message.png_bytes), avatar_png());

  // When the caller already holds the current hash, the answer says not_modified and leaves the
  // bytes out, but still carries has_avatar and the hash.
  auto same = run(bob.get_user_avatar({.username = kReferenceUser, .known_avatar_hash = kAvatarB3sum}));
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->message.has_avatar);
  EXPECT_TRUE(same->message.not_modified);
  EXPECT_TRUE(same->message.png_bytes.empty());
  EXPECT_EQ(same->message.avatar_hash, kAvatarB3sum);

  // Has the length of a real hash but does not match, so the whole image is sent again.
  auto stale = run(bob.get_user_avatar({.username = kReferenceUser, .known_avatar_hash = std::string(64, '0')}));
  ASSERT_TRUE(stale);
  EXPECT_FALSE(stale->message.not_modified);
  EXPECT_EQ(vec(stale->message.png_bytes), avatar_png());

  auto own = run(bob.get_user_avatar({}));  // no name: the caller's own
  ASSERT_TRUE(own);
  EXPECT_EQ(own->message.username, "bob");
  EXPECT_FALSE(own->message.has_avatar);
  auto nobody = run(bob.get_user_avatar({.username = "nobody"}));
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().code(), StatusCode::NotFound);

  // The limit itself is accepted, one byte more is refused and keeps the old one.
  ByteVec at_limit(2'097'152, 0x42);
  // 2,097,152 is 2 * 1024 * 1024, exactly 2 MiB. Bob uploads this one so that alice's first avatar
  // is still in place for the check after the refusal.
  ASSERT_TRUE(run(bob.set_user_avatar({.png_bytes = pb(at_limit)})));
  ByteVec too_big(2'097'153, 0x42);
  auto refused = run(alice.set_user_avatar({.png_bytes = pb(too_big)}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), StatusCode::InvalidArgument);
  EXPECT_EQ(run(alice.get_user_avatar({.username = kReferenceUser}))->message.avatar_hash, kAvatarB3sum);

  // Empty png_bytes mean removal, not an empty avatar.
  auto removed = run(alice.set_user_avatar({}));
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->message.removed);
  auto after = run(bob.get_user_avatar({.username = kReferenceUser}));
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->message.has_avatar);
  EXPECT_TRUE(after->message.png_bytes.empty());
}

// Strings that are not UTF-8 (or bytes that are no message at all) get
// InvalidArgument from every method, and the server answers on.
TEST_F(ReferenceAccounts, HandMadeBadRequestsGetAStatus) {
  const std::string token = server_->issue_token();
  // Works below the typed clients and sends bytes as given. The interceptor adds a valid token and
  // the repository slug, so a refusal is about the message and not about who is calling.
  grpc::Client raw(channel(Link::Tls).with_interceptor(
      transport::attach_request_metadata(transport::MetadataInterceptor{token, kReferenceSlug})));
  // A protobuf key is the field number times 8 plus the wire type, and type 2 is length-delimited:
  // 0x0a is field 1. A length of 2 follows, then two bytes that never occur in UTF-8.
  const grpc::Bytes bad_field_1 = {0x0a, 0x02, 0xff, 0xfe};
  // Field 2: 0xc3 opens a two-byte character, but 0x28 cannot continue one.
  const grpc::Bytes bad_field_2 = {0x12, 0x02, 0xc3, 0x28};
  // Field 3: a continuation byte with nothing before it.
  const grpc::Bytes bad_field_3 = {0x1a, 0x01, 0x80};
  // The low three bits of the first byte give wire type 7, which protobuf does not define, so
  // parsing stops at the key.
  const grpc::Bytes garbage = {0xff, 0xff, 0xff, 0x0f, 0x42};
  struct Case {
    const char* service;
    const char* method;
    grpc::Bytes bytes;
  };
  const Case cases[] = {
      {"RepoService", "GetLog", bad_field_1},
      {"RepoService", "BlameFile", bad_field_2},
      {"RefService", "DeleteBranch", bad_field_1},
      {"RefService", "CreateTag", bad_field_2},
      {"RefService", "GetCommitGraph", bad_field_1},
      {"RefService", "ListTrashRefs", garbage},
      {"RefService", "RestoreTrashRef", bad_field_1},
      {"ShelfService", "ListShelves", bad_field_2},
      {"ShelfService", "PromoteShelf", bad_field_1},
      {"ShelfService", "DeleteShelf", bad_field_1},
      {"LockService", "WatchLock", bad_field_2},
      {"AdminService", "RepoUndo", bad_field_3},
      {"RepoAdminService", "RedeemInviteLink", bad_field_1},
      {"AuthService", "GetUserAvatar", bad_field_1},
      {"AuthService", "SetUserAvatar", bad_field_1},
  };
  for (const auto& c : cases) {
    // The path needs the full service name, for example "vesk.rpc.v1.RepoService".
    const std::string service = std::string("vesk.rpc.v1.") + c.service;
    auto r = run(raw.unary({service, c.method}, c.bytes));
    ASSERT_FALSE(r.has_value()) << c.method;
    EXPECT_EQ(r.error().code(), StatusCode::InvalidArgument) << c.method << ": " << r.error().message();
  }
  // Same token, ordinary requests: the bad messages must not have harmed the server or the
  // caller's session.
  auto api = clients(Link::Tls, token);
  EXPECT_TRUE(run(api.refs.get_commit_graph({})));
  EXPECT_TRUE(run(api.repo.get_log({.path = "/"})));
}

}  // namespace
}  // namespace reference_smoke
