/*
 * Builds coroutine tasks that load, set or remove an avatar and report the result as a
 * BridgeEvent. Each task runs a workspace command through `caught`, then branches on the result,
 * so a failed command still ends in an event. Loading hides a failure behind a generated picture,
 * while setting and removing pass the error on in an OperationFinished.
 */
#include "vesk-client-ui/ui/avatar_tasks.hpp"

#include <utility>

#include <fmt/format.h>

#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client-ui/ui/submit.hpp"
#include "vesk-client/avatars/image.hpp"
#include "vesk-welmo-common/widgets/text.hpp"

namespace vesk_client_ui::ui {

namespace {

using vesk_client::runtime::Task;

constexpr std::uint32_t kFetchSide = 96;

}  // namespace

std::string updated_avatar_text(std::string_view user, std::string_view hash) {
  // The hash is shortened with a limit of 12, while the user name is shown in full.
  return fmt::format("Updated avatar for `{}` ({})", user, vesk_welmo_common::widgets::ellipsize(hash, 12));
}

Task<BridgeEvent> task_fetch_avatar(std::string root, std::string user, std::optional<std::string> known_hash,
                                    vesk_client::transport::Transport& transport) {
  // `user` is passed without a move because the fallback image and the final event still need it.
  auto fetching = commands::cmd_get_avatar(std::move(root), user, std::move(known_hash), kFetchSide, transport);
  auto fetched = co_await caught(std::move(fetching));
  // A failed fetch drops its error and yields a default avatar generated from the user name at the
  // same 96 side, with an empty hash.
  commands::FetchedAvatar avatar = fetched ? std::move(*fetched)
                                           : commands::FetchedAvatar{
                                                 .hash = {},
                                                 .image = vesk_client::avatars::generate_default_avatar(user, kFetchSide)};
  // The event has a single side, taken from the width, so the pixels are treated as a square
  // image.
  co_return event::AvatarLoaded{.username = std::move(user),
                                .hash = std::move(avatar.hash),
                                .side = avatar.image.width,
                                .rgba = std::move(avatar.image.rgba)};
}

Task<BridgeEvent> task_set_avatar(std::string root, std::string image_path,
                                  vesk_client::transport::Transport& transport) {
  auto setting = commands::cmd_set_avatar(std::move(root), std::move(image_path), transport);
  auto set = co_await caught(std::move(setting));
  event::OperationFinished finished{.refresh = true, .title = std::string(kAvatarTaskTitle), .outcome = {}};
  if (set) {
    finished.outcome = updated_avatar_text(set->username, set->avatar_hash);
  } else {
    finished.outcome = std::unexpected(std::move(set).error());
  }
  co_return finished;
}

Task<BridgeEvent> task_remove_avatar(std::string root, vesk_client::transport::Transport& transport) {
  // Removal is the set command with no image path.
  auto removing = commands::cmd_set_avatar(std::move(root), std::nullopt, transport);
  auto removed = co_await caught(std::move(removing));
  event::OperationFinished finished{.refresh = true, .title = std::string(kAvatarTaskTitle), .outcome = {}};
  if (removed) {
    finished.outcome = fmt::format("Removed avatar for `{}`", removed->username);
  } else {
    finished.outcome = std::unexpected(std::move(removed).error());
  }
  co_return finished;
}

}  // namespace vesk_client_ui::ui
