#pragma once
// The client window's modal dialogs: the eleven instances of the modal frame
// (id, title, width and content gap of each) and the texts of the eight
// confirmations. The modal layer (ClientApp::show_modal) draws them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/modal_frame.hpp"

namespace vesk_client_ui::ui::modals {

enum class ClientModal : std::uint8_t {
  Checkout,
  SignIn,
  ShellIntegration,
  Updates,
  Profile,
  PromoteShelf,
  ArtistCommit,
  ReconcileOffline,
  NewChangelist,
  MergePreview,
  InviteOnboarding,
};
inline constexpr std::size_t kClientModals = 11;

struct ModalInstance {
  std::string_view id;
  std::string_view title_en;
  std::string_view title_pt;
  float width = 0.0f;
  float gap = 10.0f;
  [[nodiscard]] std::string_view title(bool portuguese) const noexcept { return portuguese ? title_pt : title_en; }
};

[[nodiscard]] const ModalInstance& modal_instance(ClientModal modal) noexcept;

// One frame of a client modal: the frame with the default options (no
// header, no close button) and the content in a column of the instance's
// gap filling the card. `open` is false afterwards when the frame closed
// itself; the content reports its own close requests through its captures.
template <class Content>
bool client_modal_frame(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                        welmo_layout::text_sizer::TextSizer& measurer, ClientModal modal, bool portuguese, bool& open,
                        Content&& content) {
  const ModalInstance& m = modal_instance(modal);
  return welmo_widgets::overlays::modal_frame(
      ctx, theme, m.id, open, m.title(portuguese), m.width, measurer, [&](welmo_core::context::Context& c) {
        welmo_layout::style::LayoutStyle column;
        column.mode = welmo_layout::style::LayoutMode::Column;
        column.width = welmo_layout::style::SizeSpec::fill();
        column.gap = m.gap;
        c.begin_container("", welmo_core::context::WidgetKind::Column, column, welmo_core::context::kInheritLayer);
        std::forward<Content>(content)(c);
        c.end_container();
      });
}

enum class Confirmation : std::uint8_t {
  RevertAll,
  RevertFile,
  DeleteShelf,
  Unlock,
  TrashBranch,
  CherryPick,
  Conflict,
  IgnorePreset,
};

// What a confirmation shows and the title of the operation it starts.
struct ConfirmationTexts {
  std::string_view id;
  std::string_view title;
  std::string message;
  std::string_view confirm;
  std::string_view cancel;
  bool danger = false;
  std::string_view operation;  // empty for the ignore preset, which starts no task
};

// The target: a path, shelf id, branch or preset name ("" when absent); the
// revision (0 when absent) for the cherry-pick; `force` for the unlock;
// `side` for the conflict ("mine", compared exactly, picks Accept Mine).
struct ConfirmationTarget {
  std::string_view text;
  std::uint64_t revision = 0;
  bool force = false;
  std::string_view side;
};

[[nodiscard]] ConfirmationTexts confirmation_texts(Confirmation kind, bool portuguese,
                                                   const ConfirmationTarget& target);

}  // namespace vesk_client_ui::ui::modals
