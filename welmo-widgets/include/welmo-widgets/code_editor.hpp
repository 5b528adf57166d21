#pragma once
// The code editor's state and its edits at several cursors at once. The
// row layout, hit tests and vertical motion come from the text-input layout
// state the editor state extends.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-math/draw_cmd.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/basic/text_drawer.hpp"
#include "welmo-widgets/syntax.hpp"
#include "welmo-widgets/text_find.hpp"
#include "welmo-widgets/text_input.hpp"
#include "welmo-widgets/text_input_state.hpp"
#include "welmo-widgets/text_ops.hpp"

namespace welmo_widgets::code_editor {

inline constexpr std::size_t kClipboardHistoryLimit = 20;

// A message on a text range; severity 0 error, 1 warning, else information.
struct Diagnostic {
  std::string message;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  std::uint64_t end_column = 0;
  std::uint8_t severity = 0;
};

struct InlayHint {
  std::string label;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
};

struct LineAnnotation {
  std::string text;
  std::uint64_t line = 0;
};

// A cursor besides the buffer's own caret, with its selection when `anchor`
// is set.
struct ExtraCursor {
  std::uint64_t cursor = 0;
  std::optional<std::uint64_t> anchor;
  friend bool operator==(const ExtraCursor&, const ExtraCursor&) = default;
};

// Copied and cut texts, newest first, without repeats or empty texts.
struct ClipboardHistory {
  std::vector<std::string> entries;
  std::size_t limit = kClipboardHistoryLimit;

  void push(std::string_view text);
};

// The find-all pass of a count in progress. A copy of the state holds none
// and counts afresh.
struct PendingFind {
  std::unique_ptr<text_find::FindAllPass> pass;
  PendingFind() = default;
  PendingFind(const PendingFind&) noexcept {}
  PendingFind& operator=(const PendingFind&) noexcept {
    pass.reset();
    return *this;
  }
  PendingFind(PendingFind&&) noexcept = default;
  PendingFind& operator=(PendingFind&&) noexcept = default;
  ~PendingFind() = default;
};

// The longest a call of update_matches spends finding, and the work it
// hands the pass at a time between looks at the clock. The find bar goes on
// with a count once a frame (and starts a new one at most once more), so a
// frame never waits 16 ms on it.
inline constexpr std::uint64_t kFindSliceNanos = 7'000'000;
inline constexpr std::uint64_t kFindChunkWork = 1u << 14;
// Edited lines longer than this are not searched again in one go: their
// matches are counted anew, in slices.
inline constexpr std::uint64_t kFollowEditBytes = 1u << 20;

struct CodeEditorState : text_input::TextLayoutState {
  text_input_state::TextInputState find_input;
  text_input_state::TextInputState replace_input;
  std::optional<std::uint64_t> ruler_column;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> bracket_flash_pair;
  // The bracket at the caret and its partner, kept for the text revision,
  // caret and language it was found for (the scan may cross the document).
  std::optional<std::pair<std::uint64_t, std::uint64_t>> bracket_match;
  std::uint64_t bracket_match_revision = ~std::uint64_t{0};
  std::uint64_t bracket_match_cursor = ~std::uint64_t{0};
  std::uint8_t bracket_match_language = 0;
  std::vector<Diagnostic> diagnostics;
  std::vector<InlayHint> inlay_hints;
  std::vector<LineAnnotation> line_annotations;
  std::vector<ExtraCursor> extra_cursors;
  ClipboardHistory clipboard_history;
  std::vector<text_ops::CompletionItem> completions;
  std::vector<syntax::SyntaxSpan> syntax_spans;
  std::vector<std::uint8_t> code_mask;
  std::uint64_t code_mask_revision = ~std::uint64_t{0};
  std::uint64_t code_mask_identity = 0;
  std::uint8_t code_mask_language = 0;
  // The states of the colouring and mask passes at each line start, so an
  // edit rescans only from its line until the passes fall back in step.
  std::vector<syntax::LineState> syntax_line_states;
  std::vector<syntax::LineState> mask_line_states;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> matches;
  std::vector<welmo_math::draw_cmd::DrawCmd> draw_cmds;
  std::uint64_t inline_suggestion_at = 0;
  std::optional<std::string> inline_suggestion;
  text_find::MarkedLines bookmarks;
  std::uint64_t completion_selected = 0;
  std::uint64_t completion_prefix_len = 0;
  std::uint64_t current_match = 0;
  std::uint64_t box_anchor_line = 0;
  float box_anchor_x = 0.0f;
  std::uint64_t drag_anchor_line = 0;
  std::uint64_t spans_revision = ~std::uint64_t{0};
  std::uint64_t spans_identity = 0;
  std::uint64_t spans_colours = 0;  // the theme colours the spans carry
  std::uint8_t spans_language = 0;
  std::uint64_t matches_revision = ~std::uint64_t{0};
  std::uint64_t matches_identity = 0;
  std::uint64_t matches_query_hash = 0;
  std::uint8_t matches_options = 255;
  // The matches are still being counted: a long find runs a slice per call
  // of update_matches, so that no frame waits long on it.
  bool matches_counting = false;
  PendingFind pending_find;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> follow_scratch;
  std::uint64_t find_slice_nanos = kFindSliceNanos;
  float wheel_row_accum = 0.0f;
  float touch_px_accum = 0.0f;
  float row_velocity = 0.0f;
  float drag_velocity_y = 0.0f;
  float drag_velocity_x = 0.0f;
  float fling_velocity_x = 0.0f;
  float hover_time = 0.0f;
  bool show_line_numbers = true;
  bool read_only = false;
  bool find_open = false;
  bool replace_open = true;
  bool match_case = false;
  bool whole_word = false;
  bool use_regex = false;
  bool show_minimap = false;
  bool sticky_header = false;
  bool show_whitespace = false;
  bool indent_guides = true;
  bool overwrite = false;
  bool smart_home = true;
  bool auto_close_pairs = true;
  bool autocomplete = true;
  bool complete_while_typing = false;
  bool completion_open = false;
  bool dragging_text = false;
  bool dragging_box = false;
  bool dragging_lines = false;
  bool dragging_vscroll = false;
  bool dragging_hscroll = false;
  bool dragging_minimap = false;
  bool had_focus = false;
  bool touch_dragging = false;
  bool flinging = false;
  syntax::SyntaxLanguage language = syntax::SyntaxLanguage::Plain;

