/*
 * Checks hot key registration and the touch keyboard against a fake Windows backend that records
 * calls. The fixture installs the fake for the length of one test and creates a window in it.
 * Tests then act through services or seams and read the outcome from two places: the state kept
 * under ow::ole and the call log of the fake. Overrides from oslayer::modules take single system
 * functions away to show which half of the keyboard path, showing or hiding, survives.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "oslayer/modules.hpp"
#include "oslayer/win32.hpp"
#include "welmo-platform/win32/seams.hpp"
#include "welmo-platform/win32/services.hpp"

namespace win32_services_test {

namespace ow = oslayer::win32;
namespace keys = welmo_core::keys;
namespace services = welmo_platform::win32::services;
namespace seams = welmo_platform::win32::seams;
using welmo_platform::window_handler::HotKey;

ow::LRESULT plain_proc(ow::HWND h, ow::UINT m, ow::WPARAM wp, ow::LPARAM lp) { return ow::DefWindowProcW(h, m, wp, lp); }

// Member order matters: scope is built from fake, so fake has to come first, and scope ends before
// the fixture lets go of its reference.
struct ServicesFixture : ::testing::Test {
  std::shared_ptr<ow::FakeDisplay> fake = std::make_shared<ow::FakeDisplay>();
  ow::BackendScope scope{fake};
  ow::HWND w = nullptr;

  void SetUp() override {
    ow::WNDCLASSEXW wc;
    wc.lpfnWndProc = &plain_proc;
    wc.lpszClassName = u"ServicesTest";
    (void)ow::RegisterClassExW(&wc);
    w = ow::CreateWindowExW(0, u"ServicesTest", u"t", ow::WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use w without
    // checking it.
    ASSERT_NE(w, nullptr);
  }
};

keys::Key named(std::uint8_t kind) { return {kind, 0, 0}; }
keys::Key function(std::uint8_t n) { return {keys::kFunction, n, 0}; }
keys::Key character(char32_t c) { return {keys::kCharacter, 0, static_cast<std::uint32_t>(c)}; }

TEST(HotKeyCodes, KeysMapToVirtualKeysOrNone) {
  struct Case {
    keys::Key key;
    std::optional<ow::UINT> code;
  };
  // Function keys count up from 0x70, so F13 gives 0x70 + 12 = 0x7C and F24 gives 0x87; 0 and 25
  // sit just outside the range and give none. Both cases of a letter share one code.
  const std::vector<Case> cases{
      {named(keys::kTab), 0x09},        {named(keys::kEnter), 0x0D},     {named(keys::kSpace), 0x20},
      {named(keys::kEscape), 0x1B},     {named(keys::kBackspace), 0x08}, {named(keys::kDelete), 0x2E},
      {named(keys::kInsert), 0x2D},     {named(keys::kLeft), 0x25},      {named(keys::kDown), 0x28},
      {named(keys::kHome), 0x24},       {named(keys::kPageUp), 0x21},    {named(keys::kPageDown), 0x22},
      {named(keys::kLetterK), 0x4B},    {named(keys::kLetterZ), 0x5A},   {function(1), 0x70},
      {function(13), 0x7C},             {function(24), 0x87},            {function(0), std::nullopt},
      {function(25), std::nullopt},     {character('7'), 0x37},          {character('q'), 0x51},
      {character('Q'), 0x51},           {character('-'), std::nullopt},  {character(U'\u00E9'), std::nullopt},
      {named(keys::kBrowserBack), std::nullopt}, {named(keys::kNavUp), std::nullopt},
      {{keys::kKeyCode, 0, keys::kNumpad0}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.key.kind) << "/" << int(c.key.fkey) << "/" << c.key.code);
    EXPECT_EQ(services::hot_key_code(c.key), c.code);
  }
}

TEST_F(ServicesFixture, HotKeysRegisterWithTheirModifiersAndTakenOnesAreDropped) {
  ow::ole::set_hot_key_taken(ow::MOD_CONTROL, 0x41, true);  // another program's Ctrl+A
  // The four leading flags are Ctrl, Shift, Alt and Win, followed by the key and the id that
  // registration reports back.
  const std::vector<HotKey> wanted{
      {1, 1, 0, 0, named(keys::kLetterK), 10},     // Ctrl+Shift+K
      {0, 0, 1, 0, function(13), 11},              // Alt+F13
      {0, 0, 0, 1, character('7'), 12},            // Win+7
      {0, 0, 0, 0, named(keys::kBrowserBack), 13},  // skipped
      {1, 0, 0, 0, character('-'), 14},            // skipped
      {1, 0, 0, 0, named(keys::kLetterA), 15},     // taken
      {0, 0, 0, 0, character('q'), 16},
  };
  // The result lists the ids that were registered, in the order asked. 13 and 14 have no virtual
  // key and 15 collides with the taken Ctrl+A, yet id 16 after them still goes through.
  EXPECT_EQ(seams::register_hot_keys(w, wanted), (std::vector<std::uint32_t>{10, 11, 12, 16}));
  const auto held = ow::ole::hot_keys();
  ASSERT_EQ(held.size(), 4U);
  const std::vector<std::pair<ow::UINT, ow::UINT>> expected{
      {ow::MOD_CONTROL | ow::MOD_SHIFT, 0x4B}, {ow::MOD_ALT, 0x7C}, {ow::MOD_WIN, 0x37}, {0, 0x51}};
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(held[i].hwnd, w);
    EXPECT_EQ(std::pair(held[i].modifiers, held[i].vk), expected[i]);
  }
  seams::unregister_hot_keys(w, {10, 11, 12, 16});
  EXPECT_TRUE(ow::ole::hot_keys().empty());
}

TEST_F(ServicesFixture, ShowTogglesTheKeyboardAndHideGoesThroughTheInputPane) {
  services::set_touch_keyboard_visible(w, true);
  EXPECT_TRUE(ow::ole::touch_keyboard_visible());
  services::set_touch_keyboard_visible(w, true);  // the host only toggles
  EXPECT_FALSE(ow::ole::touch_keyboard_visible());
  // The second show has hidden the keyboard, so a third brings it back and gives the hide
  // something visible to act on. That makes three toggles and one TryHide below.
  services::set_touch_keyboard_visible(w, true);
  services::set_touch_keyboard_visible(w, false);
  EXPECT_FALSE(ow::ole::touch_keyboard_visible());
  EXPECT_EQ(fake->calls("IInputPane2::TryHide").size(), 1U);
  EXPECT_EQ(fake->calls("ITipInvocation::Toggle").size(), 3U);
  // The toggle is aimed at the desktop window; combase went back.
  EXPECT_EQ(fake->calls("ITipInvocation::Toggle")[0].args,
            (std::vector<std::int64_t>{reinterpret_cast<std::intptr_t>(ow::GetDesktopWindow())}));
  EXPECT_EQ(oslayer::modules::load_count("combase.dll"), 0U);
}

TEST_F(ServicesFixture, TheCoreRequestsReachTheKeyboard) {
  seams::show_touch_keyboard(w, 0, 0);
  EXPECT_TRUE(ow::ole::touch_keyboard_visible());
  seams::hide_touch_keyboard(w);
  EXPECT_FALSE(ow::ole::touch_keyboard_visible());
}

// Each missing piece of the keyboard path and what is left.
TEST_F(ServicesFixture, TheKeyboardDegradesAsItsFunctionsGoMissing) {
  struct Case {
    const char* name;
    std::function<void(oslayer::modules::Override&)> remove;
    bool hide_hides;  // a hide of a visible keyboard
    bool show_shows;  // a show of a hidden keyboard
  };
  // The two directions fail separately: hiding needs combase and the input pane, showing needs
  // CoCreateInstance and the host object. With combase gone a hide leaves the keyboard visible
  // instead of falling back to the toggle.
  const std::vector<Case> cases{
      {"no input pane interface", [](auto&) { ow::ole::set_input_pane_available(false); }, false, true},
      {"no combase", [](auto& o) { o.set_absent("combase.dll", true); }, false, true},
      {"no activation factory", [](auto& o) { o.set_missing("combase.dll", "RoGetActivationFactory", true); }, false,
       true},
      {"no string reference", [](auto& o) { o.set_missing("combase.dll", "WindowsCreateStringReference", true); },
       false, true},
      {"no CoCreateInstance", [](auto& o) { o.set_missing("ole32.dll", "CoCreateInstance", true); }, true, false},
      {"no host object", [this](auto&) { fake->fail_calls({"CoCreateInstance"}); }, true, false},
      {"no desktop window", [](auto& o) { o.set_missing("user32.dll", "GetDesktopWindow", true); }, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    oslayer::modules::Override o;
    c.remove(o);
    // Set directly, not through a show, because in some cases the show itself cannot work.
    ow::ole::set_touch_keyboard_visible(true);
    services::set_touch_keyboard_visible(w, false);
    EXPECT_EQ(ow::ole::touch_keyboard_visible(), !c.hide_hides);
    ow::ole::set_touch_keyboard_visible(false);
    // Drops the calls logged so far, so the toggle count below covers this show alone.
    fake->clear_calls();
    services::set_touch_keyboard_visible(w, true);
    EXPECT_EQ(ow::ole::touch_keyboard_visible(), c.show_shows);
    if (std::string_view(c.name) == "no desktop window") {
      ASSERT_EQ(fake->calls("ITipInvocation::Toggle").size(), 1U);
      EXPECT_EQ(fake->calls("ITipInvocation::Toggle")[0].args, (std::vector<std::int64_t>{0}));
    }
    EXPECT_EQ(oslayer::modules::load_count("combase.dll"), 0U);
    // These two switches are not part of the Override, which ends with the iteration, so they are
    // put back by hand; otherwise the next case would start with more than one piece missing.
    ow::ole::set_input_pane_available(true);
    fake->fail_calls({});
  }
}

TEST_F(ServicesFixture, AHideWithoutAWindowNeverToggles) {
  ow::ole::set_touch_keyboard_visible(true);
  // A fallback to Toggle would hide the visible keyboard, so both the state and the call log would
  // give it away.
  services::set_touch_keyboard_visible(nullptr, false);
  EXPECT_TRUE(ow::ole::touch_keyboard_visible());
  EXPECT_TRUE(fake->calls("ITipInvocation::Toggle").empty());
}

}  // namespace win32_services_test
