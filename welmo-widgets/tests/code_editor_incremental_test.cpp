// The editor's colour spans, code mask and rows follow edits line by line;
// after every edit of random documents (typing, deleting, pasting across
// block comments, strings, escapes and broken characters, edits at several
// cursors, undo and redo), with and without closed folds, they must be
// exactly what a whole-text pass over the new text gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "welmo-layout/types.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/code_editor.hpp"
#include "welmo-widgets/syntax.hpp"

namespace code_editor_incremental_test {

namespace ce = welmo_widgets::code_editor;
namespace syntax = welmo_widgets::syntax;
using syntax::SyntaxLanguage;

// Pieces that open, close and break the tokens whose state crosses lines.
const std::vector<std::string_view> kPieces = {
    "fn ", "let value = ", "compute(1, 2.5)", "\"text\"", "\"esc \\\" q\"", "\"cut\\\nacross\"", "'c'", "'\\n'",
    "'\n'", "'", "\"", "/* ", " */", "/*\n*/", "*/", "/", "*", "\\", "// note\n", "# note\n", "\n", "\n\n",
    "    ", "\t", "Vec<u8>", "_id9 ", "true", "\xC3\xA9", "\xE2\x82\xAC", "\xF0", "\xE0\n", "}\n", "if (a) { b; }\n",
};

struct Rng {
  std::mt19937 gen;
  std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(gen); }
  std::string pieces(std::size_t count) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) s += kPieces[below(kPieces.size())];
    return s;
  }
};

void expect_whole_text_results(ce::CodeEditorState& st, const welmo_theme::tokens::ThemeTokens& theme,
                               welmo_layout::types::BuiltinTextSizer& sizer, float width, const std::string& what) {
  st.update_syntax_spans(theme);
  st.update_code_mask();
  st.layout_rows(width, 13.0f, sizer);

  const std::string text = st.buffer.text();
  std::vector<syntax::SyntaxSpan> spans;
  syntax::highlight_syntax(text, st.language, theme, spans);
  ASSERT_EQ(st.syntax_spans, spans) << what;
  ASSERT_EQ(st.code_mask, ce::code_mask_of(text, st.language)) << what;

  welmo_widgets::text_input::TextLayoutState fresh;
  fresh.buffer = welmo_widgets::gap_buffer::GapBuffer::from_str(text);
  fresh.soft_wrap = st.soft_wrap;
  fresh.tab_width = st.tab_width;
  fresh.folds = st.folds;
  fresh.layout_rows(width, 13.0f, sizer);
  ASSERT_EQ(st.rows, fresh.rows) << what;
  ASSERT_EQ(st.max_line_width, fresh.max_line_width) << what;
  ASSERT_EQ(st.line_widths, fresh.line_widths) << what;
}

