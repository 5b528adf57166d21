#include "welmo-platform/win32/clipboard.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "oslayer/win32.hpp"

namespace clipboard_test {

using namespace welmo_platform::win32;
namespace w = oslayer::win32;

class Clipboard : public ::testing::Test {
 protected:
  // Puts raw UTF-16 units on the clipboard, as another program might.
  void put_units(std::u16string units) {
    ASSERT_TRUE(w::OpenClipboard(nullptr));
    w::EmptyClipboard();
    w::HGLOBAL b = w::GlobalAlloc(w::GMEM_MOVEABLE, units.size() * 2);
    std::memcpy(w::GlobalLock(b), units.data(), units.size() * 2);
    w::GlobalUnlock(b);
    w::SetClipboardData(w::CF_UNICODETEXT, b);
    w::CloseClipboard();
  }

  std::shared_ptr<w::FakeDisplay> display = std::make_shared<w::FakeDisplay>();
  w::BackendScope scope{display};
};

TEST_F(Clipboard, TextRoundTripsAsNulTerminatedUtf16) {
  ASSERT_TRUE(clipboard_set_text("abc"));
  ASSERT_TRUE(w::OpenClipboard(nullptr));
  w::HANDLE data = w::GetClipboardData(w::CF_UNICODETEXT);
  EXPECT_EQ(w::GlobalSize(data), 8u);  // 4 units: the text and its 0
  w::CloseClipboard();
  EXPECT_EQ(clipboard_get_text(), "abc");
  ASSERT_TRUE(clipboard_set_text("grüße \xF0\x9F\x98\x80"));
  EXPECT_EQ(clipboard_get_text(), "grüße \xF0\x9F\x98\x80");
}

TEST_F(Clipboard, ReadsStopAtTheFirstZeroOrTheBlockEndAndMendSurrogates) {
  put_units(std::u16string(u"\0xyz", 4));
  EXPECT_EQ(clipboard_get_text(), std::optional<std::string>(""));  // empty, not none
  put_units(u"ab");  // no terminating 0: the block's size bounds the read
  EXPECT_EQ(clipboard_get_text(), "ab");
  put_units(std::u16string(u"a\xD800", 2) + u'\0');
  EXPECT_EQ(clipboard_get_text(), "a\xEF\xBF\xBD");
}

TEST_F(Clipboard, NoTextIsNone) {
  ASSERT_TRUE(w::OpenClipboard(nullptr));
  w::EmptyClipboard();
  w::CloseClipboard();
  EXPECT_EQ(clipboard_get_text(), std::nullopt);
}

TEST_F(Clipboard, ABusyClipboardIsTriedFiveTimesWithFourOneMillisecondSleeps) {
  ASSERT_TRUE(clipboard_set_text("kept"));
  display->set_clipboard_busy(true);
  display->clear_calls();
  const std::uint64_t slept = display->manual_clock().slept();
  EXPECT_EQ(clipboard_get_text(), std::nullopt);
  EXPECT_EQ(display->calls("OpenClipboard").size(), 5u);
  EXPECT_EQ(display->manual_clock().slept() - slept, 4u * 10'000);
  EXPECT_FALSE(clipboard_set_text("lost"));
  display->set_clipboard_busy(false);
  EXPECT_EQ(clipboard_get_text(), "kept");
}

}  // namespace clipboard_test
