#pragma once
// Text transformations of the code editor's commands: the fifteen case
// styles of change case and the word splitting they share; the completion
// candidates and the popup that lists them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace welmo_widgets::text_ops {

// Codes of convert_case; any other code converts as Upper.
enum class CaseStyle : std::uint8_t {
  Upper = 0,
  Lower = 1,
  Swap = 2,
  Title = 3,
  Sentence = 4,
  Snake = 5,
  UpperSnake = 6,
  Kebab = 7,
  UpperKebab = 8,
  Pascal = 9,
  Camel = 10,
  Dot = 11,
  Path = 12,
  Train = 13,
  Alternating = 14,
};

// The words of an identifier or phrase: non-alphanumeric chars separate
// and are dropped; humps (fooBar) and acronym ends (HTTPServer) split.
[[nodiscard]] std::vector<std::string> split_words(std::string_view text);

// The text in the given style, with the full Unicode case mappings.
[[nodiscard]] std::string convert_case(std::string_view text, std::uint8_t code);

// The full upper- and lower-case forms of a text.
[[nodiscard]] std::string to_upper(std::string_view text);
[[nodiscard]] std::string to_lower(std::string_view text);

}  // namespace welmo_widgets::text_ops

namespace welmo_widgets::text_ops {

// One completion candidate: `source` 0 snippet, 1 keyword, 2 document word;
// `rank` 0 is the best match; `kind` is "Snippet", "Key" or "Word".
struct CompletionItem {
  std::uint64_t sort_len = 0;
  std::uint8_t rank = 0;
  std::uint8_t source = 0;
  std::string text;
  std::string detail;
  std::string insert;
  std::string_view kind;
};

}  // namespace welmo_widgets::text_ops

namespace welmo_widgets::text_ops {

// Candidates the code editor shows at most.
inline constexpr std::size_t kMaxCompletions = 12;
// Lines scanned for document words on each side of the cursor's line.
inline constexpr std::uint64_t kCompletionLineWindow = 250;
// Past this many collected items the document scan stops.
inline constexpr std::size_t kCompletionCollectLimit = 249;

// 0 when the candidate starts with the prefix, 1 when it does ASCII-folded
// (or the prefix is empty), 2 when it holds it folded; none for no match and
// for the prefix itself.
[[nodiscard]] std::optional<std::uint8_t> match_rank(std::string_view candidate, std::string_view prefix);
// The identifier (ASCII letters, digits, `_`) that ends at `column` of `line`.
[[nodiscard]] std::string_view identifier_prefix(std::string_view line, std::uint64_t column);

struct Completions {
  std::uint64_t prefix_len = 0;
  std::vector<CompletionItem> items;
};

// Snippets, keywords and nearby document words that match the identifier
// before the cursor, best first. Without `force` a prefix under 2 chars
// offers nothing. `language` is the editor's language index (0..6).
[[nodiscard]] Completions completion_candidates(std::string_view text, std::uint64_t cursor, std::uint8_t language,
                                                std::size_t max_items, bool force);

}  // namespace welmo_widgets::text_ops

namespace welmo_widgets::text_ops {

inline constexpr float kCompletionPopupWidth = 290.0f;
inline constexpr float kCompletionPopupMaxHeight = 220.0f;
inline constexpr float kCompletionListMaxHeight = 208.0f;

// The candidates in a floating list with its top-left corner near (x, y),
// kept inside the window, the `selected` one tinted with the accent; returns
// the index of the candidate clicked (or pressed, or activated by key) this
// frame. No candidates: nothing is drawn.
[[nodiscard]] std::optional<std::size_t> completion_popup(welmo_core::context::Context& ctx,
                                                          const welmo_theme::tokens::ThemeTokens& theme,
                                                          std::string_view id, float x, float y,
                                                          std::span<const CompletionItem> items,
                                                          std::optional<std::size_t> selected,
                                                          welmo_layout::text_sizer::TextSizer& measurer);

}  // namespace welmo_widgets::text_ops

namespace welmo_widgets::text_ops {

// Minimaps this high or lower take no pointer input.
inline constexpr float kMinimapMinPointerHeight = 20.0f;

// What the pointer did on the code editor's minimap this frame.
struct MinimapPointer {
  bool dragging = false;
  // Pointer y minus the minimap's top, within 0..height; the height when
  // not dragging.
  float pointer_offset = 0.0f;
  bool wheel_used = false;
  // The vertical wheel delta in pixels, or 20 when the pointer is elsewhere.
  float wheel_amount = 0.0f;
  bool hot = false;  // hovered or dragging
  float pointer_y = 0.0f;
  bool hovered = false;  // over the minimap, no other widget holding the pointer
};

// The minimap's pointer step. `rect` (x, y, w, h) is in the pointer's
// logical coordinates; `dragging` is the editor's flag, kept between frames
// and updated here: a release ends the drag wherever the pointer is. A wheel
// movement over the minimap is taken from the Context.
[[nodiscard]] MinimapPointer minimap_pointer(welmo_core::context::Context& ctx, welmo_core::id::WidgetId id,
                                             std::uint32_t node, const welmo_core::context::Box& rect,
                                             bool pointer_over, bool& dragging, bool disabled);

struct SideCardPlace {
  std::uint32_t node = welmo_core::context::kNone;
  float x = 0.0f;
  float y = 0.0f;
};

// Opens a floating card beside `anchor` (on its right or left), vertically
// centred on `centre_y` and kept inside `bounds` (logical x, y, w, h). It
// does not block input to what lies under it. The caller adds the content
// and closes the container.
[[nodiscard]] SideCardPlace side_card(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                                      std::string_view id, const welmo_core::context::Box& anchor,
                                      const welmo_core::context::Box& bounds, float width, float height,
                                      float centre_y, bool on_right);

}  // namespace welmo_widgets::text_ops