  // A state for `text`, the caret at its end.
  [[nodiscard]] static CodeEditorState with_text(std::string_view text);

  // A fresh state for a new document that keeps this one's view settings
  // (line numbers, wrap, read-only, language, tab width, minimap, sticky
  // header, whitespace marks, indent guides, ruler).
  [[nodiscard]] CodeEditorState with_new_text(std::string_view text) const;

  // Line commands; each is one undo step and returns whether it changed
  // the text. A read-only editor refuses them.
  bool join_lines();
  bool delete_line();
  bool move_lines(bool up);
  bool duplicate();
  // Selects every occurrence (at most kMaxOccurrenceCursors) of the
  // selection or the word at the cursor; returns the number of cursors.
  std::size_t select_all_occurrences();
  // Paste: with extra cursors, a text of as many lines as cursors gives one
  // line to each, in text order; any other text goes to every cursor.
  void insert_at_cursors(std::string_view text);
  void type_text(std::string_view text, bool overwrite);
  bool accept_completion(std::size_t index);
  void update_completions(bool explicit_request);
  void close_completions();
  // Brings code_mask (1 code, 0 comment or literal) up to the text and the
  // language, rescanning only from an edit's line when it can.
  void update_code_mask();
  // The same for syntax_spans, with the theme's colours.
  void update_syntax_spans(const welmo_theme::tokens::ThemeTokens& theme);
  [[nodiscard]] bool is_whole_word_match(std::string_view text, std::uint64_t start, std::uint64_t end) const;

