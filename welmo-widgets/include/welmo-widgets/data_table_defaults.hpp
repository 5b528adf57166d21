#pragma once
// Starting values the data table gives its per-column header springs, and
// the header widths its Markdown export starts from. The table reads only a
// column's `label` and the options' `empty_text`, so these take its column
// and option records as template parameters.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "welmo-core/spring.hpp"

namespace welmo_widgets::data_table_defaults {

using welmo_core::spring::Spring;

// Stiffness and damping of each header spring list.
inline constexpr float kEmphasisOmega = 56.0f;  // hover and press
inline constexpr float kMotionOmega = 42.0f;    // drag shift and sort arrow
inline constexpr float kPulseOmega = 28.0f;
inline constexpr float kPulseZeta = 0.55f;
inline constexpr std::size_t kMinMarkdownWidth = 3;  // "---" at least

// One spring per index of [first, end), at rest at 0; empty when end <= first.
[[nodiscard]] std::vector<Spring> resting_springs(std::size_t first, std::size_t end, float omega, float zeta);
// One click-pulse spring per index of [first, end), at rest at 1.
[[nodiscard]] std::vector<Spring> pulse_springs(std::size_t first, std::size_t end);

// The five per-column header spring lists, index = position in the table's
// column list.
struct HeaderSprings {
  std::vector<Spring> hover;        // emphasis of the header the frame marks active
  std::vector<Spring> press;        // emphasis while the header is pressed
  std::vector<Spring> drag_offset;  // shift in px while another column is dragged across
  std::vector<Spring> sort_angle;   // sort arrow rotation in radians
  std::vector<Spring> pulse;        // click pulse, rests at 1

  [[nodiscard]] static HeaderSprings make(std::size_t columns);
  // Brings every list to `columns` entries; kept entries keep their motion,
  // new ones start at rest with the defaults above.
  void resize(std::size_t columns);
};

// Appends text as one Markdown cell: tab, LF and CR become a space and "|"
// becomes "\|". An empty text is replaced by empty_text, escaped the same
// way; nothing is appended when that is empty too.
void escape_markdown_cell(std::string_view text, std::string_view empty_text, std::string& out);

template <class Options>
void escape_markdown_cell(std::string_view text, const Options& options, std::string& out) {
  escape_markdown_cell(text, std::string_view(options.empty_text), out);
}

// Width in characters (Unicode scalar values) of one escaped header, at least 3.
[[nodiscard]] std::size_t markdown_header_width(std::string_view label, std::string_view empty_text,
                                                std::string& scratch);

// One starting width per exported column, in export order. An index that
// names no column counts as an empty header.
template <class Column, class Options>
[[nodiscard]] std::vector<std::size_t> markdown_header_widths(std::span<const std::size_t> exported,
                                                              std::span<const Column> columns,
                                                              const Options& options, std::string& scratch) {
  std::vector<std::size_t> widths;
  widths.reserve(exported.size());
  for (const std::size_t c : exported) {
    const std::string_view label = c < columns.size() ? std::string_view(columns[c].label) : std::string_view();
    widths.push_back(markdown_header_width(label, std::string_view(options.empty_text), scratch));
  }
  return widths;
}

}  // namespace welmo_widgets::data_table_defaults
