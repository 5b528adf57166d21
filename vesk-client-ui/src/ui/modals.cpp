/*
 * Supplies the fixed data of the client's dialogs and the wording of its confirmation prompts in
 * two languages. modal_instance looks a dialog up in a constant table by its enum value.
 * confirmation_texts sets shared defaults, then picks the wording by kind and puts the target's
 * path, name or revision into a sentence through the form_ helpers. Most operation titles come
 * from shared title functions such as revert_task_title, so they are not spelled out again here.
 */
#include "vesk-client-ui/ui/modals.hpp"

#include <array>

#include <fmt/format.h>

#include "vesk-client-ui/ui/branch_tasks.hpp"
#include "vesk-client-ui/ui/lock_tasks.hpp"
#include "vesk-client-ui/ui/merge_tasks.hpp"
#include "vesk-client-ui/ui/tool_tasks.hpp"
#include "vesk-client-ui/ui/workspace_tasks.hpp"

namespace vesk_client_ui::ui::modals {

namespace {

// Row order must match the ClientModal enumerators, because modal_instance indexes by their
// numeric value. Swapping two rows still compiles but gives each dialog the other's id and titles,
// so add or move an enumerator and its row together.
constexpr std::array<ModalInstance, kClientModals> kInstances{{
    {"checkout_modal", "Checkout / Clone Repository", "Clonar Repositório", 560, 10},
    {"login_modal", "Sign In to Vesk Server", "Entrar no Vesk Server", 480, 10},
    {"shell_modal", "Explorer Shell Integration", "Integração com o Windows Explorer", 500, 8},
    {"update_modal", "Vesk Updates", "Atualizações do Vesk", 480, 8},
    {"profile_modal", "User Profile & Avatar", "Perfil e Avatar do Usuário", 440, 8},
    {"confirm_promote_shelf_modal", "Promote Shelf to Commit", "Promover Shelf para Commit", 480, 10},
    {"artist_commit_modal", "Commit All Workspace Changes", "Commitar Todas as Alterações do Workspace", 500, 10},
    {"reconcile_offline_modal", "Reconcile Offline Work", "Reconciliar Trabalho Offline", 580, 10},
    {"cl_create_modal", "New Pending Changelist", "Nova Changelist Pendente", 460, 10},
    {"merge_preview_modal", "3-Way Merge Preview", "Prévia de Merge 3-Way", 580, 10},
    {"invite_onboarding_modal", "Connect via Studio Invite Link", "Conectar via Link de Convite do Estúdio", 640, 10},
}};

// Holds views, not copies, so the texts must outlive the pair; string literals do.
struct Pair {
  std::string_view en;
  std::string_view pt;
  [[nodiscard]] std::string_view in(bool portuguese) const noexcept { return portuguese ? pt : en; }
};

constexpr Pair kCancel{"Cancel", "Cancelar"};

// "{} `{}`?"
std::string form_a(std::string_view prefix, std::string_view target) {
  // The target goes between the backticks as it is, without escaping: "Release lock on
  // `art/a.png`?".
  return fmt::format("{} `{}`?", prefix, target);
}
// "{} `{}`? {}"
std::string form_b(std::string_view prefix, std::string_view target, std::string_view suffix) {
  // The suffix follows the question mark, so it should be a full sentence with its own
  // punctuation.
  return fmt::format("{} `{}`? {}", prefix, target, suffix);
}
// "{} r{} {}?"
std::string form_c(std::string_view prefix, std::uint64_t rev, std::string_view suffix) {
  // The question mark is added here, so the suffix comes without one: revision 42 gives "Apply
  // changes from revision r42 into your active workspace?".
  return fmt::format("{} r{} {}?", prefix, rev, suffix);
}

}  // namespace

// The value is used as an index without a range check, so it must be a real dialog below
// kClientModals. The reference points into a constant table and stays valid for the whole run.
const ModalInstance& modal_instance(ClientModal modal) noexcept {
  return kInstances[static_cast<std::size_t>(modal)];
}

// Which target fields matter depends on the kind: RevertAll reads none, CherryPick reads the
// revision, Unlock reads the text and force, Conflict reads the text and side, and the rest read
// the text only.
ConfirmationTexts confirmation_texts(Confirmation kind, bool pt, const ConfirmationTarget& t) {
  const auto p = [pt](std::string_view en, std::string_view po) { return pt ? po : en; };
  ConfirmationTexts out;
  out.cancel = kCancel.in(pt);
  // Set before the switch so that a prompt counts as dangerous unless its case says otherwise.
  // Only Unlock and CherryPick change it.
  out.danger = true;
  switch (kind) {
    case Confirmation::RevertAll:
      out.id = "confirm_revert_all";
      out.title = p("Revert All Changes?", "Reverter Todas as Alterações?");
      out.message = std::string(
          p("This discards all local uncommitted edits in the active workspace (reversible via OpLog Undo).",
            "Isso descarta todas as edições locais não commitadas no workspace ativo (reversível via OpLog "
            "Desfazer)."));
      out.confirm = p("Revert All", "Reverter Tudo");
      out.operation = revert_task_title(pt);
      break;
    case Confirmation::RevertFile:
      out.id = "confirm_revert_file";
      out.title = p("Revert File?", "Reverter Arquivo?");
      out.message = form_a(p("Discard all local uncommitted changes to",
                             "Descartar todas as alterações locais não commitadas em"),
                           t.text);
      out.confirm = p("Revert File", "Reverter");
      out.operation = revert_task_title(pt);
      break;
    case Confirmation::DeleteShelf:
      out.id = "confirm_delete_shelf";
      out.title = p("Delete Shelf?", "Excluir Shelf?");
      out.message = form_a(p("Permanently delete shelf", "Excluir permanentemente a shelf"), t.text);
      out.confirm = p("Delete", "Excluir");
      out.operation = delete_shelf_title(pt);
      break;
    // Both variants share one id; force changes the title, message and button.
    case Confirmation::Unlock:
      out.id = "confirm_unlock_path";
      if (t.force) {
        out.title = p("Force-Break Lock?", "Quebrar Trava à Força?");
        out.message = form_b(p("Force-break lock on", "Quebrar à força a trava de"), t.text,
                             p("This overrides another teammate's exclusive lock.",
                               "Isso remove a trava exclusiva de outro colega."));
        out.confirm = p("Force Unlock", "Forçar Destravamento");
      } else {
        out.title = p("Unlock File?", "Destravar Arquivo?");
        out.message = form_a(p("Release lock on", "Liberar trava em"), t.text);
        out.confirm = p("Unlock", "Destravar");
      }
      // Releasing a lock without force clears the danger flag, while breaking a teammate's lock
      // keeps it.
      out.danger = t.force;
      out.operation = unlock_task_title(pt);
      break;
    case Confirmation::TrashBranch:
      out.id = "confirm_trash_branch";
      out.title = p("Move Branch to Trash?", "Mover Branch para Lixeira?");
      // The prefix ends in a colon, so the name stands apart: "Move branch to Trash Bin: `dev`? It
      // remains restorable from the Trash Bin."
      out.message = form_b(p("Move branch to Trash Bin:", "Mover branch para a Lixeira:"), t.text,
                           p("It remains restorable from the Trash Bin.", "Ela continua restaurável na Lixeira."));
      out.confirm = p("Move to Trash", "Mover para Lixeira");
      out.operation = trash_branch_title(pt);
      break;
    case Confirmation::CherryPick:
      out.id = "confirm_cherry_pick";
      out.title = p("Cherry-Pick Revision?", "Aplicar Revisão (Cherry-Pick)?");
      out.message = form_c(p("Apply changes from revision", "Aplicar alterações da revisão"), t.revision,
                           p("into your active workspace", "no seu workspace ativo"));
      out.confirm = p("Apply Revision", "Aplicar Revisão");
      out.danger = false;
      out.operation = "Cherry-Pick";
      break;
    // The braces are required: without them, the jump to the IgnorePreset label would skip the
    // initialisation of mine, which C++ rejects.
    case Confirmation::Conflict: {
      // Only the exact text "mine" keeps the local file. Any other value, including an empty one,
      // selects the wording for overwriting local edits.
      const bool mine = t.side == "mine";
      out.id = "confirm_conflict_resolve";
      out.title = mine ? p("Accept Mine (Overwrite Remote)?", "Usar Minha Versão?")
                       : p("Accept Theirs (Discard Local)?", "Usar Versão do Servidor?");
      out.message = form_a(mine ? p("Keep your local file and discard incoming server changes for",
                                    "Manter seu arquivo local e descartar alterações do servidor em")
                                : p("Overwrite your local edits with the server version for",
                                    "Sobrescrever suas edições locais com a versão do servidor em"),
                           t.text);
      out.confirm = mine ? p("Accept Mine", "Usar Minha Versão") : p("Accept Theirs", "Usar Versão do Servidor");
      out.operation = modal_resolve_task_title(pt);
      break;
    }
    case Confirmation::IgnorePreset:
      out.id = "confirm_ignore_preset";
      out.title = p("Overwrite .veskignore?", "Sobrescrever .veskignore?");
      // Here the target text is the preset's name, and the suffix warns that custom rules will be
      // lost.
      out.message = form_b(p("Replace your workspace .veskignore file with preset",
                             "Substituir o arquivo .veskignore do workspace pelo preset"),
                           t.text,
                           p("Any custom ignore rules in .veskignore will be overwritten.",
                             "Quaisquer regras personalizadas em .veskignore serão sobrescritas."));
      out.confirm = p("Apply Preset", "Aplicar Preset");
      break;
  }
  return out;
}

}  // namespace vesk_client_ui::ui::modals
