#include "welmo-widgets/data_table_defaults.hpp"

#include <algorithm>

namespace welmo_widgets::data_table_defaults {
namespace {

Spring at_rest(float value, float omega, float zeta) { return Spring{value, value, 0.0f, omega, zeta, 1}; }

std::vector<Spring> filled(std::size_t first, std::size_t end, const Spring& s) {
  return std::vector<Spring>(end > first ? end - first : 0, s);
}

Spring hover_default() { return at_rest(0.0f, kEmphasisOmega, 1.0f); }
Spring motion_default() { return at_rest(0.0f, kMotionOmega, 1.0f); }
Spring pulse_default() { return at_rest(1.0f, kPulseOmega, kPulseZeta); }

}  // namespace

std::vector<Spring> resting_springs(std::size_t first, std::size_t end, float omega, float zeta) {
  return filled(first, end, at_rest(0.0f, omega, zeta));
}

std::vector<Spring> pulse_springs(std::size_t first, std::size_t end) { return filled(first, end, pulse_default()); }

HeaderSprings HeaderSprings::make(std::size_t columns) {
  return HeaderSprings{
      resting_springs(0, columns, kEmphasisOmega, 1.0f), resting_springs(0, columns, kEmphasisOmega, 1.0f),
      resting_springs(0, columns, kMotionOmega, 1.0f),   resting_springs(0, columns, kMotionOmega, 1.0f),
      pulse_springs(0, columns),
  };
}

void HeaderSprings::resize(std::size_t columns) {
  hover.resize(columns, hover_default());
  press.resize(columns, hover_default());
  drag_offset.resize(columns, motion_default());
  sort_angle.resize(columns, motion_default());
  pulse.resize(columns, pulse_default());
}

void escape_markdown_cell(std::string_view text, std::string_view empty_text, std::string& out) {
  if (text.empty()) text = empty_text;
  for (const char c : text) {
    switch (c) {
      case '\t':
      case '\n':
      case '\r': out += ' '; break;
      case '|': out += "\\|"; break;
      default: out += c; break;
    }
  }
}

std::size_t markdown_header_width(std::string_view label, std::string_view empty_text, std::string& scratch) {
  scratch.clear();
  escape_markdown_cell(label, empty_text, scratch);
  // Continuation bytes do not start a character.
  const auto chars = static_cast<std::size_t>(
      std::count_if(scratch.begin(), scratch.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  return std::max(chars, kMinMarkdownWidth);
}

}  // namespace welmo_widgets::data_table_defaults
