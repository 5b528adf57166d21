// The avatar fetch against the reference server: no picture and an empty
// picture give the default avatar, a corrupt one the decode text from the
// command while the task still sends a default; and the set avatar's text.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ops_workspace.hpp"
#include "ui_task_fixture.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client-ui/ui/avatar_tasks.hpp"
#include "vesk-client/avatars/image.hpp"
#include "vesk-core/pb/message.hpp"
#include "vesk-core/rpc/auth_responses.hpp"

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
