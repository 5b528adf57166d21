/*
 * Turns one compile-time table of commands into the list the palette shows. The builder walks the
 * table from top to bottom, picks one of two languages for each row and copies the text into owned
 * strings. It keeps no state between calls, so a list built before a language change keeps its old
 * titles until the caller builds another.
 */
#include "vesk-client-ui/ui/palette.hpp"

#include <array>
#include <string>

namespace vesk_client_ui::ui::palette {

namespace {

// The views point at string literals, which live as long as the program, so the table can be
// constexpr. Its size comes from kPaletteEntryCount: a row too many fails to compile, while a row
// too few leaves a blank entry at the end.
struct Command {
  // Stays the same in both languages, so code that acts on an entry can match on it.
  std::string_view id;
  std::string_view english;
  std::string_view portuguese;
  // Display text only, nothing here binds a key; empty where a command has no hint.
  std::string_view shortcut;
};

// The hints of the page commands name the palette's own order, not the
// keys' page mapping.
constexpr std::array<Command, kPaletteEntryCount> kCommands{{
    {"refresh", "Refresh Workspace", "Atualizar Workspace", "F5"},
    {"commit", "Commit Changes", "Commitar Alterações", "Ctrl+Enter"},
    {"update", "Update Workspace to HEAD", "Atualizar Workspace para HEAD", ""},
    {"undo", "Undo Last Workspace Operation", "Desfazer Última Operação (OpLog)", "Ctrl+Z"},
    {"redo", "Redo Workspace Operation", "Refazer Operação (OpLog)", "Ctrl+Shift+Z"},
    {"open_ws", "Open Workspace Folder...", "Abrir Pasta de Workspace...", ""},
    {"checkout", "Checkout / Clone Repository", "Clonar Repositório", ""},
    {"join_invite", "Join via Studio Invite Link", "Entrar via Link de Convite", ""},
    {"sign_in", "Sign In / Switch Account...", "Entrar / Trocar Conta...", ""},
    {"workspace", "Workspace Changes", "Alterações do Workspace", "Ctrl+1"},
    {"branches", "Branches & Commit Graph", "Branches & Grafo", "Ctrl+2"},
    {"history", "Revision History", "Histórico de Revisões", "Ctrl+3"},
    {"depot", "Depot Browser", "Navegador do Depot", "Ctrl+4"},
    {"shelves", "Shelves & WIP Patches", "Shelves & Patches", "Ctrl+5"},
    {"locks", "Binary File Locks", "Travas Binárias", "Ctrl+6"},
    {"conflicts", "Conflict Resolution Workbench", "Bancada de Conflitos", "Ctrl+7"},
    {"rules", "Ignore Rules (.veskignore)", "Regras de Ignore", "Ctrl+8"},
    {"vfs", "VFS & Shell Integration", "VFS & Integração Shell", "Ctrl+9"},
    {"toggle_locale", "Switch Language (EN / PT-BR)", "Trocar Idioma (EN / PT-BR)", ""},
    {"prefs_v2", "Client Preferences & Presets", "Preferências & Presets", ""},
    {"shell", "Explorer / Shell Integration", "Integração Shell / Explorer", ""},
    {"mode", "Toggle Engineering / Artist Mode", "Alternar Modo Engenharia / Artista", "Ctrl+Shift+M"},
    {"theme", "Cycle Color Theme", "Alternar Tema de Cores", ""},
    {"glass", "Cycle DavazeZirov Material", "Alternar Material DavazeZirov", ""},
    {"backdrop", "Cycle OS Backdrop", "Alternar Fundo do Sistema", ""},
    {"updates", "Check for Updates", "Verificar Atualizações", ""},
    {"profile", "User Profile & Avatar", "Perfil e Avatar do Usuário", ""},
    {"settings", "Appearance & Studio Settings", "Aparência e Configurações", "Ctrl+,"},
    {"about", "About Vesk Client", "Sobre o Vesk Client", ""},
}};

}  // namespace

std::vector<CommandPaletteEntry> build_command_palette(bool portuguese) {
  std::vector<CommandPaletteEntry> entries;
  entries.reserve(kCommands.size());
  // Table order becomes entry order, so moving a row moves it in the returned list as well.
  for (const Command& c : kCommands)
    entries.push_back(CommandPaletteEntry{std::string(c.id), std::string(portuguese ? c.portuguese : c.english),
                                          std::string(c.shortcut)});
  return entries;
}

}  // namespace vesk_client_ui::ui::palette