  // Find: the option bits (match_case 1, whole_word 2, use_regex 4).
  [[nodiscard]] std::uint8_t find_option_bits() const noexcept;
  // Recomputes `matches` for the find field's text, unless the text, the
  // query and the options are those of the last computation. Returns
  // whether the matches were found again. After an edit of a text whose
  // count is done, under the same query and options, only the matches of
  // the edited lines are found again, when no match can hold a line feed;
  // any other change counts anew. A long search is spread over calls: each
  // goes on for at most find_slice_nanos, appending the next matches in
  // order, and `matches_counting` stays set until the whole text was
  // searched. With `go_on` false a count already under way is left for
  // the next call.
  bool update_matches(bool go_on = true);
  // The match shown as current: a stale index past the list counts as the
  // last. 0 without matches.
  [[nodiscard]] std::uint64_t shown_match() const noexcept;
  // Moves to the next (wrapping) or previous match and selects it; false
  // without matches.
  bool step_match(bool forward);
  // The first match becomes the selection, every further one an extra
  // cursor; false without matches.
  bool select_all_matches();
  // Replace the shown match, or all matches as one undo step, by the
  // literal text. False when read-only, without matches or with an empty
  // query.
  bool replace_match(std::string_view replacement);
  bool replace_all_matches(std::string_view replacement);
};

inline constexpr std::size_t kMaxOccurrenceCursors = 2000;

// One byte per text byte: 1 for code, 0 inside comments and string or
// character literals.
[[nodiscard]] std::vector<std::uint8_t> code_mask_of(std::string_view text, syntax::SyntaxLanguage language);
// The same into `mask`, reusing its storage (the editor's mask on every edit).
void code_mask_into(std::string_view text, syntax::SyntaxLanguage language, std::vector<std::uint8_t>& mask);

// Edits at the primary and every extra cursor, applied from the last cursor
// in the text to the first inside one undo group, so one undo takes them all
// back. Without extra cursors each is the plain edit on the buffer. Each
// returns whether the text changed.
bool insert_at_cursors(CodeEditorState& state, std::string_view text);
// The j-th cursor in text order gets texts[j]. With fewer texts than
// cursors, every cursor gets all texts joined by line feeds.
bool insert_each_at_cursors(CodeEditorState& state, std::span<const std::string> texts);
// Typing; with `overwrite` and a text without line breaks, as many chars
// after the cursor as the text has are replaced (not past the line end).
bool type_at_cursors(CodeEditorState& state, std::string_view text, bool overwrite);
bool delete_word_at_cursors(CodeEditorState& state, bool backward);
bool backspace_at_cursors(CodeEditorState& state);
bool delete_at_cursors(CodeEditorState& state);

// Rewrites the selection (or the whole text) in a case style as one undo
// record; `whole_lines` widens a selection to its lines. False when
// read-only or when nothing changes.
bool change_case(CodeEditorState& state, bool whole_lines, std::uint8_t code);

// Spaces of one indentation level: the tab width within 1..8.
[[nodiscard]] std::uint32_t indent_unit(std::uint64_t tab_width) noexcept;

// Font sizes of the text and of the gutter's line numbers.
[[nodiscard]] float editor_font_size(const welmo_theme::tokens::ThemeTokens& theme) noexcept;
[[nodiscard]] float gutter_font_size(const welmo_theme::tokens::ThemeTokens& theme) noexcept;

// Gutter width: 0 without line numbers, else room for the digits of the
// line count (at least two), the fold column when there are folds, and
// padding; at least 44.
[[nodiscard]] float gutter_width(const CodeEditorState& state) noexcept;

// Where the parts of the editor body lie, in logical pixels, for a body at
// (x, y) of size w x h and the state's current rows.
struct EditorGeometry {
  float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
  float line_height = 0.0f;
  float gutter = 0.0f;
  bool minimap = false;
  float minimap_width = 0.0f;
  float text_left = 0.0f;
  float text_width = 0.0f;
  float viewport_height = 0.0f;
  std::uint64_t visible_rows = 1;
  std::uint64_t max_scroll_row = 0;
  float h_limit = 0.0f;
  bool hbar = false;  // horizontal scrollbar shown
  bool vbar = false;  // rows outnumber the visible rows
  float hbar_width = 0.0f;
};
[[nodiscard]] EditorGeometry editor_geometry(const CodeEditorState& state,
                                             const welmo_theme::tokens::ThemeTokens& theme, float x, float y, float w,
                                             float h) noexcept;

// Lines the minimap's loupe shows around the hovered line of n lines:
// [first, end), at most kLoupeLines, the hovered one near the middle.
inline constexpr std::uint64_t kLoupeLines = 9;
struct LoupeLines {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
};
[[nodiscard]] LoupeLines loupe_lines(std::uint64_t line_count, std::uint64_t hovered) noexcept;

// The multi-line source editor: lays out the state's rows, applies this
// frame's pointer, keys, typed text and scrolling to it, and returns the
// body's response (activated when the text changed this frame). `id`
// scopes every inner id. Every text the editor shows goes through
// `painter`, into the editor's own display list.
welmo_core::context::Response code_editor(welmo_core::context::Context& ctx, CodeEditorState& state,
                                          const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                                          welmo_layout::text_sizer::TextSizer& measurer,
                                          const basic::TextDrawer& painter);

}  // namespace welmo_widgets::code_editor
