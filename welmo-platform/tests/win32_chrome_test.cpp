#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "oslayer/modules.hpp"
#include "oslayer/win32.hpp"
#include "welmo-platform/win32/chrome.hpp"
#include "welmo-platform/win32/seams.hpp"

namespace win32_chrome_test {

namespace ow = oslayer::win32;
namespace chrome = welmo_platform::win32::chrome;
using chrome::DrawnCursor;
using ow::HCURSOR;
using ow::HICON;
using ow::HMENU;
using welmo_platform::IconPixels;
using welmo_platform::window_handler::MenuItem;

ow::LRESULT plain_proc(ow::HWND h, ow::UINT m, ow::WPARAM wp, ow::LPARAM lp) { return ow::DefWindowProcW(h, m, wp, lp); }

struct ChromeFixture : ::testing::Test {
  std::shared_ptr<ow::FakeDisplay> fake = std::make_shared<ow::FakeDisplay>();
  ow::BackendScope scope{fake};
  ow::HWND w = nullptr;

  void SetUp() override {
    ow::WNDCLASSEXW wc;
    wc.lpfnWndProc = &plain_proc;
    wc.lpszClassName = u"ChromeTest";
    (void)ow::RegisterClassExW(&wc);
    w = ow::CreateWindowExW(0, u"ChromeTest", u"t", ow::WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    fake->clear_calls();
  }
  // The icons sent with WM_SETICON, as (which, handle).
  std::vector<std::pair<std::int64_t, std::int64_t>> icons_sent() const {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& c : fake->calls("wndproc"))
      if (c.args.at(1) == ow::WM_SETICON) out.emplace_back(c.args.at(2), c.args.at(3));
    return out;
  }
};

IconPixels image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba) {
  return IconPixels{std::move(rgba), width, height};
}

// (blue, green, red, alpha) of an icon's pixel.
std::array<std::uint8_t, 4> pixel(const ow::IconRecord& r, int row, int col) {
  const std::size_t i = (static_cast<std::size_t>(row) * static_cast<std::size_t>(r.width) + static_cast<std::size_t>(col)) * 4;
  return {r.bgra[i], r.bgra[i + 1], r.bgra[i + 2], r.bgra[i + 3]};
}

TEST_F(ChromeFixture, IconsScaleBilinearlyInTheDibOrder) {
  // Red on the left, blue on the right, both opaque.
  HICON icon = chrome::icon_from_rgba(image(2, 1, {255, 0, 0, 255, 0, 0, 255, 255}), 16, 16);
  ASSERT_NE(icon, nullptr);
  const auto rec = ow::icon_record(icon);
  ASSERT_TRUE(rec);
  EXPECT_TRUE(rec->icon);
  EXPECT_EQ(rec->hotspot_x, 0u);
  ASSERT_EQ(rec->width, 16);
  ASSERT_EQ(rec->height, 16);
  using Px = std::array<std::uint8_t, 4>;
  for (int row : {0, 7, 15}) {
    for (int c = 0; c <= 3; ++c) EXPECT_EQ(pixel(*rec, row, c), (Px{0, 0, 255, 255})) << row << "," << c;
    for (int c = 12; c <= 15; ++c) EXPECT_EQ(pixel(*rec, row, c), (Px{255, 0, 0, 255})) << row << "," << c;
    for (int c = 4; c <= 11; ++c) {
      const Px p = pixel(*rec, row, c);
      EXPECT_GT(p[0], pixel(*rec, row, c - 1)[0]) << c;  // more blue
      EXPECT_LT(p[2], pixel(*rec, row, c - 1)[2]) << c;  // less red
      EXPECT_EQ(p[0] + p[2], 255) << c;
      EXPECT_EQ(p[3], 255);
    }
  }
  // Column 4 samples 1/16 of the way to blue: round(0.0625 x 255) = 16.
  EXPECT_EQ(pixel(*rec, 0, 4), (Px{16, 0, 239, 255}));
  // Only the icon is left: both bitmaps were deleted.
  EXPECT_EQ(ow::open_gdi_objects(), 1u);
  EXPECT_EQ(ow::DestroyIcon(icon), ow::TRUE);
  EXPECT_EQ(ow::open_gdi_objects(), 0u);
}

