/*
 * Turns the command line, an optional hand-over file and the user's preferences into what the
 * client needs to open its window. Targets flow through launch_targets, which first merges those
 * from the file and then makes them absolute against the current directory. The first target can
 * then pick the workspace, with the current directory and the mounted registry as fallbacks.
 * Window title, sizes and memory file depend on whether a dialog was asked for, and are combined
 * with the theme into the window options.
 */
#include "vesk-client-ui/app/launch.hpp"

#include <algorithm>
#include <utility>

#include "oslayer/dirs.hpp"
#include "oslayer/env.hpp"
#include "oslayer/file.hpp"
#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"
#include "vesk-client/records/registry_file.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-core/codec/utf8.hpp"
#include "welmo-theme/presets.hpp"

namespace vesk_client_ui::app {

namespace {

std::string display_text(const std::filesystem::path& path) { return vesk_core::codec::utf8::to_lossy(path.native()); }

// A failed open or read gives nullopt, while an empty file gives an empty string, so the caller
// can tell the two apart.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
  if (!file) return std::nullopt;
  auto bytes = file->read_to_end();
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

std::vector<std::string> collect_targets(std::vector<std::string> targets) {
  const auto value = oslayer::env::unicode_variable(kTargetsFileVariable);
  if (!value || oslayer::text::trim_unicode_space(*value).empty()) return targets;
  // The value itself, untrimmed, names the file.
  const std::filesystem::path path(*value);
  if (const auto text = read_whole_file(path); text && oslayer::utf8::is_valid(*text)) {
    std::string_view rest = *text;
    // The loop runs once more after the last line feed, so a final line without one still counts.
    // For "a\r\nb" the first pass cuts "a\r" down to "a" and leaves "b"; the second finds no line
    // feed, takes "b" and ends.
    for (bool more = true; more;) {
      const std::size_t lf = rest.find('\n');
      more = lf != std::string_view::npos;
      std::string_view line = rest.substr(0, lf);
      if (more) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        rest.remove_prefix(lf + 1);
      }
      line = oslayer::text::trim_unicode_space(line);
      // The search covers the command-line targets as well as the lines already added, so a
      // repeated path keeps its first position.
      if (line.empty() || std::find(targets.begin(), targets.end(), line) != targets.end()) continue;
      targets.emplace_back(line);
    }
  }
  // The hand-over is spent whether or not it could be read.
  (void)oslayer::file::remove_file(path);
  return targets;
}

std::vector<std::string> absolute_targets(std::vector<std::string> targets, const std::filesystem::path& base) {
  for (std::string& target : targets) {
    // Empty targets, anything with a scheme separator and absolute paths pass through unchanged;
    // joining a URL to the base would destroy it.
    if (target.empty() || target.find("://") != std::string::npos ||
        vesk_client::workspace::is_absolute_path_text(target))
      continue;
    // With base "/home/u", "../x" becomes "/home/x", and "dir/" becomes "/home/u/dir/" and then
    // loses its separator below. The root itself is left alone.
    std::filesystem::path made = (base / target).lexically_normal();
    // "dir/" and "." name the folder itself, without a trailing separator.
    if (!made.has_filename() && made != made.root_path()) made = made.parent_path();
    target = made.string();
  }
  return targets;
}

std::vector<std::string> launch_targets(std::vector<std::string> targets) {
  targets = collect_targets(std::move(targets));
  // Without a current directory the targets stay relative as given.
  if (auto here = oslayer::dirs::current_dir()) targets = absolute_targets(std::move(targets), *here);
  return targets;
}

std::optional<std::string> resolve_initial_workspace(const std::optional<std::string>& first_target) {
  if (first_target) {
    if (auto root = vesk_client::workspace::find_workspace_root(*first_target)) return display_text(*root);
  }
  // Reached without a first target, and also when the first target lies in no workspace.
  if (auto cwd = oslayer::dirs::current_dir()) {
    if (auto root = vesk_client::workspace::find_workspace_root(cwd->native())) return display_text(*root);
  }
  const std::vector<std::filesystem::path> mounted = vesk_client::records::load_mounted_registry();
  if (mounted.empty()) return std::nullopt;
  return display_text(mounted.front());
}

LaunchOptions make_launch_options(std::vector<std::string> targets, std::optional<std::string> dialog,
                                  std::optional<std::string> workspace_root) {
  LaunchOptions launch;
  // The copy of the first target must be taken before the vector is moved from.
  if (!targets.empty()) launch.first_target = targets.front();
  launch.targets = std::move(targets);
  launch.dialog = std::move(dialog);
  launch.workspace_root = std::move(workspace_root);
  return launch;
}

WindowMode window_mode(const std::optional<std::string>& dialog) {
  if (!dialog) return {std::string(kFullClientTitle), 1360, 860, 980, 640, kMemoryFile};
  std::string kind = *dialog;
  // Only ASCII letters change, so "merge" gives the title "Vesk — MERGE" and the bytes of
  // multi-byte UTF-8 characters stay intact.
  for (char& c : kind)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return {"Vesk \u2014 " + kind, 760, 600, 560, 440, kDialogMemoryFile};
}

std::filesystem::path ui_memory_dir() { return oslayer::env::local_app_data() / "Vesk"; }

welmo::run_options::WindowOptions client_window_options(const WindowMode& mode,
                                                        const vesk_welmo_common::studio::VeskUiPrefs& prefs,
                                                        const std::filesystem::path& memory_file,
                                                        std::optional<welmo::run_options::WindowIcon> icon) {
  const welmo_theme::presets::ThemePreset palette =
      welmo_theme::presets::resolve_theme_preset(prefs.theme_id, prefs.accent_id);
  // Environment settings form the base; the calls and assignments after it override them.
  welmo::run_options::WindowOptions options = welmo::run_options::WindowOptions::from_env()
                                                  .with_title(mode.title)
                                                  .with_size(mode.width, mode.height)
                                                  .with_min_size(mode.min_width, mode.min_height)
                                                  .with_backdrop(vesk_welmo_common::studio::backdrop_material(
                                                      prefs.backdrop_kind()))
                                                  .with_theme(palette.variant())
                                                  .with_memory_path(memory_file)
                                                  .with_placement_key(std::string(kWindowStateKey));
  options.dark_mode = !palette.is_light;
  options.custom_titlebar = true;
  options.custom_caption_buttons = true;
  options.defer_gpu_init = true;
  options.icon = std::move(icon);
  return options;
}

std::filesystem::path default_workspaces_dir() {
  // The profile directory wins, then the documents directory, then the working directory.
  std::filesystem::path base = oslayer::env::profile_dir().value_or(
      oslayer::env::documents_dir().value_or(std::filesystem::path(".")));
  return base / "VeskWorkspaces";
}

}  // namespace vesk_client_ui::app
