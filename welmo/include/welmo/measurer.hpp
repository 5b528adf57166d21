#pragma once
// How a frame's widgets reach objects the runner owns: the shared text
// measurer lends the runner's one text system to widget code, and
// map_cursor_icon turns the cursor kind widgets ask for into the platform's
// cursor byte.
//
// The text system sits behind a hold counter, not a lock: everything runs on
// the UI thread, and the counter only catches a second use while one is in
// progress (the frame's end holds the text system while the paint pass calls
// back into widget code). The measurer never waits and never fails: while
// the text system is held it answers a cheap estimate and counts a miss.

#include <cstdint>
#include <string_view>
#include <vector>

#include "welmo-layout/text_sizer.hpp"
#include "welmo-platform/records.hpp"
#include "welmo-text/text_system.hpp"

namespace welmo::measurer {

// 0 free, a positive count of shared holds, or kExclusive.
class TextGuard {
 public:
  static constexpr std::uint32_t kExclusive = 0xFFFFFFFFu;

  [[nodiscard]] bool held() const noexcept { return count_ != 0; }
  [[nodiscard]] bool held_exclusively() const noexcept { return count_ == kExclusive; }
  [[nodiscard]] std::uint32_t count() const noexcept { return count_; }

  // False, changing nothing, when the hold cannot be taken.
  [[nodiscard]] bool try_exclusive() noexcept;
  [[nodiscard]] bool try_shared() noexcept;
  void release_exclusive() noexcept;
  void release_shared() noexcept;

  // Scoped exclusive hold for the runner's own uses (a frame's end, a
  // resize, the memory trim); taking it against another hold is a
  // programming error and stops the process.
  class Exclusive {
   public:
    explicit Exclusive(TextGuard& guard);
    ~Exclusive();
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;

   private:
    TextGuard& guard_;
  };

 private:
  std::uint32_t count_ = 0;
};

class SharedTextMeasurer final : public welmo_layout::text_sizer::TextEngine {
 public:
  SharedTextMeasurer(welmo_text::text_system::TextSystem& text, TextGuard& guard, std::uint64_t& misses) noexcept
      : text_(text), guard_(guard), misses_(misses) {}

  // While held: width 0, height = size, ascent 0.8 x size, the rest 0.
  welmo_layout::text_sizer::TextMetrics measure(std::string_view text, welmo_layout::text_sizer::FontId font, float size, bool wrap,
                                    float max_width) override;
  // While held: nothing is appended.
  void layout_aligned(std::string_view text, const welmo_layout::text_sizer::TextRun& run, std::uint8_t align,
                      std::vector<welmo_math::draw_cmd::DrawCmd>& out) override;
  // Copies a plane into its buffer only when the buffer's length differs or
  // the plane changed since its last upload; both planes absent while the
  // text system is held exclusively.
  welmo_layout::text_sizer::AtlasSnapshot mirror_atlas(std::vector<std::uint8_t>& mask,
                                           std::vector<std::uint8_t>& colour) override;

 private:
  void count_miss() noexcept;

  welmo_text::text_system::TextSystem& text_;
  TextGuard& guard_;
  std::uint64_t& misses_;
};

// The cursor byte for a widget's cursor kind; 0 and unknown kinds are the arrow.
[[nodiscard]] welmo_platform::CursorIcon map_cursor_icon(std::uint8_t kind) noexcept;

}  // namespace welmo::measurer