TEST_F(ChromeFixture, IconSizesClampAndUnusableImagesGiveNone) {
  const IconPixels one = image(1, 1, {10, 20, 30, 40});
  struct Case {
    int width, height, expect_width, expect_height;
  };
  for (const Case c : {Case{8, 8, 16, 16}, Case{300, 300, 256, 256}, Case{48, 24, 48, 24}, Case{-5, 1000, 16, 256}}) {
    HICON icon = chrome::icon_from_rgba(one, c.width, c.height);
    ASSERT_NE(icon, nullptr) << c.width;
    const auto rec = ow::icon_record(icon);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->width, c.expect_width);
    EXPECT_EQ(rec->height, c.expect_height);
    // One pixel fills the whole icon.
    for (int r = 0; r < rec->height; r += 7)
      for (int col = 0; col < rec->width; col += 5)
        EXPECT_EQ(pixel(*rec, r, col), (std::array<std::uint8_t, 4>{30, 20, 10, 40}));
    ow::DestroyIcon(icon);
  }

  fake->clear_calls();
  EXPECT_EQ(chrome::icon_from_rgba(image(0, 16, {}), 32, 32), nullptr);
  EXPECT_EQ(chrome::icon_from_rgba(image(16, 0, std::vector<std::uint8_t>(64)), 32, 32), nullptr);
  EXPECT_EQ(chrome::icon_from_rgba(image(2, 2, std::vector<std::uint8_t>(15)), 32, 32), nullptr);
  // A size whose byte count would overflow is refused, not read.
  EXPECT_EQ(chrome::icon_from_rgba(image(0xFFFFFFFF, 0xFFFFFFFF, std::vector<std::uint8_t>(16)), 32, 32), nullptr);
  EXPECT_TRUE(fake->calls("CreateIconIndirect").empty());

  // No DIB, or no icon: none, and nothing is left behind.
  for (const char* failing : {"CreateDIBSection", "CreateIconIndirect"}) {
    fake->fail_calls({failing});
    EXPECT_EQ(chrome::icon_from_rgba(one, 32, 32), nullptr) << failing;
    EXPECT_EQ(ow::open_gdi_objects(), 0u) << failing;
  }
  fake->fail_calls({});
}

TEST_F(ChromeFixture, WindowIconsFollowTheDpiAndReplaceTheirSlots) {
  namespace seams = welmo_platform::win32::seams;
  const std::optional<IconPixels> pixels = image(1, 1, {255, 255, 255, 255});
  HICON big = nullptr;
  HICON small = nullptr;

  // At 144 DPI the system reports 48 x 48 and 24 x 24.
  seams::set_window_icons(w, nullptr, pixels, 144, big, small);
  ASSERT_NE(big, nullptr);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(ow::icon_record(big)->width, 48);
  EXPECT_EQ(ow::icon_record(big)->height, 48);
  EXPECT_EQ(ow::icon_record(small)->width, 24);
  using Sent = std::vector<std::pair<std::int64_t, std::int64_t>>;
  const auto handle = [](HICON h) { return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(h)); };
  EXPECT_EQ(icons_sent(), (Sent{{ow::ICON_BIG, handle(big)}, {ow::ICON_SMALL, handle(small)}}));

  // Again below 96 DPI: read as 96, the old icons destroyed.
  const HICON old_big = big;
  fake->clear_calls();
  seams::set_window_icons(w, nullptr, pixels, 40, big, small);
  EXPECT_EQ(ow::icon_record(big)->width, 32);
  EXPECT_EQ(ow::icon_record(small)->width, 16);
  EXPECT_FALSE(ow::icon_record(old_big));
  EXPECT_EQ(fake->calls("DestroyIcon").size(), 2u);
  EXPECT_EQ(ow::open_gdi_objects(), 2u);

  // Without an image: the shared resource icons, never held in the slots.
  fake->clear_calls();
  const auto instance = reinterpret_cast<ow::HINSTANCE>(std::uintptr_t{0x400000});
  seams::set_window_icons(w, instance, std::nullopt, 144, big, small);
  EXPECT_EQ(big, nullptr);
  EXPECT_EQ(small, nullptr);
  EXPECT_EQ(ow::open_gdi_objects(), 0u);
  const auto shared_big = ow::LoadImageW(instance, ow::MAKEINTRESOURCEW(1), ow::IMAGE_ICON, 48, 48, ow::LR_SHARED);
  const auto shared_small = ow::LoadImageW(instance, ow::MAKEINTRESOURCEW(1), ow::IMAGE_ICON, 24, 24, ow::LR_SHARED);
  EXPECT_EQ(icons_sent(), (Sent{{ow::ICON_BIG, handle(static_cast<HICON>(shared_big))},
                                {ow::ICON_SMALL, handle(static_cast<HICON>(shared_small))}}));

  // A system that reports a 16 x 16 big icon (here: no per-DPI metrics, and
  // a primary monitor at 48 DPI) still gets 32 x 32 and 16 x 16.
  {
    ow::MonitorRecord low;
    low.dpi = 48;
    fake->set_monitors({low});
    oslayer::modules::Override hide;
    hide.set_missing("user32.dll", "GetSystemMetricsForDpi", true);
    ASSERT_EQ(ow::GetSystemMetrics(ow::SM_CXICON), 16);
    seams::set_window_icons(w, nullptr, pixels, 96, big, small);
    EXPECT_EQ(ow::icon_record(big)->width, 32);
    EXPECT_EQ(ow::icon_record(big)->height, 32);
    EXPECT_EQ(ow::icon_record(small)->width, 16);
    ow::DestroyIcon(big);
    ow::DestroyIcon(small);
    big = small = nullptr;
  }

  // An unusable image sends nothing: the window keeps the icon it has.
  fake->clear_calls();
  seams::set_window_icons(w, nullptr, image(0, 16, {}), 96, big, small);
  EXPECT_TRUE(icons_sent().empty());
  EXPECT_EQ(big, nullptr);
}

