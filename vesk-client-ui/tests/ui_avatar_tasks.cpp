// The avatar fetch against the reference server: the cached picture behind
// the server's not-modified answer, a full fetch when the cache file is
// gone, no picture and an empty picture giving the default avatar, a
// corrupt one the decode text from the command while the task still sends a
// default; and the set avatar's text.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ops_workspace.hpp"
#include "ui_task_fixture.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client-ui/ui/avatar_tasks.hpp"
#include "vesk-client/avatars/cache.hpp"
#include "vesk-client/avatars/image.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/pb/message.hpp"
#include "vesk-core/rpc/auth.hpp"
#include "vesk-core/rpc/auth_responses.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/png_writer.hpp"

namespace vesk_client_ui::ui {
namespace ui_avatar_tasks_test {

using vesk_client::test_support::GrpcReply;

constexpr const char* kGetAvatar = "/vesk.rpc.v1.AuthService/GetUserAvatar";

class AvatarTasks : public vesk_client::test_support::OpsWorkspaceTest {
 public:
  void SetUp() override {
    OpsWorkspaceTest::SetUp();
    save();
  }
  void answer(vesk_core::rpc::GetUserAvatarResponse reply) {
    server_->grpc().script(kGetAvatar, GrpcReply::message(vesk_core::pb::encode_to_vector(reply)));
  }
  commands::CommandResult<commands::FetchedAvatar> fetch(std::optional<std::string> hash = std::nullopt) {
    return rt_.block_on(commands::cmd_get_avatar(workspace_dir().string(), "ana", std::move(hash), 96, task_transport_));
  }
  event::AvatarLoaded fetched_event() {
    return test_support::event_of<event::AvatarLoaded>(
        bridge_, task_fetch_avatar(workspace_dir().string(), "ana", std::nullopt, task_transport_));
  }

  // The known hash each GetUserAvatar call carried, in order.
  std::vector<std::string> known_hashes_sent() const {
    std::vector<std::string> out;
    for (const auto& call : server_->grpc().recorded()) {
      if (call.method != kGetAvatar) continue;
      auto request = vesk_core::pb::decode<vesk_core::rpc::GetUserAvatarRequest>(vesk_core::pb::Bytes(call.messages.at(0)));
      out.push_back(request ? request->known_avatar_hash : "<undecodable>");
    }
    return out;
  }

  vesk_client::runtime::Runtime rt_{1};
  ClientBridge bridge_ = test_support::quiet_bridge();
  vesk_client::transport::Transport task_transport_;
};

TEST_F(AvatarTasks, NoPictureGivesTheDefaultAvatarAndAnEmptyHash) {
  const auto expected = vesk_client::avatars::generate_default_avatar("ana", 96);
  struct Case {
    const char* name;
    vesk_core::rpc::GetUserAvatarResponse reply;
  };
  const Case cases[] = {
      {"no avatar", {.username = "someone else", .has_avatar = false}},
      {"an empty picture without a cache",
       {.username = "ana", .has_avatar = true, .not_modified = false, .avatar_hash = std::string(64, 'a')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.reply);
    auto fetched = fetch();
    ASSERT_TRUE(fetched.has_value()) << fetched.error();
    EXPECT_EQ(fetched->hash, "");
    EXPECT_EQ(fetched->image.width, 96u);
    EXPECT_EQ(fetched->image.rgba, expected.rgba);
  }
}

// A 2 x 2 picture.
std::vector<std::uint8_t> small_png(std::uint8_t shade) {
  namespace pw = vesk_testing::png_writer;
  std::vector<std::uint8_t> rows;
  for (int i = 0; i < 4; ++i) rows.insert(rows.end(), {shade, std::uint8_t(40 * i), 200, 255});
  return pw::png({pw::ihdr(2, 2, 8, 6), pw::chunk("IDAT", pw::zlib(pw::unfiltered_scanlines(rows, 8))), pw::iend()});
}

// The known hash is trimmed, and sent only while its cache file exists: the
// server's not-modified answer is then served from that file; without it
// the server sends the picture, which is cached anew.
TEST_F(AvatarTasks, TheCachedPictureStandsBehindNotModifiedAndAGoneFileIsFetchedAgain) {
  const auto cached = small_png(10);
  const std::string hash = vesk_core::hash::blake3_digest(cached).to_hex();
  ASSERT_TRUE(vesk_client::avatars::cache_avatar_png(hash, cached).has_value());
  const auto path = vesk_client::avatars::avatar_cache_path(hash);
  ASSERT_TRUE(path.has_value());
  server_->grpc().clear_recorded();

  answer({.username = "ana", .has_avatar = true, .not_modified = true, .avatar_hash = hash});
  auto hit = fetch(" " + hash + " ");
  ASSERT_TRUE(hit.has_value()) << hit.error();
  EXPECT_EQ(hit->hash, hash);
  EXPECT_EQ(hit->image.rgba, vesk_client::avatars::load_cached_avatar(cached, 96)->rgba);

  // The same picture again, now sent whole.
  std::filesystem::remove(*path);
  answer({.username = "ana", .has_avatar = true, .not_modified = false, .avatar_hash = hash,
          .png_bytes = vesk_core::pb::Bytes::copy_of(std::span<const std::uint8_t>(cached))});
  auto full = fetch(" " + hash + " ");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->hash, hash);
  EXPECT_EQ(full->image.rgba, hit->image.rgba);
  ASSERT_TRUE(std::filesystem::exists(*path));
  EXPECT_EQ(vesk_testing::read_bytes(*path), cached);

  EXPECT_EQ(known_hashes_sent(), (std::vector<std::string>{hash, ""}));
}

TEST_F(AvatarTasks, ACorruptPictureFailsTheCommandButTheTaskSendsADefault) {
  const std::string junk = "\x89PNG not really";
  vesk_core::rpc::GetUserAvatarResponse reply{.username = "ana", .has_avatar = true, .not_modified = false,
                                              .avatar_hash = {}, .png_bytes = vesk_core::pb::Bytes::copy_of(junk)};
  answer(reply);
  auto fetched = fetch();
  ASSERT_FALSE(fetched.has_value());
  EXPECT_NE(fetched.error().find("Failed decoding cached avatar PNG"), std::string::npos) << fetched.error();

  answer(reply);
  auto loaded = fetched_event();
  EXPECT_EQ(loaded.username, "ana");
  EXPECT_EQ(loaded.hash, "");
  EXPECT_EQ(loaded.side, 96u);
  EXPECT_EQ(loaded.rgba.size(), 96u * 96u * 4u);
}

TEST(AvatarText, TheHashIsCutToTwelveCharacters) {
  EXPECT_EQ(updated_avatar_text("ana", "0123456789abcdef"), "Updated avatar for `ana` (0123456789ab…)");
  EXPECT_EQ(updated_avatar_text("ana", "0123456789ab"), "Updated avatar for `ana` (0123456789ab)");
  EXPECT_EQ(updated_avatar_text("ana", "abc"), "Updated avatar for `ana` (abc)");
}

}  // namespace ui_avatar_tasks_test
}  // namespace vesk_client_ui::ui
