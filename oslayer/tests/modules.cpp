#include "oslayer/modules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "oslayer/kernel.hpp"
#include "oslayer/utf16.hpp"

namespace {

using namespace oslayer::modules;

int answer() { return 42; }

TEST(ModuleTable, LoadsProvidersByNameAndFindsEntryPoints) {
  register_provider("vesk-test.dll", {{"Answer", entry(&answer)}});
  HMODULE m = LoadLibraryW(u"VESK-Test.DLL");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetModuleHandleW(u"vesk-test.dll"), m);
  auto* fn = reinterpret_cast<int (*)()>(GetProcAddress(m, "Answer"));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(), 42);
  EXPECT_EQ(GetProcAddress(m, "answer"), nullptr);  // entry points match exactly
  EXPECT_EQ(LoadLibraryW(u"vesk-test.dll"), m);
  EXPECT_EQ(load_count("vesk-test.dll"), 2u);
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_FALSE(FreeLibrary(m));
  EXPECT_EQ(GetProcAddress(m, "Answer"), nullptr);  // not loaded any more
  EXPECT_EQ(GetModuleHandleW(u"vesk-test.dll"), nullptr);
  EXPECT_EQ(LoadLibraryW(u"no-such.dll"), nullptr);
  EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST(ModuleTable, OverridesMakeProvidersAbsentOrHideEntryPointsUntilTheyEnd) {
  register_provider("vesk-switch.dll", {{"Answer", entry(&answer)}});
  {
    Override o;
    o.set_absent("vesk-switch.dll", true);
    EXPECT_EQ(LoadLibraryW(u"vesk-switch.dll"), nullptr);
    o.set_absent("vesk-switch.dll", false).set_missing("vesk-switch.dll", "Answer", true);
    HMODULE m = LoadLibraryW(u"vesk-switch.dll");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetProcAddress(m, "Answer"), nullptr);
    FreeLibrary(m);
  }
  HMODULE m = LoadLibraryW(u"vesk-switch.dll");
  ASSERT_NE(m, nullptr);
  EXPECT_NE(GetProcAddress(m, "Answer"), nullptr);
  FreeLibrary(m);
  // A provider registered absent stays absent until switched on.
  register_provider("vesk-optin.dll", {{"Answer", entry(&answer)}}, true);
  EXPECT_EQ(LoadLibraryW(u"vesk-optin.dll"), nullptr);
  Override o;
  o.set_absent("vesk-optin.dll", false);
  HMODULE opt = LoadLibraryW(u"vesk-optin.dll");
  EXPECT_NE(opt, nullptr);
  FreeLibrary(opt);
}

TEST(KernelEvents, AutoAndManualResetWaits) {
  using namespace oslayer::kernel;
  HANDLE a = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(WaitForSingleObjectEx(a, 0, FALSE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObjectEx(a, 0, FALSE), WAIT_TIMEOUT);  // consumed
  EXPECT_TRUE(SetEvent(a));
  EXPECT_TRUE(SetEvent(a));  // still one signal
  EXPECT_EQ(WaitForSingleObjectEx(a, 10, FALSE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObjectEx(a, 0, FALSE), WAIT_TIMEOUT);

  HANDLE m = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_TRUE(SetEvent(m));
  EXPECT_EQ(WaitForSingleObjectEx(m, 0, FALSE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObjectEx(m, 0, FALSE), WAIT_OBJECT_0);  // stays set
  EXPECT_TRUE(ResetEvent(m));
  EXPECT_EQ(WaitForSingleObjectEx(m, 0, FALSE), WAIT_TIMEOUT);

  const std::size_t open = open_handles();
  EXPECT_TRUE(CloseHandle(a));
  EXPECT_TRUE(CloseHandle(m));
  EXPECT_EQ(open_handles(), open - 2);
  EXPECT_FALSE(CloseHandle(a));
  EXPECT_EQ(WaitForSingleObjectEx(a, 0, FALSE), WAIT_FAILED);
  EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, u"named"), nullptr);
}

}  // namespace

namespace {

TEST(LoadedImages, FileNameFollowsTheWindowsTruncationRule) {
  namespace m = oslayer::modules;
  const m::ImageHandle self = m::image_containing(reinterpret_cast<const void*>(&m::image_containing));
  ASSERT_NE(self, nullptr);
  const std::string exe = std::filesystem::canonical("/proc/self/exe").string();
  const std::u16string units = oslayer::utf16::to_units(exe);

  std::vector<char16_t> buffer(units.size() + 1, u'x');
  std::int32_t error = -1;
  EXPECT_EQ(m::image_file_name(self, buffer.data(), static_cast<std::uint32_t>(buffer.size()), error), units.size());
  EXPECT_EQ(error, 0);
  EXPECT_EQ(std::u16string(buffer.data()), units);

  // One unit short: cut, terminated, the size returned and 122 reported.
  std::fill(buffer.begin(), buffer.end(), u'x');
  EXPECT_EQ(m::image_file_name(self, buffer.data(), static_cast<std::uint32_t>(units.size()), error), units.size());
  EXPECT_EQ(error, 122);
  EXPECT_EQ(std::u16string(buffer.data()), units.substr(0, units.size() - 1));

  EXPECT_EQ(m::image_containing(nullptr), nullptr);
  EXPECT_EQ(m::image_file_name(nullptr, buffer.data(), 16, error), 0u);
  EXPECT_EQ(error, 126);
  int on_the_stack = 0;
  EXPECT_EQ(m::image_containing(&on_the_stack), nullptr);
}

}  // namespace