// The colour of a drawn cursor's pixel, ARGB.
std::uint32_t argb(const ow::IconRecord& r, int row, int col) {
  const auto p = pixel(r, row, col);
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

TEST_F(ChromeFixture, DrawnCursorsAreTheirPictures) {
  constexpr std::uint32_t kDark = chrome::kCursorDark, kWhite = chrome::kCursorWhite, kClear = 0;
  struct Probe {
    int row, col;
    std::uint32_t colour;
  };
  struct Case {
    DrawnCursor kind;
    int hotspot_x, hotspot_y;
    std::vector<Probe> probes;
  };
  const std::vector<Case> cases{
      // The plus crosses the minus at the lens centre.
      {DrawnCursor::ZoomIn, 10, 10, {{10, 10, kDark}, {10, 8, kDark}, {8, 8, kWhite}, {8, 10, kDark}, {7, 10, kDark},
                                     {2, 10, kClear}, {15, 15, kDark}, {20, 21, kDark}, {0, 0, kClear}}},
      {DrawnCursor::ZoomOut, 10, 10, {{8, 10, kWhite}, {10, 10, kDark}, {10, 7, kDark}, {10, 13, kDark},
                                      {7, 10, kWhite}, {13, 10, kWhite}, {10, 4, kDark}}},
      // Fingers over the palm: at rows 7 and 8 column 17 is the white of a finger.
      {DrawnCursor::OpenHand, 11, 11, {{4, 7, kDark}, {4, 8, kWhite}, {7, 17, kWhite}, {8, 17, kWhite},
                                       {9, 17, kDark}, {7, 9, kDark}, {7, 12, kDark}, {12, 10, kWhite},
                                       {16, 10, kDark}, {3, 7, kClear}, {17, 10, kClear}}},
      {DrawnCursor::ClosedHand, 11, 12, {{9, 6, kDark}, {17, 17, kDark}, {13, 12, kWhite}, {8, 10, kClear},
                                         {18, 10, kClear}}},
  };
  for (const Case& c : cases) {
    HCURSOR cursor = chrome::make_drawn_cursor(c.kind);
    const auto rec = ow::icon_record(cursor);
    ASSERT_TRUE(rec) << static_cast<int>(c.kind);
    EXPECT_FALSE(rec->icon);
    EXPECT_EQ(rec->width, chrome::kDrawnCursorSize);
    EXPECT_EQ(rec->height, chrome::kDrawnCursorSize);
    EXPECT_EQ(rec->hotspot_x, static_cast<ow::DWORD>(c.hotspot_x));
    EXPECT_EQ(rec->hotspot_y, static_cast<ow::DWORD>(c.hotspot_y));
    for (const Probe& p : c.probes)
      EXPECT_EQ(argb(*rec, p.row, p.col), p.colour) << static_cast<int>(c.kind) << " at " << p.row << "," << p.col;
    ow::DestroyIcon(cursor);
  }
  EXPECT_EQ(ow::open_gdi_objects(), 0u);

  // A cursor that cannot be made is the system hand.
  for (const char* failing : {"CreateDIBSection", "CreateIconIndirect"}) {
    fake->fail_calls({failing});
    EXPECT_EQ(chrome::make_drawn_cursor(DrawnCursor::ZoomIn), ow::LoadCursorW(nullptr, ow::IDC_HAND)) << failing;
    EXPECT_EQ(ow::open_gdi_objects(), 0u) << failing;
  }
  fake->fail_calls({});
}

TEST_F(ChromeFixture, DrawnCursorIconsAreMadeOnceAndReused) {
  using welmo_platform::CursorIcon;
  namespace seams = welmo_platform::win32::seams;
  std::set<ow::HCURSOR> shown;
  for (CursorIcon icon : {CursorIcon::Grab, CursorIcon::Grabbing, CursorIcon::ZoomIn, CursorIcon::ZoomOut}) {
    seams::apply_cursor_icon(icon);
    const ow::HCURSOR first = fake->shown_cursor();
    EXPECT_NE(first, ow::LoadCursorW(nullptr, ow::IDC_HAND)) << static_cast<int>(icon);
    EXPECT_NE(first, nullptr);
    seams::apply_cursor_icon(CursorIcon::Arrow);
    seams::apply_cursor_icon(icon);
    EXPECT_EQ(fake->shown_cursor(), first) << static_cast<int>(icon);
    shown.insert(first);
  }
  EXPECT_EQ(shown.size(), 4u);
  EXPECT_LE(fake->calls("CreateIconIndirect").size(), 4u);
}

TEST_F(ChromeFixture, MenuItemsCarryTheirTextsFlagsAndSubmenus) {
  EXPECT_EQ(chrome::build_menu_bar({}), nullptr);
  EXPECT_EQ(ow::open_menus(), 0u);

  MenuItem open{"Open", {}, "Ctrl+O", 7};
  MenuItem bare{"Open", {}, "", 8};
  MenuItem grey{"Wrap", {}, std::nullopt, 9, 0, 0, 1};  // disabled and checked
  MenuItem line{"ignored", {}, "Ctrl+X", 10, 1, 1, 1};
  MenuItem file{"File", {open, line, bare}, std::nullopt, 11};
  HMENU bar = chrome::build_menu_bar({file, grey});
  ASSERT_NE(bar, nullptr);
  const auto top = ow::menu_entries(bar);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].flags, ow::MF_POPUP);
  EXPECT_EQ(top[0].text, u"File");
  EXPECT_EQ(top[1], (ow::MenuEntry{ow::MF_GRAYED | ow::MF_CHECKED, 9, u"Wrap"}));
  const auto popup = ow::menu_entries(reinterpret_cast<HMENU>(top[0].id));
  EXPECT_EQ(popup, (std::vector<ow::MenuEntry>{{ow::MF_STRING, 7, u"Open\tCtrl+O"},
                                               {ow::MF_SEPARATOR, 0, u""},
                                               {ow::MF_STRING, 8, u"Open"}}));
  EXPECT_EQ(ow::DestroyMenu(bar), ow::TRUE);
  EXPECT_EQ(ow::open_menus(), 0u);

  // Without a popup the entry is a plain command; without a menu there is none.
  fake->fail_calls({"CreatePopupMenu"});
  bar = chrome::build_menu_bar({file});
  EXPECT_EQ(ow::menu_entries(bar), (std::vector<ow::MenuEntry>{{ow::MF_STRING, 11, u"File"}}));
  ow::DestroyMenu(bar);
  fake->fail_calls({"CreateMenu"});
  EXPECT_EQ(chrome::build_menu_bar({file}), nullptr);
  fake->fail_calls({});
}

TEST_F(ChromeFixture, AccessibilitySettingsAreLookedUpAtEachCall) {
  struct Case {
    bool high_contrast, animation;
    std::pair<bool, bool> expected;
  };
  for (const Case& c : {Case{false, true, {false, false}}, Case{true, true, {true, false}},
                       Case{false, false, {false, true}}, Case{true, false, {true, true}}}) {
    ow::DisplaySettings s;
    s.high_contrast = c.high_contrast;
    s.client_area_animation = c.animation;
    fake->set_settings(s);
    EXPECT_EQ(chrome::read_accessibility_settings(), c.expected);
  }
  {
    oslayer::modules::Override hide;
    hide.set_missing("user32.dll", "SystemParametersInfoW", true);
    EXPECT_EQ(chrome::read_accessibility_settings(), (std::pair{false, false}));
  }
  // Found again once it is back: the lookup is not kept.
  EXPECT_EQ(chrome::read_accessibility_settings(), (std::pair{true, true}));
}

}  // namespace win32_chrome_test
