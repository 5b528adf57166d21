#include "oslayer/modules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "oslayer/com.hpp"
#include "oslayer/env.hpp"
#include "oslayer/kernel.hpp"
#include "oslayer/utf16.hpp"

namespace modules_test {

using namespace oslayer::modules;

int answer() { return 42; }

TEST(ModuleTable, LoadsProvidersByNameAndFindsEntryPoints) {
  register_provider("vesk-test.dll", {{"Answer", entry(&answer)}});
  // The name is registered in lower case and found in mixed case, so module names ignore case,
  // unlike the entry point names below.
  HMODULE m = LoadLibraryW(u"VESK-Test.DLL");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetModuleHandleW(u"vesk-test.dll"), m);
  auto* fn = reinterpret_cast<int (*)()>(GetProcAddress(m, "Answer"));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(), 42);
  EXPECT_EQ(GetProcAddress(m, "answer"), nullptr);  // entry points match exactly
  EXPECT_EQ(LoadLibraryW(u"vesk-test.dll"), m);
  // Two LoadLibraryW calls count, but the GetModuleHandleW between them does not. Two FreeLibrary
  // calls therefore unload the module and the third fails.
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
    // The provider has to be switched back on first, or the hidden entry point could not be told
    // from a module that is not there.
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
  // The override lasts to the end of the test, so the module is still present when it is freed.
  Override o;
  o.set_absent("vesk-optin.dll", false);
  HMODULE opt = LoadLibraryW(u"vesk-optin.dll");
  EXPECT_NE(opt, nullptr);
  FreeLibrary(opt);
}

TEST(ComInjection, ScriptsPassThenFailThenRunOutPerCall) {
  namespace inject = oslayer::com::inject;
  using oslayer::com::E_FAIL;
  using oslayer::com::E_OUTOFMEMORY;
  using oslayer::com::S_OK;
  {
    inject::Guard g;
    // Calls 1 and 2 pass, call 3 gives E_FAIL, calls 4 and 5 give E_OUTOFMEMORY, and from call 6
    // on the script has run out and everything passes.
    g.arm("IThing::Make", inject::Script().pass(2).fail(E_FAIL).fail(E_OUTOFMEMORY, 2));
    const oslayer::com::HRESULT expected[] = {S_OK, S_OK, E_FAIL, E_OUTOFMEMORY, E_OUTOFMEMORY, S_OK, S_OK};
    for (const auto want : expected) {
      EXPECT_EQ(inject::check("IThing::Other"), S_OK);  // scripts are per call name
      EXPECT_EQ(inject::check("IThing::Make"), want);
    }
    // Passing calls and those after the script's end count as hits too. IThing::Other was checked
    // just as often but never armed, so it stays at 0.
    EXPECT_EQ(inject::hits("IThing::Make"), 7u);
    EXPECT_EQ(inject::hits("IThing::Other"), 0u);
    // Arming again starts the script over.
    g.arm("IThing::Make", inject::Script().fail(E_FAIL));
    EXPECT_EQ(inject::check("IThing::Make"), E_FAIL);
    EXPECT_EQ(inject::hits("IThing::Make"), 1u);
  }
  // The guard disarmed everything.
  EXPECT_EQ(inject::check("IThing::Make"), S_OK);
  EXPECT_EQ(inject::hits("IThing::Make"), 0u);
}

