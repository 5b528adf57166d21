// Context::paste_shortcut_pending: which key presses count as a paste into
// the focused text input.

#include <gtest/gtest.h>

#include "welmo-core/context.hpp"

namespace paste_shortcut_test {

using welmo_core::context::Context;
using welmo_core::keys::KeyRecord;
using welmo_core::keys::Modifiers;
using welmo_core::context::WidgetKind;
namespace keys = welmo_core::keys;

constexpr std::uint64_t kInput = 0x1234;
constexpr std::uint64_t kButton = 0x5678;
constexpr std::uint64_t kEditor = 0x9ABC;

// Fills in just the previous frame's lookup, with no frame run: three widgets that differ in id
// and kind, so a different answer between them comes from the kind.
Context with_widgets() {
  Context ctx = Context::make(400, 300, 1.0f);
  for (const auto& [id, kind] : {std::pair{kInput, WidgetKind::TextInput}, std::pair{kButton, WidgetKind::Button},
                                 std::pair{kEditor, WidgetKind::CodeEditor}}) {
    welmo_core::context::NodeRect r;
    r.id = id;
    r.interaction[1] = static_cast<std::uint8_t>(kind);
    // The index is taken before the push, when the list's size is still the position that the new
    // record will get.
    ctx.prev_index.insert(id, static_cast<std::uint32_t>(ctx.prev_rects.size()));
    ctx.prev_rects.push_back(r);
  }
  return ctx;
}

TEST(PasteShortcut, Table) {
  struct Case {
    const char* name;
    welmo_core::keys::Key key;
    Modifiers mods;
    std::uint8_t pressed;
    std::uint64_t focused;
    bool want;
  };
  const welmo_core::keys::Key v{keys::kLetterV, 0, 0};
  const welmo_core::keys::Key v_char{keys::kCharacter, 0, 'v'};
  const welmo_core::keys::Key insert{keys::kInsert, 0, 0};
  // V counts with ctrl or win, as a letter key or as a character, and an added shift does no harm.
  // Insert is stricter: it needs shift, and ctrl or alt on top of it rules it out. The focus must
  // be on a text input or the code editor; 0x9999 was never registered, so its kind cannot be
  // found.
  const Case cases[] = {
      {"ctrl+V", v, {.ctrl = 1}, 1, kInput, true},
      {"win+V", v, {.win = 1}, 1, kInput, true},
      {"ctrl+v as a character", v_char, {.ctrl = 1}, 1, kInput, true},
      {"ctrl+shift+V", v, {.ctrl = 1, .shift = 1}, 1, kInput, true},
      {"shift+Insert", insert, {.shift = 1}, 1, kInput, true},
      {"ctrl+shift+Insert", insert, {.ctrl = 1, .shift = 1}, 1, kInput, false},
      {"alt+shift+Insert", insert, {.shift = 1, .alt = 1}, 1, kInput, false},
      {"Insert alone", insert, {}, 1, kInput, false},
      {"V alone", v, {}, 1, kInput, false},
      {"ctrl+V released", v, {.ctrl = 1}, 0, kInput, false},
      {"ctrl+V on a button", v, {.ctrl = 1}, 1, kButton, false},
      {"ctrl+V in the code editor", v, {.ctrl = 1}, 1, kEditor, true},
      {"ctrl+V without focus", v, {.ctrl = 1}, 1, 0, false},
      {"ctrl+V on a widget gone", v, {.ctrl = 1}, 1, 0x9999, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Context for each case, since key records left from an earlier one could answer for
    // it.
    Context ctx = with_widgets();
    ctx.input.focused = c.focused;
    ctx.input.key_records.push_back(KeyRecord{c.mods, c.key, c.pressed, 0, 0});
    EXPECT_EQ(ctx.paste_shortcut_pending(), c.want);
  }
}

TEST(PasteShortcut, NotWhileAPastedTextIsHeld) {
  Context ctx = with_widgets();
  ctx.input.focused = kInput;
  ctx.input.key_records.push_back(KeyRecord{{.ctrl = 1}, {keys::kLetterV, 0, 0}, 1, 0, 0});
  EXPECT_TRUE(ctx.paste_shortcut_pending());
  ctx.clipboard_in = "from the clipboard";
  // The key record and the focus are unchanged since the check above, so the held text alone turns
  // the answer to false.
  EXPECT_FALSE(ctx.paste_shortcut_pending());
}

}  // namespace paste_shortcut_test
