#pragma once
// Which face a text is drawn with. Widgets choose a weight index (0 regular,
// 1 medium, 2 bold; other small numbers read as regular) and whether a text
// is monospaced; the face follows from both, so that a medium label is never
// drawn in the monospaced face. Measuring and drawing a node's label both
// go through face_for, so its measured width is the width it draws.

#include <cstdint>

#include "welmo-layout/text_sizer.hpp"

namespace welmo_layout::text_faces {

using text_sizer::FontId;

// The text system's system faces (font ids 0 to 3); 4 and above are the
// fonts added to it.
inline constexpr FontId kRegularFace = 0;
inline constexpr FontId kMonospaceFace = 1;
inline constexpr FontId kSemiboldFace = 2;
inline constexpr FontId kItalicFace = 3;
inline constexpr FontId kFirstAddedFace = 4;

// The weight index of an added font (4 and above) names that font itself.
[[nodiscard]] constexpr FontId face_for(std::uint16_t weight, bool monospace) noexcept {
  if (weight >= kFirstAddedFace) return weight;
  if (monospace) return kMonospaceFace;
  return weight == 1 || weight == 2 ? kSemiboldFace : kRegularFace;
}

}  // namespace welmo_layout::text_faces