TEST(CodeEditorIncremental, RandomEditsMatchAWholeTextPass) {
  const auto theme = welmo_theme::tokens::ThemeTokens::base_variant(welmo_theme::tokens::ThemeVariant::Dark);
  welmo_layout::types::BuiltinTextSizer sizer;
  const SyntaxLanguage languages[] = {SyntaxLanguage::Rust,   SyntaxLanguage::TypeScript, SyntaxLanguage::Python,
                                      SyntaxLanguage::JSON,   SyntaxLanguage::GLSL,       SyntaxLanguage::Plain};
  std::uint32_t seed = 1;
  for (const SyntaxLanguage language : languages) {
    for (const int shape : {0, 1, 2, 3}) {
      const bool wrap = (shape & 1) != 0;
      const bool with_folds = (shape & 2) != 0;
      Rng rng{std::mt19937(seed++)};
      ce::CodeEditorState st = ce::CodeEditorState::with_text(rng.pieces(120));
      st.language = language;
      st.soft_wrap = wrap;
      if (with_folds) {
        // Folds by line number, some closed, some nested, one past the end.
        const std::uint64_t lines = st.buffer.line_count();
        for (int f = 0; f < 4; ++f) {
          const std::uint64_t start = rng.below(lines);
          st.folds.push_back({start, start + 1 + rng.below(6), rng.below(3) != 0});
        }
        st.folds.push_back({lines - 1, lines + 20, true});
      }
      const float width = 180.0f;
      expect_whole_text_results(st, theme, sizer, width, "start");
      for (int step = 0; step < 160; ++step) {
        auto& b = st.buffer;
        const std::uint64_t len = b.len();
        const std::size_t kind = rng.below(with_folds ? 9 : 8);
        std::string what = "step " + std::to_string(step) + " kind " + std::to_string(kind);
        if (kind == 0 || kind == 1) {
          b.set_cursor(rng.below(len + 1), false);
          ce::type_at_cursors(st, std::string(kPieces[rng.below(kPieces.size())]), false);
        } else if (kind == 2) {
          const std::uint64_t a = rng.below(len + 1);
          b.replace_range(a, std::min<std::uint64_t>(len, a + rng.below(40)), "");
        } else if (kind == 3) {
          // A paste of several lines over a selection.
          const std::uint64_t a = rng.below(len + 1);
          b.replace_range(a, std::min<std::uint64_t>(len, a + rng.below(12)), rng.pieces(2 + rng.below(8)));
        } else if (kind == 4) {
          b.undo();
        } else if (kind == 5) {
          b.redo();
        } else if (kind == 6) {
          // The same text at several cursors, one revision step of many edits.
          b.set_cursor(rng.below(len + 1), false);
          st.extra_cursors.clear();
          for (int c = 0; c < 3; ++c) st.extra_cursors.push_back(ce::ExtraCursor{rng.below(len + 1), std::nullopt});
          ce::insert_at_cursors(st, std::string(kPieces[rng.below(kPieces.size())]));
          st.extra_cursors.clear();
        } else if (kind == 8) {
          // A fold opens or closes, with an edit in the same frame.
          st.folds[rng.below(st.folds.size())].folded ^= true;
          b.set_cursor(rng.below(len + 1), false);
          ce::type_at_cursors(st, std::string(kPieces[rng.below(kPieces.size())]), false);
        } else {
          // Deleting around a cursor: a char, a word.
          b.set_cursor(rng.below(len + 1), false);
          if (rng.below(2) == 0) {
            ce::backspace_at_cursors(st);
          } else {
            ce::delete_word_at_cursors(st, rng.below(2) == 0);
          }
        }
        expect_whole_text_results(st, theme, sizer, width, what);
      }
      // More edits than the buffer keeps track of between two looks: the
      // next look starts afresh and is just as right.
      for (int i = 0; i < 300; ++i) st.buffer.replace_range(st.buffer.len() / 2, st.buffer.len() / 2, "x");
      expect_whole_text_results(st, theme, sizer, width, "after many unseen edits");
    }
  }
}

// A text assigned anew, whose revision may equal the last one seen, and a
// theme or language change are new texts to the caches, never edits.
TEST(CodeEditorIncremental, NewBuffersThemesAndLanguagesStartAfresh) {
  const auto dark = welmo_theme::tokens::ThemeTokens::base_variant(welmo_theme::tokens::ThemeVariant::Dark);
  const auto light = welmo_theme::tokens::ThemeTokens::base_variant(welmo_theme::tokens::ThemeVariant::Light);
  welmo_layout::types::BuiltinTextSizer sizer;
  ce::CodeEditorState st = ce::CodeEditorState::with_text("let a = 1; /* open\nstill */ \"s\"\n");
  st.language = SyntaxLanguage::Rust;
  expect_whole_text_results(st, dark, sizer, 300.0f, "first");
  st.buffer = welmo_widgets::gap_buffer::GapBuffer::from_str("# only a comment\nx = 'y'\n");
  expect_whole_text_results(st, dark, sizer, 300.0f, "new buffer, same revision");
  st.language = SyntaxLanguage::Python;
  expect_whole_text_results(st, dark, sizer, 300.0f, "new language");
  expect_whole_text_results(st, light, sizer, 300.0f, "new theme");
  std::vector<syntax::SyntaxSpan> spans;
  syntax::highlight_syntax(st.buffer.text(), st.language, light, spans);
  EXPECT_EQ(st.syntax_spans, spans);
}

}  // namespace code_editor_incremental_test
