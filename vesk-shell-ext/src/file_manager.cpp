/*
 * Serves file manager plug-ins for Nautilus and Finder through plain C types. mark_for_path turns
 * a path into a badge name, badge_label turns a state number into text, and execute_action passes
 * a named action and its paths on to the agent. Exceptions raised during that work are caught here
 * and become null or false; execute_action also writes a message to the caller's buffer.
 */
#include "vesk-shell-ext/file_manager.hpp"

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "vesk-core/ipc/ipc.hpp"
#include "vesk-shell-ext/agent_client.hpp"
#include "vesk-shell-ext/c_strings.hpp"
#include "vesk-shell-ext/discovery.hpp"
#include "vesk-shell-ext/overlay_cache.hpp"

namespace vesk_shell_ext::file_manager {
namespace {

// Indexed by state minus one, so the order must follow states 1 to 9: state 3 reads entry 2,
// "Modificado". The Portuguese table below keeps the same order.
constexpr std::array<std::string_view, 9> kSpanishLabels{
    "Sincronizado",     "Solo en Línea", "Modificado", "Bloqueado por Mí", "Bloqueado por Compañero",
    "Requiere Bloqueo (Solo Lectura)", "Añadido", "En Conflicto", "Ignorado"};
constexpr std::array<std::string_view, 9> kPortugueseLabels{
    "Sincronizado",  "Somente Online", "Modificado", "Bloqueado por Mim", "Bloqueado por Colega",
    "Requer Lock (Somente Leitura)", "Adicionado", "Em Conflito", "Ignorado"};

// Links the text a plug-in sends to the operation the agent understands.
struct ActionName {
  std::string_view id;
  vesk_core::ipc::VfsOp op;
};
// Prune is left out on purpose: plug-ins cannot reach it.
constexpr std::array<ActionName, 4> kActions{{{"pin", vesk_core::ipc::VfsOp::Pin},
                                              {"unpin", vesk_core::ipc::VfsOp::Unpin},
                                              {"hydrate", vesk_core::ipc::VfsOp::Hydrate},
                                              {"dehydrate", vesk_core::ipc::VfsOp::Dehydrate}}};

}  // namespace

// Looks at the part before the first '_' or '-', in either case: "es_ES.UTF-8" gives "es" and
// "PT-br" gives "PT". A missing locale or another language falls back to English.
Language language_of(std::optional<std::string_view> locale) {
  std::string_view text = locale.value_or("en");
  text = text.substr(0, text.find_first_of("_-"));
  if (oslayer::text::eq_ignore_ascii_case(text, "pt")) return Language::Portuguese;
  if (oslayer::text::eq_ignore_ascii_case(text, "es")) return Language::Spanish;
  return Language::English;
}

std::string_view badge_label_text(std::uint32_t state, Language language) {
  // Guards the table lookups below, where state 0 would wrap round to a huge index. The empty
  // result is how badge_label recognises an unknown state.
  if (state < 1 || state > 9) return {};
  switch (language) {
    case Language::Spanish: return kSpanishLabels[state - 1];
    case Language::Portuguese: return kPortugueseLabels[state - 1];
    case Language::English: break;
  }
  return vesk_core::ipc::overlay_badge_label(static_cast<std::int32_t>(state));
}

// Ids must match exactly, including case; anything outside the table gives nullopt.
std::optional<std::uint32_t> action_op(std::string_view action_id) {
  for (const auto& a : kActions)
    if (a.id == action_id) return static_cast<std::uint32_t>(a.op);
  return std::nullopt;
}

// Copies the caller's strings into owned ones, all or nothing: one unreadable path fails the whole
// list and is named by its index.
std::expected<std::vector<std::string>, std::string> paths_from_c_array(const char* const* paths,
                                                                        std::size_t count) {
  // Tested before the pointer, so a null array with a count of zero is a valid empty list.
  if (count == 0) return std::vector<std::string>{};
  if (paths == nullptr) return std::unexpected(std::string("paths pointer is null"));
  // The limit is checked before reserve, so an absurd count cannot cause a huge allocation.
  if (count > kMaxPaths) return std::unexpected(fmt::format("path_count {} exceeds maximum {}", count, kMaxPaths));
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto text = c_strings::c_str_arg(paths[i]);
    if (!text) return std::unexpected(fmt::format("Invalid or non-UTF-8 path at index {}", i));
    out.emplace_back(*text);
  }
  return out;
}

// Null stands for "no mark" in each case: unreadable or empty path, path outside the workspaces,
// no answer, unknown state, or an exception.
char* mark_for_path(Family family, const char* path) noexcept {
  try {
    const auto text = c_strings::c_str_arg(path);
    if (!text || text->empty()) return nullptr;
    // Comes before the overlay lookup, so paths outside the mounted workspaces cause no question
    // to the agent.
    if (!discovery::in_mounted_workspace(*text)) return nullptr;
    const auto info = overlay::overlay_state_cached(std::nullopt, *text);
    if (!info) return nullptr;
    // Read as unsigned: negative states are as unknown as 10 and above.
    const auto state = static_cast<std::uint32_t>(info->state);
    if (state < 1 || state > 9) return nullptr;
    // Both families share the state numbering and differ in the table that supplies the name.
    return c_strings::c_string_result(family == Family::Nautilus ? kEmblemNames[state - 1]
                                                                 : kFinderBadges[state - 1].badge_id);
  } catch (...) {
    return nullptr;
  }
}

// Returns null for states outside 1 to 9. A locale that cannot be read is no error and gives the
// English label.
char* badge_label(std::uint32_t state, const char* locale) noexcept {
  try {
    const std::string_view label = badge_label_text(state, language_of(c_strings::c_str_arg(locale)));
    return label.empty() ? nullptr : c_strings::c_string_result(label);
  } catch (...) {
    return nullptr;
  }
}

// Returns true once the agent has accepted the request. Each false return is preceded by a message
// in error_buf.
bool execute_action(Family family, const char* action_id, const char* const* paths, std::size_t path_count,
                    char* error_buf, std::size_t error_buf_len) noexcept {
  auto report = [&](std::string_view message) { c_strings::copy_to_c_buffer(error_buf, error_buf_len, message); };
  // Clears text left from an earlier call, so the buffer holds no old message after a success.
  report("");
  try {
    const auto id = c_strings::c_str_arg(action_id);
    if (!id) {
      report("Invalid action_id pointer or UTF-8");
      return false;
    }
    // The paths are checked before the action id, so a bad path is reported
    // whatever the action.
    auto list = paths_from_c_array(paths, path_count);
    if (!list) {
      report(list.error());
      return false;
    }
    const auto op = action_op(*id);
    if (!op) {
      report(family == Family::Nautilus ? fmt::format("Unsupported VFS action: {}", *id)
                                        : fmt::format("Unsupported Finder VFS action: {}", *id));
      return false;
    }
    // The whole list goes out in one request, so the agent gives one answer for all paths
    // together.
    auto answer = ipc_client::AgentPipeClient::vfs_control(std::nullopt, *op, *list);
    if (!answer) {
      report(answer.error().message);
      return false;
    }
    return true;
  } catch (...) {
    report(family == Family::Nautilus ? "Internal panic in Vesk Nautilus bridge" : "Internal panic in Vesk Finder bridge");
    return false;
  }
}

}  // namespace vesk_shell_ext::file_manager
