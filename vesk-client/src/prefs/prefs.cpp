/*
 * Loads and saves the client preferences, applies their bandwidth limits to the running process
 * and supplies ignore text and lock rules for presets. Loading reports no error and falls back to
 * defaults, while saving does report one. A successful save also pushes the new limits into the
 * upload and download limiters, so they take effect without a restart. Preset names are matched in
 * one place, which keeps ignore text and lock rules in step.
 */
#include "vesk-client/prefs/prefs.hpp"

#include <array>
#include <filesystem>

#include <fmt/format.h>

#include "vesk-client/locked_json.hpp"
#include "vesk-client/token_protection.hpp"
#include "vesk-core/fs_atomic.hpp"
#include "oslayer/utf8.hpp"

namespace vesk_client::prefs {

namespace {

std::filesystem::path prefs_path() { return token_protection::client_config_dir() / kPrefsFileName; }

enum class Preset { Code, Art, Engine };

// The match is exact and case-sensitive; any other name, the empty one included, gets Code.
Preset preset_for(std::string_view key) {
  if (key == "ostrel" || key == "unreal" || key == "game-studio-kzr") return Preset::Engine;
  if (key == "art-dcc") return Preset::Art;
  return Preset::Code;
}

// The escaped bytes are a UTF-8 dash. The space after them matters, because a hex escape would
// swallow a directly following C as one more digit.
constexpr std::string_view kCodeIgnore =
    "# Vesk 2.0 \xE2\x80\x94 Code & General Preset\n"
    "target/\n"
    "build/\n"
    "dist/\n"
    "node_modules/\n"
    "*.log\n"
    "*.tmp\n"
    ".DS_Store\n"
    "Thumbs.db\n";

constexpr std::string_view kArtIgnore =
    "# Vesk 2.0 \xE2\x80\x94 Art / DCC Studio Preset\n"
    "*.blend1\n"
    "*.blend2\n"
    "*.autosave\n"
    "*~\n"
    "Thumbs.db\n"
    ".DS_Store\n"
    "Cache/\n"
    "Renders/Temp/\n"
    "*.tmp\n";

constexpr std::string_view kEngineIgnore =
    "# Vesk 2.0 \xE2\x80\x94 Ostrel Game Engine / Unreal Preset\n"
    "Binaries/\n"
    "DerivedDataCache/\n"
    "Intermediate/\n"
    "Saved/\n"
    "Build/\n"
    ".vs/\n"
    ".vscode/\n"
    ".idea/\n"
    "*.sln\n"
    "*.suo\n"
    "*.opensdf\n"
    "*.sdf\n"
    "*.VC.db\n"
    "*.pdb\n"
    "*.ilk\n"
    "*.obj\n"
    "*.log\n"
    "*.tmp\n";

// The count must follow the list: too small a number fails to compile, too large a one adds
// value-initialised rules.
constexpr std::array<LockPolicyRule, 8> kEngineRules{{
    {"*.uasset", "required"},
    {"*.omap", "required"},
    {"*.umap", "required"},
    {"*.fbx", "required"},
    {"*.psd", "required"},
    {"*.wav", "required"},
    {"*.png", "auto"},
    {"*.tga", "auto"},
}};

constexpr std::array<LockPolicyRule, 6> kArtRules{{
    {"*.blend", "required"},
    {"*.fbx", "required"},
    {"*.psd", "required"},
    {"*.spp", "required"},
    {"*.zpr", "required"},
    {"*.wav", "required"},
}};

constexpr std::array<LockPolicyRule, 2> kCodeRules{{
    {"*.bin", "auto"},
    {"*.db", "required"},
}};

}  // namespace

records::ClientPreferences load_client_preferences() {
  auto bytes = locked_json::read_existing_file(prefs_path());
  if (!bytes || !*bytes) return records::default_preferences();
  const std::string_view text(reinterpret_cast<const char*>((*bytes)->data()), (*bytes)->size());
  if (!oslayer::utf8::is_valid(text)) return records::default_preferences();
  auto parsed = records::ClientPreferences::deserialize_toml(text);
  if (!parsed) return records::default_preferences();
  return *std::move(parsed);
}

vesk_core::CoreResult<std::filesystem::path> save_client_preferences(const records::ClientPreferences& prefs) {
  // Serialising first means that a record that cannot be turned into TOML leaves the old file
  // untouched.
  auto text = prefs.to_toml_string();
  if (!text) {
    return vesk_core::fail(vesk_core::error::CoreError::invalid_argument(
        fmt::format("Serialize client-prefs.toml: {}", text.error().message())));
  }
  std::filesystem::path path = prefs_path();
  if (auto written = vesk_core::fs_atomic::write_file_atomic(path, *text, false); !written) {
    return std::unexpected(std::move(written).error());
  }
  // The limits change only after the write has succeeded, so a failed save leaves the running ones
  // alone.
  apply_bandwidth_caps(prefs.upload_limit_mbps, prefs.download_limit_mbps);
  return path;
}

void apply_bandwidth_caps(std::uint32_t upload_limit_mbps, std::uint32_t download_limit_mbps) {
  // One limiter at a time: each reset holds only its own limiter's lock.
  sync::upload_rate_limiter().reset(sync::rate_for_limit(upload_limit_mbps));
  // If this is the first use, bandwidth_caps() builds the limiter from the saved file, and the
  // reset then replaces that rate with the argument.
  bandwidth_caps().reset(sync::rate_for_limit(download_limit_mbps));
}

sync::RateLimiter& bandwidth_caps() {
  // Leaked on purpose, like the upload limiter.
  static sync::RateLimiter* const limiter =
      new sync::RateLimiter(sync::rate_for_limit(load_client_preferences().download_limit_mbps));
  return *limiter;
}

// The returned view points at a constant with static lifetime, so it stays valid for callers that
// keep it.
std::string_view ignore_template_for_preset(std::string_view preset) {
  switch (preset_for(preset)) {
    case Preset::Engine: return kEngineIgnore;
    case Preset::Art: return kArtIgnore;
    case Preset::Code: break;
  }
  return kCodeIgnore;
}

std::vector<LockPolicyRule> lock_policy_rules_for_preset(std::string_view preset) {
  switch (preset_for(preset)) {
    case Preset::Engine: return {kEngineRules.begin(), kEngineRules.end()};
    case Preset::Art: return {kArtRules.begin(), kArtRules.end()};
    case Preset::Code: break;
  }
  return {kCodeRules.begin(), kCodeRules.end()};
}

}  // namespace vesk_client::prefs
