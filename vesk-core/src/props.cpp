#include "vesk-core/props.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "oslayer/text.hpp"
#include "vesk-core/codec/utf8.hpp"
#include "vesk-core/glob.hpp"

namespace vesk_core::props {

namespace {

constexpr std::array<std::string_view, 6> kReservedNames = {
    kIgnoreProperty,  kRetentionProperty,   kExternalsProperty,
    kAutoPropsProperty, kLockPolicyProperty, kVfsHydrationProperty,
};

// The lines that carry content: trimmed, neither empty nor comments.
std::vector<std::string_view> content_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t nl = text.find('\n');
    // A carriage return before the line feed is white space, so trimming
    // drops it with the rest.
    const std::string_view line = oslayer::text::trim_unicode_space(text.substr(0, nl));
    if (!line.empty() && line.front() != '#') lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

const std::vector<std::uint8_t>* find_value(const PropertyMap& properties, std::string_view name) {
  const auto it = properties.find(std::string(name));
  return it == properties.end() ? nullptr : &it->second;
}

}  // namespace

bool is_reserved_property(std::string_view name) {
  return std::find(kReservedNames.begin(), kReservedNames.end(), name) != kReservedNames.end();
}

bool matches_property_glob(std::string_view pattern, std::string_view file_name, std::string_view path) {
  const auto glob = glob::Glob::compile(pattern, glob::kPropertyGlobOptions);
  if (!glob) return false;
  if (glob->matches(file_name)) return true;
  const std::size_t start = path.find_first_not_of('/');
  return glob->matches(start == std::string_view::npos ? std::string_view{} : path.substr(start));
}

bool is_ignored_by_property(const PropertyMap& properties, std::string_view file_name,
                            std::string_view path) {
  const auto* value = find_value(properties, kIgnoreProperty);
  if (value == nullptr) return false;
  const std::string text = codec::utf8::to_lossy(*value);
  for (const std::string_view line : content_lines(text)) {
    if (matches_property_glob(line, file_name, path)) return true;
  }
  return false;
}

AutoProps apply_auto_props(const PropertyMap& properties, std::string_view file_name,
                           std::string_view path) {
  AutoProps out;
  const auto* value = find_value(properties, kAutoPropsProperty);
  if (value == nullptr) return out;
  const std::string text = codec::utf8::to_lossy(*value);
  for (const std::string_view line : content_lines(text)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (!matches_property_glob(oslayer::text::trim_unicode_space(line.substr(0, eq)), file_name, path)) continue;
    std::string_view assignments = line.substr(eq + 1);
    while (true) {
      const std::size_t semi = assignments.find(';');
      const std::string_view piece = oslayer::text::trim_unicode_space(assignments.substr(0, semi));
      const std::size_t piece_eq = piece.find('=');
      if (piece_eq != std::string_view::npos) {
        out.insert_or_assign(std::string(oslayer::text::trim_unicode_space(piece.substr(0, piece_eq))),
                             std::string(oslayer::text::trim_unicode_space(piece.substr(piece_eq + 1))));
      }
      if (semi == std::string_view::npos) break;
      assignments.remove_prefix(semi + 1);
    }
  }
  return out;
}

}  // namespace vesk_core::props