TEST(KernelLocale, UserDefaultLocaleNameFromThePosixVariables) {
  struct Case {
    oslayer::env::VariableMap variables;
    // The size includes the terminator: "pt-BR" is 5 units and needs 6, so with 5 the call gives 0
    // and does not cut the name.
    int units;  // buffer size
    std::u16string expected;  // empty: the call gives 0
  };
  const Case cases[] = {
      {{{"LANG", "pt_BR.UTF-8"}}, 85, u"pt-BR"},
      {{{"LANG", "pt_BR.UTF-8"}}, 6, u"pt-BR"},  // exactly room for the terminator
      {{{"LANG", "pt_BR.UTF-8"}}, 5, u""},
      {{{"LANG", "sr_RS@latin"}}, 85, u"sr-RS"},
      {{{"LC_MESSAGES", "en_GB"}, {"LANG", "pt_BR"}}, 85, u"en-GB"},
      {{{"LC_ALL", "C"}, {"LANG", "pt_BR"}}, 85, u""},
      {{{"LANG", "POSIX"}}, 85, u""},
      {{{"LANG", "bad name"}}, 85, u""},
      {{}, 85, u""},
  };
  for (const Case& c : cases) {
    // The empty case expects 0, so the process's own LANG must be out of sight while this object
    // lives.
    const oslayer::env::ScopedVariables env(c.variables);
    // The buffer is larger than any size passed in and filled with a marker, so the terminator
    // found below must have been written by the call.
    std::u16string buffer(100, u'?');
    const int written = oslayer::kernel::GetUserDefaultLocaleName(buffer.data(), c.units);
    if (c.expected.empty()) {
      EXPECT_EQ(written, 0);
    } else {
      ASSERT_EQ(written, static_cast<int>(c.expected.size() + 1));
      EXPECT_EQ(buffer.substr(0, c.expected.size()), c.expected);
      EXPECT_EQ(buffer[c.expected.size()], u'\0');
    }
  }
  HMODULE kernel = GetModuleHandleW(u"kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  EXPECT_NE(GetProcAddress(kernel, "GetUserDefaultLocaleName"), nullptr);
}

TEST(KernelEvents, AutoAndManualResetWaits) {
  using namespace oslayer::kernel;
  // The second argument chooses manual reset and the third the initial state: this event resets
  // itself and starts signalled, so one wait succeeds and uses the signal up.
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

  // The count is compared with itself, not with a fixed number, because other handles may be open
  // in the process.
  const std::size_t open = open_handles();
  EXPECT_TRUE(CloseHandle(a));
  EXPECT_TRUE(CloseHandle(m));
  EXPECT_EQ(open_handles(), open - 2);
  // A closed handle is refused with a result and not a crash: closing again gives false and
  // waiting gives WAIT_FAILED.
  EXPECT_FALSE(CloseHandle(a));
  EXPECT_EQ(WaitForSingleObjectEx(a, 0, FALSE), WAIT_FAILED);
  // Only unnamed events can be created; a name makes the call return null.
  EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, u"named"), nullptr);
}

}  // namespace modules_test

namespace modules_test {

TEST(LoadedImages, FileNameFollowsTheWindowsTruncationRule) {
  namespace m = oslayer::modules;
  // The function is linked into the test program, so its address leads to the image of the running
  // executable.
  const m::ImageHandle self = m::image_containing(reinterpret_cast<const void*>(&m::image_containing));
  ASSERT_NE(self, nullptr);
  const std::string exe = std::filesystem::canonical("/proc/self/exe").string();
  const std::u16string units = oslayer::utf16::to_units(exe);

  std::vector<char16_t> buffer(units.size() + 1, u'x');
  // Starts at a value the call should not leave behind, so the 0 below shows that success writes
  // the error too.
  std::int32_t error = -1;
  EXPECT_EQ(m::image_file_name(self, buffer.data(), static_cast<std::uint32_t>(buffer.size()), error), units.size());
  EXPECT_EQ(error, 0);
  EXPECT_EQ(std::u16string(buffer.data()), units);

  // One unit short: cut, terminated, the size returned and 122 reported.
  std::fill(buffer.begin(), buffer.end(), u'x');
  // The return value equals that of the full copy above: with N units of name, a buffer of N + 1
  // and one of N both give N. A caller has to look at error to notice that the last unit was lost.
  EXPECT_EQ(m::image_file_name(self, buffer.data(), static_cast<std::uint32_t>(units.size()), error), units.size());
  EXPECT_EQ(error, 122);
  EXPECT_EQ(std::u16string(buffer.data()), units.substr(0, units.size() - 1));

  EXPECT_EQ(m::image_containing(nullptr), nullptr);
  EXPECT_EQ(m::image_file_name(nullptr, buffer.data(), 16, error), 0u);
  EXPECT_EQ(error, 126);
  int on_the_stack = 0;
  EXPECT_EQ(m::image_containing(&on_the_stack), nullptr);
}

}  // namespace modules_test
