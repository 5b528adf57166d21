#pragma once
// The plain-C families for other file managers' plug-ins: the emblem of a
// path (Nautilus), the badge id and localised label of a state (Finder), and
// on-demand file-system actions for both. They ask the agent through the
// same process-wide workspace test, overlay cache and pipe client as the
// Explorer objects and keep no state of their own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_shell_ext::file_manager {

enum class Family : std::uint8_t { Nautilus, Finder };

inline constexpr std::size_t kMaxPaths = 10'000;

// One Finder badge; its English label is the shared badge-label table's.
struct BadgeRecord {
  std::string_view badge_id;
  std::int32_t state = 0;
};

// States 1 to 9, in state order.
inline constexpr std::array<std::string_view, 9> kEmblemNames{
    "emblem-vesk-synced",      "emblem-vesk-cloud",      "emblem-vesk-modified",
    "emblem-vesk-locked-me",   "emblem-vesk-locked-other", "emblem-vesk-needs-lock",
    "emblem-vesk-added",       "emblem-vesk-conflicted", "emblem-vesk-ignored"};
inline constexpr std::array<BadgeRecord, 9> kFinderBadges{{{"vesk.synced", 1},
                                                           {"vesk.cloud", 2},
                                                           {"vesk.modified", 3},
                                                           {"vesk.locked.me", 4},
                                                           {"vesk.locked.other", 5},
                                                           {"vesk.needs_lock", 6},
                                                           {"vesk.added", 7},
                                                           {"vesk.conflicted", 8},
                                                           {"vesk.ignored", 9}}};

enum class Language : std::uint8_t { English, Spanish, Portuguese };

// The language part of a locale name (up to its first '_' or '-', ASCII
// case folded): "es" and "pt" choose their lists, anything else English.
[[nodiscard]] Language language_of(std::optional<std::string_view> locale);
// The label of states 1 to 9; empty otherwise.
[[nodiscard]] std::string_view badge_label_text(std::uint32_t state, Language language);

// The file-system control operation of an action id (exact, case-sensitive).
[[nodiscard]] std::optional<std::uint32_t> action_op(std::string_view action_id);

// The host's path array as owned texts, in order, or the failure text.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> paths_from_c_array(const char* const* paths,
                                                                                      std::size_t count);

// The entry points' bodies; none lets a failure through.
[[nodiscard]] char* mark_for_path(Family family, const char* path) noexcept;
[[nodiscard]] char* badge_label(std::uint32_t state, const char* locale) noexcept;
[[nodiscard]] bool execute_action(Family family, const char* action_id, const char* const* paths,
                                  std::size_t path_count, char* error_buf, std::size_t error_buf_len) noexcept;

}  // namespace vesk_shell_ext::file_manager
