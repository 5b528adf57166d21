#pragma once
// The persisted UI memory: a sorted two-level map of strings (section, key,
// value) kept in the window-state INI files. Reading is bounded in bytes and
// in entries so a damaged or hostile file cannot exhaust memory; saving goes
// through a flushed temporary file and a rename, so a failed or torn save
// leaves the previous file as it was.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "oslayer/io_error.hpp"

namespace welmo_core::ui_memory {

inline constexpr std::uint64_t kMaxIniBytes = 4194304;
inline constexpr std::uint64_t kMaxIniEntries = 65536;

struct MemoryStore {
  // Both levels ordered by byte-wise comparison; "" is the root section.
  std::map<std::string, std::map<std::string, std::string>> sections;
  std::uint64_t revision = 0;
  bool dirty = false;

  [[nodiscard]] std::optional<std::string> get(std::string_view section, std::string_view key) const;
  // An empty key, or the value already stored, changes nothing.
  void set(std::string_view section, std::string_view key, std::string_view value);

  [[nodiscard]] std::optional<bool> get_bool(std::string_view section, std::string_view key) const;
  void set_bool(std::string_view section, std::string_view key, bool value);

  [[nodiscard]] std::optional<std::array<float, 4>> get_rect(std::string_view section,
                                                             std::string_view key) const;
  // Non-finite components make the call do nothing.
  void set_rect(std::string_view section, std::string_view key, std::array<float, 4> rect);

  // The INI text (root entries, then each non-empty section).
  [[nodiscard]] std::string serialize() const;
  oslayer::IoResult<void> save(const std::filesystem::path& path) const;
};

[[nodiscard]] oslayer::IoResult<MemoryStore> parse_store_ini(std::string_view text);
[[nodiscard]] oslayer::IoResult<MemoryStore> read_store_ini(const std::filesystem::path& path);

namespace detail {
// The temporary file a save writes: ".{name}.tmp.{pid}.{n}" beside the target.
[[nodiscard]] std::filesystem::path temp_path_for(const std::filesystem::path& target,
                                                  std::uint32_t pid, std::uint64_t n);
// The process-wide counter's next value (what the next save attempt uses).
[[nodiscard]] std::uint64_t peek_save_counter();
}  // namespace detail

}  // namespace welmo_core::ui_memory
