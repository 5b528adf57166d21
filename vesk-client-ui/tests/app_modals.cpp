// The client's modal layer: the modal instances, the confirmations' texts,
// and (under the driver) what each modal does with the user's answer.

#include <string>

#include <gtest/gtest.h>

#include "vesk-client-ui/ui/modals.hpp"

namespace vesk_client_ui::app {
namespace app_modals_test {

using ui::modals::ClientModal;
using ui::modals::Confirmation;
using ui::modals::ConfirmationTarget;
using ui::modals::confirmation_texts;

TEST(ModalInstances, IdsWidthsAndGaps) {
  const struct {
    ClientModal modal;
    std::string_view id;
    std::string_view pt_title;
    float width, gap;
  } cases[] = {
      {ClientModal::Checkout, "checkout_modal", "Clonar Repositório", 560, 10},
      {ClientModal::SignIn, "login_modal", "Entrar no Vesk Server", 480, 10},
      {ClientModal::ShellIntegration, "shell_modal", "Integração com o Windows Explorer", 500, 8},
      {ClientModal::Updates, "update_modal", "Atualizações do Vesk", 480, 8},
      {ClientModal::Profile, "profile_modal", "Perfil e Avatar do Usuário", 440, 8},
      {ClientModal::PromoteShelf, "confirm_promote_shelf_modal", "Promover Shelf para Commit", 480, 10},
      {ClientModal::ArtistCommit, "artist_commit_modal", "Commitar Todas as Alterações do Workspace", 500, 10},
      {ClientModal::ReconcileOffline, "reconcile_offline_modal", "Reconciliar Trabalho Offline", 580, 10},
      {ClientModal::NewChangelist, "cl_create_modal", "Nova Changelist Pendente", 460, 10},
      {ClientModal::MergePreview, "merge_preview_modal", "Prévia de Merge 3-Way", 580, 10},
      {ClientModal::InviteOnboarding, "invite_onboarding_modal", "Conectar via Link de Convite do Estúdio", 640, 10},
  };
  for (const auto& c : cases) {
    const auto& m = ui::modals::modal_instance(c.modal);
    EXPECT_EQ(m.id, c.id);
    EXPECT_EQ(m.title(true), c.pt_title) << c.id;
    EXPECT_EQ(m.width, c.width) << c.id;
    EXPECT_EQ(m.gap, c.gap) << c.id;
  }
  EXPECT_EQ(ui::modals::modal_instance(ClientModal::Profile).title(false), "User Profile & Avatar");
}

ConfirmationTarget tgt(std::string_view text = {}, std::uint64_t revision = 0, bool force = false,
                       std::string_view side = {}) {
  ConfirmationTarget t;
  t.text = text;
  t.revision = revision;
  t.force = force;
  t.side = side;
  return t;
}

TEST(Confirmations, TextsOfEachFormAndTheirDangerFlags) {
  const struct {
    Confirmation kind;
    bool pt;
    ConfirmationTarget target;
    std::string_view title, message, confirm;
    bool danger;
    std::string_view operation;
  } cases[] = {
      {Confirmation::RevertAll, false, tgt(), "Revert All Changes?",
       "This discards all local uncommitted edits in the active workspace (reversible via OpLog Undo).", "Revert All",
       true, "Revert"},
      {Confirmation::RevertFile, false, tgt("Art/Hero.psd"), "Revert File?",
       "Discard all local uncommitted changes to `Art/Hero.psd`?", "Revert File", true, "Revert"},
      {Confirmation::RevertFile, true, tgt("Art/Hero.psd"), "Reverter Arquivo?",
       "Descartar todas as alterações locais não commitadas em `Art/Hero.psd`?", "Reverter", true, "Reverter"},
      {Confirmation::DeleteShelf, false, tgt("sh-7"), "Delete Shelf?", "Permanently delete shelf `sh-7`?",
       "Delete", true, "Delete Shelf"},
      {Confirmation::Unlock, false, tgt("Art/Hero.psd"), "Unlock File?", "Release lock on `Art/Hero.psd`?",
       "Unlock", false, "Unlock"},
      {Confirmation::Unlock, false, tgt("Art/Hero.psd", 0, true), "Force-Break Lock?",
       "Force-break lock on `Art/Hero.psd`? This overrides another teammate's exclusive lock.", "Force Unlock", true,
       "Unlock"},
      {Confirmation::TrashBranch, false, tgt("feature/x"), "Move Branch to Trash?",
       "Move branch to Trash Bin: `feature/x`? It remains restorable from the Trash Bin.", "Move to Trash", true,
       "Trash Branch"},
      {Confirmation::CherryPick, false, tgt("", 42), "Cherry-Pick Revision?",
       "Apply changes from revision r42 into your active workspace?", "Apply Revision", false, "Cherry-Pick"},
      {Confirmation::CherryPick, true, tgt(), "Aplicar Revisão (Cherry-Pick)?",
       "Aplicar alterações da revisão r0 no seu workspace ativo?", "Aplicar Revisão", false, "Cherry-Pick"},
      {Confirmation::Conflict, false, tgt("a.uasset", 0, false, "mine"), "Accept Mine (Overwrite Remote)?",
       "Keep your local file and discard incoming server changes for `a.uasset`?", "Accept Mine", true,
       "Resolve Conflict"},
      // Only the exact text "mine" picks Accept Mine.
      {Confirmation::Conflict, false, tgt("a.uasset", 0, false, "Mine"), "Accept Theirs (Discard Local)?",
       "Overwrite your local edits with the server version for `a.uasset`?", "Accept Theirs", true,
       "Resolve Conflict"},
      {Confirmation::Conflict, false, tgt("a.uasset", 0, false, "theirs"), "Accept Theirs (Discard Local)?",
       "Overwrite your local edits with the server version for `a.uasset`?", "Accept Theirs", true,
       "Resolve Conflict"},
      {Confirmation::IgnorePreset, false, tgt("unreal"), "Overwrite .veskignore?",
       "Replace your workspace .veskignore file with preset `unreal`? Any custom ignore rules in .veskignore will "
       "be overwritten.",
       "Apply Preset", true, ""},
  };
  for (const auto& c : cases) {
    const auto t = confirmation_texts(c.kind, c.pt, c.target);
    EXPECT_EQ(t.title, c.title);
    EXPECT_EQ(t.message, c.message) << c.title;
    EXPECT_EQ(t.confirm, c.confirm) << c.title;
    EXPECT_EQ(t.danger, c.danger) << c.title;
    EXPECT_EQ(t.operation, c.operation) << c.title;
    EXPECT_EQ(t.cancel, c.pt ? "Cancelar" : "Cancel") << c.title;
  }
}

}  // namespace app_modals_test
}  // namespace vesk_client_ui::app
