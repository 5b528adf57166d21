#include <cmath>

#include <fmt/format.h>

#include "welmo-table/table.hpp"

namespace welmo_table::table {

void detail::spill_cell_text(CellText& out, FrameArena& arena, std::string_view text) {
  const welmo_arena::frame_arena::TextSpan span = arena.alloc_text(text);
  if (span.empty()) return;
  out.set_arena(arena.resolve(span));
}

CellValue CellValue::text(CellText label) noexcept { return of_kind(CellKind::Text, label); }

CellValue CellValue::of_kind(CellKind kind, CellText label) noexcept {
  CellValue v;
  v.kind = static_cast<std::uint8_t>(kind);
  v.label = label;
  return v;
}

CellText inline_cell_text(std::string_view text) noexcept {
  CellText out;
  if (text.size() > welmo_arena::frame_arena::InlineLabel::kCapacity) {
    std::size_t cut = welmo_arena::frame_arena::InlineLabel::kCapacity;
    // Back to the start of the character the cut falls into.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut);
  }
  out.set_inline(text);
  return out;
}

void append_two_decimals(double value, std::string& out) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  // fmt prints the exact binary value rounded half to even, "-0.00" for a
  // negative zero and "inf"/"-inf" for the infinities.
  fmt::format_to(std::back_inserter(out), "{:.2f}", value);
}

std::string_view CellValue::composed_text(std::string& scratch) const {
  switch (kind) {
    case static_cast<std::uint8_t>(CellKind::Sparkline):
      scratch.clear();
      if (const auto series = extras().series; !series.empty())
        append_two_decimals(static_cast<double>(series.back()), scratch);
      return scratch;
    case static_cast<std::uint8_t>(CellKind::Check): {
      const std::string_view state = param0 != 0 ? "true" : "false";
      if (label.view().empty()) return state;
      scratch.clear();
      fmt::format_to(std::back_inserter(scratch), "{} ({})", label.view(), state);
      return scratch;
    }
    case static_cast<std::uint8_t>(CellKind::Tags): {
      scratch.clear();
      const std::span<const CellTag> tags = extras().tags;
      for (std::size_t i = 0; i < tags.size(); ++i) {
        if (i > 0) scratch += ", ";
        scratch += tags[i].text.view();
      }
      return scratch;
    }
    case static_cast<std::uint8_t>(CellKind::ValueDelta):
      scratch.clear();
      fmt::format_to(std::back_inserter(scratch), "{} ({})", label.view(), extras().second.view());
      return scratch;
    case static_cast<std::uint8_t>(CellKind::Rating):
      scratch.clear();
      fmt::format_to(std::back_inserter(scratch), "{}/{}", static_cast<unsigned>(param0), static_cast<unsigned>(param1));
      return scratch;
    default:
      // Every other kind, and a kind beyond the known ones, reads as its label
      // (plain_text reads those itself).
      return label.view();
  }
}

}  // namespace welmo_table::table
