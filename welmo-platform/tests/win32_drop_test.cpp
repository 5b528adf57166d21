/*
 * Drives OLE drag and drop and the shell's drop message through a fake display, then checks the
 * events, drop effects, saved files and reference counts that result. DropFixture registers a
 * target on a window; its helpers call that target through the pointer OLE holds, as a real drag
 * would. Events land in one shared queue, which tests clear between steps. TempFolder points
 * TMPDIR at a fresh directory, so saved images can be found and counted. The last test runs in a
 * child process, because file numbering and the removal at exit belong to a whole process.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "oslayer/com.hpp"
#include "oslayer/env.hpp"
#include "oslayer/fault.hpp"
#include "oslayer/io_error.hpp"
#include "oslayer/modules.hpp"
#include "oslayer/utf16.hpp"
#include "oslayer/win32.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "welmo-platform/win32/drop.hpp"
#include "welmo-platform/win32/seams.hpp"

namespace win32_drop_test {

namespace ow = oslayer::win32;
namespace com = oslayer::com;
namespace ev = welmo_core::input::event;
namespace drop = welmo_platform::win32::drop;
namespace fs = std::filesystem;
using welmo_core::input::InputEvent;

ow::LRESULT plain_proc(ow::HWND h, ow::UINT m, ow::WPARAM wp, ow::LPARAM lp) { return ow::DefWindowProcW(h, m, wp, lp); }

// Lays text out as the clipboard holds it, low byte first: U+00E9 becomes E9 00. The terminator is
// a zero unit, so "small" takes (5 + 1) * 2 = 12 bytes and an empty string takes 2.
std::vector<std::uint8_t> utf16_bytes(std::string_view text, bool terminate = true) {
  std::u16string units = oslayer::utf16::to_units(text);
  if (terminate) units.push_back(0);
  std::vector<std::uint8_t> out;
  for (char16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

// A plain literal passed here ends at its first zero byte; data with zeros inside needs a string
// built with an explicit length.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// A file that cannot be opened reads as empty, so comparing with non-empty bytes also proves that
// the file exists.
std::vector<std::uint8_t> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Registering a name again returns the same number, so the tests and the code under test agree on
// a format without sharing it.
ow::UINT format(const char16_t* name) { return ow::RegisterClipboardFormatW(name); }

// Puts the temporary folder of the process in a fresh directory for a scope.
struct TempFolder {
  vesk_testing::TempDir dir{"welmo-drop"};
  // Stays empty when TMPDIR was not set, so that the destructor removes the variable instead of
  // setting it to an empty string.
  std::optional<std::string> saved;
  TempFolder() {
    // The value is copied because the pointer from getenv may not survive the setenv that follows.
    if (const char* v = std::getenv("TMPDIR")) saved = v;
    ::setenv("TMPDIR", dir.path().c_str(), 1);
  }
  // This body runs before dir is destroyed, so TMPDIR no longer names the directory when that is
  // deleted.
  ~TempFolder() {
    if (saved) {
      ::setenv("TMPDIR", saved->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
};

// The window's client area starts at screen (100, 50) at 96 DPI, so a
// screen point (110, 70) is (10, 20).
struct DropFixture : ::testing::Test {
  std::shared_ptr<ow::FakeDisplay> fake = std::make_shared<ow::FakeDisplay>();
  ow::BackendScope scope{fake};
  TempFolder temp;
  ow::HWND w = nullptr;
  // The target is given the addresses of queue and redraw, so both must outlive its registration.
  std::vector<InputEvent> queue;
  bool redraw = false;
  // The fixture holds its own reference to the target besides OLE's. A test that revokes the
  // target itself must set this to null, because TearDown revokes whatever is left here.
  drop::DropTarget* target = nullptr;

  void SetUp() override {
    ow::WNDCLASSEXW wc;
    wc.lpfnWndProc = &plain_proc;
    wc.lpszClassName = u"DropTest";
    (void)ow::RegisterClassExW(&wc);
    w = ow::CreateWindowExW(0, u"DropTest", u"t", ow::WS_POPUP, 100, 50, 400, 300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    target = drop::register_drop_target(w, &queue, &redraw);
    ASSERT_NE(target, nullptr);
    // Forgets the calls made during setup, so tests count just their own.
    fake->clear_calls();
  }
  void TearDown() override {
    drop::revoke_drop_target(w, target);
    drop::remove_drop_files();
  }
  // OLE's view of the window's target.
  ow::IDropTarget* ole() const { return ow::ole::registered_drop_target(w); }

  // Gives the variant index of each queued event, so one comparison checks the kind, the order and
  // the number of events.
  std::vector<std::size_t> tags() const {
    std::vector<std::size_t> out;
    for (const auto& e : queue) out.push_back(e.index());
    return out;
  }
  ow::DWORD enter(ow::IDataObject* data, ow::DWORD keys = 0) {
    // 99 is not the value of a drop effect the tests expect, so a method that fails to write the
    // effect shows up in the caller's comparison.
    ow::DWORD effect = 99;
    EXPECT_EQ(ole()->DragEnter(data, keys, {110, 70}, &effect), com::S_OK);
    return effect;
  }
  ow::DWORD over(ow::DWORD keys = 0) {
    ow::DWORD effect = 99;
    // A different point from enter: screen (130, 90) is client (30, 40), so a stale position would
    // be noticed.
    EXPECT_EQ(ole()->DragOver(keys, {130, 90}, &effect), com::S_OK);
    return effect;
  }
  ow::DWORD drop_on(ow::IDataObject* data, ow::DWORD keys = 0) {
    ow::DWORD effect = 99;
    EXPECT_EQ(ole()->Drop(data, keys, {110, 70}, &effect), com::S_OK);
    return effect;
  }
  // The one path of the last FileDropAt.
  std::string dropped_path() const {
    // Searches from the newest event back. The result is empty both when there is no such event
    // and when it carries more or fewer than one file.
    for (auto it = queue.rbegin(); it != queue.rend(); ++it)
      if (const auto* d = std::get_if<ev::FileDropAt>(&*it)) return d->files.size() == 1 ? d->files[0] : "";
    return {};
  }
};

// Positions of the event types in the InputEvent variant. They have to follow its declaration:
// inserting a type before one of these shifts the numbers.
constexpr std::size_t kMoved = 0, kText = 13, kHovered = 20, kDropped = 21, kHoverAt = 23, kDropAt = 24,
                      kModifiers = 26;

TEST_F(DropFixture, FilesHoverOnEnterAndEveryMoveThenLeavingEmptiesTheList) {
  auto data = ow::ole::make_data_object({}, std::vector<std::u16string>{u"C:\\art\\a.png", u"C:\\art\\b.tga"});
  EXPECT_EQ(enter(data.get(), ow::MK_CONTROL | ow::MK_SHIFT), ow::DROPEFFECT_COPY);
  EXPECT_EQ(over(ow::MK_ALT), ow::DROPEFFECT_COPY);
  EXPECT_EQ(over(), ow::DROPEFFECT_COPY);
  EXPECT_TRUE(redraw);
  // Enter and both moves each report the modifiers first and then the hover, so a reader of the
  // queue knows the keys before the files.
  ASSERT_EQ(tags(), (std::vector<std::size_t>{kModifiers, kHoverAt, kModifiers, kHoverAt, kModifiers, kHoverAt}));
  const auto& m0 = std::get<ev::ModifiersChanged>(queue[0]).modifiers;
  EXPECT_EQ((std::array{m0.ctrl, m0.shift, m0.alt, m0.win}), (std::array<std::uint8_t, 4>{1, 1, 0, 0}));
  EXPECT_EQ(std::get<ev::ModifiersChanged>(queue[2]).modifiers.alt, 1);
  const auto& first = std::get<ev::FileHoverAt>(queue[1]);
  EXPECT_EQ(first.x, 10.0f);
  EXPECT_EQ(first.y, 20.0f);
  EXPECT_EQ(first.files, (std::vector<std::string>{"C:\\art\\a.png", "C:\\art\\b.tga"}));
  const auto& moved = std::get<ev::FileHoverAt>(queue[3]);
  EXPECT_EQ(moved.x, 30.0f);
  // DragOver is not given the data object, so the list sent with a move was kept from DragEnter.
  EXPECT_EQ(moved.files, first.files);
  // The data object's medium went back each time, and the drop handle too.
  EXPECT_EQ(ow::ole::open_hdrops(), 0U);

  queue.clear();
  EXPECT_EQ(ole()->DragLeave(), com::S_OK);
  ASSERT_EQ(tags(), (std::vector<std::size_t>{kHovered}));
  // The end of a hover is reported as an empty list, not as an event type of its own.
  EXPECT_TRUE(std::get<ev::FilesHovered>(queue[0]).files.empty());
  // A second leave has nothing to end.
  queue.clear();
  EXPECT_EQ(ole()->DragLeave(), com::S_OK);
  EXPECT_TRUE(queue.empty());
}

TEST_F(DropFixture, TextHoversAsPointerMovesAndDropsAsCommittedText) {
  auto data = ow::ole::make_data_object({{ow::CF_UNICODETEXT, utf16_bytes("h\xC3\xA9llo")}});
  EXPECT_EQ(enter(data.get()), ow::DROPEFFECT_COPY);
  // Entering with text reports no position; the pointer is first reported by the move below.
  EXPECT_EQ(tags(), (std::vector<std::size_t>{kModifiers}));
  queue.clear();
  EXPECT_EQ(over(), ow::DROPEFFECT_COPY);
  // The modifiers are sent again although the keys did not change since enter.
  ASSERT_EQ(tags(), (std::vector<std::size_t>{kModifiers, kMoved}));
  EXPECT_EQ(std::get<ev::PointerMoved>(queue[1]).x, 30.0f);
  queue.clear();
  EXPECT_EQ(drop_on(data.get()), ow::DROPEFFECT_COPY);
  // A drop ends the hover first, even for text that was never shown as hovering files.
  ASSERT_EQ(tags(), (std::vector<std::size_t>{kModifiers, kHovered, kText}));
  EXPECT_EQ(std::get<ev::TextCommitted>(queue[2]).text, "h\xC3\xA9llo");
  // The drop ended the drag: a move after it reports nothing.
  queue.clear();
  EXPECT_EQ(over(), ow::DROPEFFECT_NONE);
  EXPECT_TRUE(queue.empty());
}

TEST_F(DropFixture, DroppedDataBecomesFilesOrTextByPrecedence) {
  const auto png = bytes_of("\x89PNG\r\n\x1a\nimage");
  // The length is spelled out because the literal contains zero bytes: 4 header bytes + 6 for
  // "pixels" = 10.
  const auto dib = bytes_of(std::string("\x28\0\0\0pixels", 10));
  const std::string html = "Version:0.9\r\nStartHTML:0000000105\r\n<html><b>x</b></html>";
  auto html_bytes = bytes_of(html);
  html_bytes.push_back(0);
  html_bytes.push_back('!');  // after the terminator: not part of the text
  struct Case {
    const char* name;
    std::vector<ow::ole::DataItem> items;
    // No value means the data object offers no file list at all.
    std::optional<std::vector<std::u16string>> files;
    std::string text;  // expected text, else a saved file
    std::string extension;
    std::vector<std::uint8_t> file_bytes;
  };
  // The cases rank a file list above PNG, PNG above DIB, DIB above text and a link above text. In
  // the link cases the text is listed first, so the order inside the data object does not decide.
  const std::vector<Case> cases{
      {"files over an image", {{format(u"PNG"), png}}, std::vector<std::u16string>{u"/x/a.png"}, "", "", {}},
      {"png", {{format(u"PNG"), png}, {ow::CF_DIB, dib}, {ow::CF_UNICODETEXT, utf16_bytes("t")}}, {}, "", "png", png},
      {"dib, raw", {{ow::CF_DIB, dib}, {ow::CF_UNICODETEXT, utf16_bytes("t")}}, {}, "", "dib", dib},
      {"link over text",
       {{ow::CF_UNICODETEXT, utf16_bytes("text")}, {format(u"UniformResourceLocatorW"), utf16_bytes("https://a.b/c")}},
       {}, "https://a.b/c", "", {}},
      {"an empty link falls to the text",
       {{ow::CF_UNICODETEXT, utf16_bytes("text")}, {format(u"UniformResourceLocatorW"), utf16_bytes("")}},
       {}, "text", "", {}},
      {"html with its header", {{format(u"HTML Format"), html_bytes}}, {}, html, "", {}},
      {"html that is not UTF-8", {{format(u"HTML Format"), bytes_of("\xFF\xFE")}}, {}, "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    queue.clear();
    auto data = ow::ole::make_data_object(c.items, c.files);
    // A case that expects neither files, text nor a saved file is one that must be refused.
    const bool accepted = c.files || !c.text.empty() || !c.extension.empty();
    EXPECT_EQ(drop_on(data.get()), accepted ? ow::DROPEFFECT_COPY : ow::DROPEFFECT_NONE);
    if (!accepted) {
      // A refused drop leaves no event, not even the modifiers.
      EXPECT_TRUE(queue.empty());
      continue;
    }
    if (!c.text.empty()) {
      ASSERT_EQ(tags(), (std::vector<std::size_t>{kModifiers, kHovered, kText}));
      EXPECT_EQ(std::get<ev::TextCommitted>(queue[2]).text, c.text);
      continue;
    }
    ASSERT_EQ(tags(), (std::vector<std::size_t>{kModifiers, kHovered, kDropAt}));
    const auto& at = std::get<ev::FileDropAt>(queue[2]);
    EXPECT_EQ(at.x, 10.0f);
    EXPECT_EQ(at.y, 20.0f);
    if (c.files) {
      EXPECT_EQ(at.files, (std::vector<std::string>{"/x/a.png"}));
      continue;
    }
    const fs::path saved = dropped_path();
    EXPECT_EQ(saved.parent_path(), temp.dir.path());
    EXPECT_EQ(saved.extension(), "." + c.extension);
    // The process number in the name keeps two running processes from choosing the same file.
    EXPECT_TRUE(saved.filename().string().starts_with(fmt::format("welmo_drop_{}_", ::getpid())));
    EXPECT_EQ(read_all(saved), c.file_bytes);
    struct stat st{};
    // lstat looks at the entry itself and would not follow a link. The mask keeps the permission
    // bits, which must let the owner alone read and write.
    ASSERT_EQ(::lstat(saved.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
  }
}

TEST_F(DropFixture, UnknownDataIsRefusedWithOnlyTheModifiersOnEnter) {
  auto data = ow::ole::make_data_object({{format(u"Studio Private"), bytes_of("x")}});
  EXPECT_EQ(enter(data.get()), ow::DROPEFFECT_NONE);
  EXPECT_EQ(tags(), (std::vector<std::size_t>{kModifiers}));
  queue.clear();
  // After a refused enter there is no drag to follow, so moves, the drop and the leave add nothing
  // to the queue.
  EXPECT_EQ(over(), ow::DROPEFFECT_NONE);
  EXPECT_EQ(drop_on(data.get()), ow::DROPEFFECT_NONE);
  EXPECT_EQ(ole()->DragLeave(), com::S_OK);
  EXPECT_TRUE(queue.empty());
  // Nothing at all: no data object.
  EXPECT_EQ(enter(nullptr), ow::DROPEFFECT_NONE);
}

TEST_F(DropFixture, APreCreatedLinkAtTheNextNameIsNeverWrittenThrough) {
  const auto png = bytes_of("png-bytes");
  const auto dib = bytes_of("dib-bytes");
  // Learn the counter from one drop; the next PNG takes the number after it.
  auto probe = ow::ole::make_data_object({{format(u"PNG"), png}});
  drop_on(probe.get());
  const std::string first = fs::path(dropped_path()).stem().string();
  // The number follows the last underscore: "welmo_drop_812_7" gives 7, and the link below takes
  // the name ending in 8. It is read from a real drop because earlier tests in the same process
  // also advance the counter.
  const auto n = std::stoull(first.substr(first.rfind('_') + 1));

  const fs::path victim = temp.dir / "victim";
  { std::ofstream(victim) << "keep"; }
  const fs::path next = temp.dir / fmt::format("welmo_drop_{}_{}.png", ::getpid(), n + 1);
  fs::create_symlink(victim, next);

  queue.clear();
  auto data = ow::ole::make_data_object({{format(u"PNG"), png}, {ow::CF_DIB, dib}});
  EXPECT_EQ(drop_on(data.get()), ow::DROPEFFECT_COPY);
  const fs::path saved = dropped_path();
  // The taken name makes the PNG fail, and the drop goes on to the next format instead of trying
  // another number.
  EXPECT_EQ(saved.extension(), ".dib");
  EXPECT_EQ(read_all(saved), dib);
  // The link's target keeps its content, and the check below shows that the link itself was not
  // replaced.
  EXPECT_EQ(read_all(victim), bytes_of("keep"));
  EXPECT_TRUE(fs::is_symlink(next));
}

TEST_F(DropFixture, AFailedImageWriteFallsThroughAndLeavesNoFile) {
  oslayer::fault::Guard faults;
  // The failure is used up by the first write, the PNG's, so the DIB written after it succeeds.
  faults.arm(oslayer::fault::Op::Write, oslayer::fault::Script().fail(oslayer::win_error::kAccessDenied));
  auto data = ow::ole::make_data_object({{format(u"PNG"), bytes_of("png")}, {ow::CF_DIB, bytes_of("dib")}});
  EXPECT_EQ(drop_on(data.get()), ow::DROPEFFECT_COPY);
  EXPECT_EQ(fs::path(dropped_path()).extension(), ".dib");
  std::size_t pngs = 0;
  // The PNG file may already exist when its write fails, so it has to be removed again and not
  // left behind empty.
  for (const auto& e : fs::directory_iterator(temp.dir.path())) pngs += e.path().extension() == ".png" ? 1 : 0;
  EXPECT_EQ(pngs, 0U);
}

TEST_F(DropFixture, DataAboveTheBoundIsRefusedBeforeAnyCopy) {
  // One byte over the limit, the smallest size that must be refused.
  std::vector<std::uint8_t> big(drop::kMaxDropBytes + 1, 0x41);
  auto data = ow::ole::make_data_object({{format(u"PNG"), std::move(big)}, {ow::CF_UNICODETEXT, utf16_bytes("small")}});
  EXPECT_FALSE(drop::read_hglobal_bytes(data.get(), format(u"PNG")).has_value());
  // Five letters and the terminator are 6 units, or 12 bytes: the raw reader keeps the terminator.
  EXPECT_EQ(drop::read_hglobal_bytes(data.get(), ow::CF_UNICODETEXT)->size(), 12U);
  // The oversized image does not end the drop; it falls through to the text.
  EXPECT_EQ(drop_on(data.get()), ow::DROPEFFECT_COPY);
  ASSERT_EQ(tags(), (std::vector<std::size_t>{kModifiers, kHovered, kText}));
  EXPECT_EQ(std::get<ev::TextCommitted>(queue[2]).text, "small");
}

TEST(DropReaders, Utf16BytesToText) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> text;
  };
  // Text that is empty or starts with a zero unit reads as no value rather than an empty string.
  // An unpaired surrogate becomes U+FFFD and the letter after it survives. The last case is the
  // pair D83D DE00, which joins into one four-byte character.
  const std::vector<Case> cases{
      {{}, std::nullopt},
      {{0, 0, 'a', 0}, std::nullopt},             // stops at the first 0 unit
      {{'a', 0, 'b'}, "a"},                       // an odd last byte is ignored
      {{'a', 0, 0x00, 0xD8, 'b', 0}, "a\xEF\xBF\xBD" "b"},  // unpaired high surrogate
      {{0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(drop::utf16_bytes_to_text(c.bytes), c.text);
  EXPECT_FALSE(drop::read_hglobal_bytes(nullptr, ow::CF_UNICODETEXT).has_value());
}

TEST_F(DropFixture, ShellFileDropsSkipEmptyNamesAndAlwaysFinish) {
  std::uint8_t held = 0;
  bool tracking = false;
  std::uint16_t pending = 0;
  // The state holds pointers to the locals above and to the queue, so they have to stay alive
  // while messages are translated.
  const welmo_platform::win32::seams::InputState state{1.0f, &tracking, &held, &pending, &queue};
  auto send = [&](ow::HDROP h) {
    return welmo_platform::win32::seams::translate_input_message(w, ow::WM_DROPFILES, reinterpret_cast<ow::WPARAM>(h),
                                                                  0, state);
  };
  // A low surrogate with no high one before it, which cannot be turned into UTF-8 as it stands.
  const std::u16string broken{u'/', u'a', static_cast<char16_t>(0xDC00)};
  // Ownership of the handle goes to the message. A result of 0 says it was handled. Empty names
  // are left out and the broken unit becomes U+FFFD.
  EXPECT_EQ(send(ow::ole::make_hdrop({u"", u"/x/one", u"", broken})), 0);
  ASSERT_EQ(tags(), (std::vector<std::size_t>{kDropped}));
  EXPECT_EQ(std::get<ev::FilesDropped>(queue[0]).files, (std::vector<std::string>{"/x/one", "/a\xEF\xBF\xBD"}));

  queue.clear();
  EXPECT_EQ(send(ow::ole::make_hdrop({u"", u""})), 0);
  EXPECT_TRUE(queue.empty());
  // One finish per message, including the second, which had no usable name and queued no event.
  EXPECT_EQ(fake->calls("DragFinish").size(), 2U);
  EXPECT_EQ(ow::ole::open_hdrops(), 0U);
}

TEST_F(DropFixture, WithoutRegistrationShellDropsStillArrive) {
  // Taken while the fixture's own target is registered, so equality below means the two failed
  // attempts left no object behind.
  const std::int64_t live = com::live_objects();
  {
    oslayer::modules::Override o;
    // Here the function cannot be found; further down it is found but fails. Both must give a null
    // target.
    o.set_missing("ole32.dll", "RegisterDragDrop", true);
    EXPECT_EQ(drop::register_drop_target(w, &queue, &redraw), nullptr);
  }
  fake->fail_calls({"RegisterDragDrop"});
  EXPECT_EQ(drop::register_drop_target(w, &queue, &redraw), nullptr);
  EXPECT_EQ(com::live_objects(), live);

  // The event loop's fallback: the shell's drop message, one event, no hover.
  std::uint8_t held = 0;
  bool tracking = false;
  std::uint16_t pending = 0;
  const welmo_platform::win32::seams::InputState state{1.0f, &tracking, &held, &pending, &queue};
  EXPECT_EQ(welmo_platform::win32::seams::translate_input_message(
                w, ow::WM_DROPFILES, reinterpret_cast<ow::WPARAM>(ow::ole::make_hdrop({u"/x/a", u"/x/b"})), 0, state),
            0);
  ASSERT_EQ(tags(), (std::vector<std::size_t>{kDropped}));
  // Both paths arrive in a single event.
  EXPECT_EQ(std::get<ev::FilesDropped>(queue[0]).files.size(), 2U);
}

// A data object whose every call fails inside.
struct ThrowingData final : ow::IDataObject {
  com::HRESULT QueryInterface(com::REFIID, void**) override { return com::E_NOINTERFACE; }
  // The object lives on the stack, so the counts are fixed and no Release can delete it.
  com::ULONG AddRef() override { return 1; }
  com::ULONG Release() override { return 1; }
  // An exception must not cross a COM call, so the target has to turn this one into a result code.
  com::HRESULT GetData(const ow::FORMATETC*, ow::STGMEDIUM*) override { throw std::runtime_error("broken source"); }
  com::HRESULT QueryGetData(const ow::FORMATETC*) override { throw std::runtime_error("broken source"); }
};

TEST_F(DropFixture, FailuresInsideMethodsStayInsideAndTheObjectGoesWithItsLastReference) {
  ThrowingData bad;
  ow::DWORD effect = 0;
  // The exception thrown while the formats are queried comes back as E_FAIL.
  EXPECT_EQ(ole()->DragEnter(&bad, 0, {0, 0}, &effect), com::E_FAIL);
  EXPECT_EQ(ole()->Drop(&bad, 0, {0, 0}, &effect), com::E_FAIL);
  // The same throwing object now gives E_POINTER, so the effect pointer is checked before the data
  // is touched.
  EXPECT_EQ(ole()->DragEnter(&bad, 0, {0, 0}, nullptr), com::E_POINTER);
  EXPECT_TRUE(queue.empty());

  // Starts non-null so that the check below can see the failed query clear it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(ole()->QueryInterface(com::IUnknown::kIid, nullptr), com::E_POINTER);
  EXPECT_EQ(ole()->QueryInterface(ow::IDataObject::kIid, &out), com::E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(ole()->QueryInterface(ow::IDropTarget::kIid, &out), com::S_OK);
  // The query raised the count to 3, and Release returns what is left.
  EXPECT_EQ(static_cast<ow::IDropTarget*>(out)->Release(), 2U);  // the caller's and OLE's remain

  const std::int64_t live = com::live_objects();
  drop::revoke_drop_target(w, target);
  // The fixture's reference went with the revoke; without this, TearDown would release it a second
  // time.
  target = nullptr;
  EXPECT_EQ(ole(), nullptr);
  // With both references gone, exactly one object was destroyed.
  EXPECT_EQ(com::live_objects(), live - 1);

  // Without RevokeDragDrop the revocation is skipped; the caller's
  // reference still goes.
  auto* again = drop::register_drop_target(w, &queue, &redraw);
  ASSERT_NE(again, nullptr);
  {
    oslayer::modules::Override o;
    o.set_missing("ole32.dll", "RevokeDragDrop", true);
    drop::revoke_drop_target(w, again);
  }
  // OLE still holds its reference, so the object lives on although the caller has given up its
  // own.
  EXPECT_EQ(ole(), again);
  EXPECT_EQ(fake->calls("RevokeDragDrop").size(), 1U);  // the first revoke only
  EXPECT_EQ(ow::RevokeDragDrop(w), com::S_OK);          // OLE's reference, the last
  EXPECT_EQ(com::live_objects(), live - 1);
}

TEST_F(DropFixture, WithoutReleaseStgMediumTheBytesAreStillRead) {
  oslayer::modules::Override o;
  o.set_missing("ole32.dll", "ReleaseStgMedium", true);
  auto data = ow::ole::make_data_object({{ow::CF_UNICODETEXT, utf16_bytes("kept")}});
  EXPECT_EQ(drop_on(data.get()), ow::DROPEFFECT_COPY);
  // Reading the bytes does not depend on the function that releases the medium.
  EXPECT_EQ(std::get<ev::TextCommitted>(queue.back()).text, "kept");
  EXPECT_TRUE(fake->calls("ReleaseStgMedium").empty());
}

// A fresh process: its first image drop is number 1.
VESK_TEST_HELPER(first_png_drop) {
  // The exit code tells the parent which check failed. The inner block ends before the exit
  // because std::exit does not destroy local objects.
  int code = 0;
  {
    ow::BackendScope scope(std::make_shared<ow::FakeDisplay>());
    std::vector<InputEvent> queue;
    // Made directly, with no window, redraw flag or registration, so the one reference from new is
    // given back by the Release below.
    auto* target = new drop::DropTarget(nullptr, &queue, nullptr);
    auto data = ow::ole::make_data_object({{ow::RegisterClipboardFormatW(u"PNG"), {1, 2, 3}}});
    ow::DWORD effect = 0;
    const fs::path expected = oslayer::env::temp_dir() / fmt::format("welmo_drop_{}_1.png", ::getpid());
    // Three events are expected: the modifiers, the end of the hover and the file drop.
    if (target->Drop(data.get(), 0, {0, 0}, &effect) != com::S_OK || queue.size() != 3) {
      code = 2;
    } else if (const auto* at = std::get_if<ev::FileDropAt>(&queue[2]); at == nullptr || at->files.size() != 1) {
      code = 3;
    } else if (at->files[0] != expected.string() || !fs::exists(expected)) {
      code = 4;
    } else {
      // The name is sent after the file was seen to exist, so the parent knows there was something
      // to remove.
      link.send(expected.filename().string());
    }
    target->Release();
  }
  if (code != 0) return code;
  // A normal exit, so the exit handlers run.
  std::fflush(nullptr);
  // std::exit runs the registered exit handlers, which an abrupt end of the process would skip.
  std::exit(0);
}

TEST(DropProcess, TheFirstImageOfAProcessIsNumberOneAndGoesAtExit) {
  // Set before the child is started, so that the child inherits this TMPDIR.
  TempFolder temp;
  auto child = vesk_testing::ChildProcess::spawn_self("first_png_drop");
  EXPECT_EQ(child.receive(), fmt::format("welmo_drop_{}_1.png", child.pid()));
  EXPECT_EQ(child.wait(), 0);
  // Removed when the child exited.
  std::size_t left = 0;
  // Counted while temp is still in scope, so an empty directory is the child's doing and not the
  // destructor's.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(temp.dir.path())) ++left;
  EXPECT_EQ(left, 0U);
}

}  // namespace win32_drop_test
