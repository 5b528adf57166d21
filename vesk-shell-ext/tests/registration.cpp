// The extension's own registration on a redirected registry.

#include "vesk-shell-ext/registration.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "oslayer/fault.hpp"
#include "oslayer/registry.hpp"
#include "vesk-core/shell_registration.hpp"
#include "vesk-shell-ext/com_server.hpp"
#include "vesk-shell-ext/shell_api.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace registration_test {

using namespace vesk_shell_ext::abi;
namespace reg = oslayer::registry;
namespace fault = oslayer::fault;
namespace layout = vesk_core::shell_registration;
namespace rs = vesk_shell_ext::registration;
namespace shell_api = vesk_shell_ext::shell_api;

// The desktop client installs the same layout: its golden files are the
// extension's too.
constexpr const char* kDll = "C:\\Vesk\\vesk_shell.dll";
// Opened in binary mode so line ends are compared as stored. A missing file is reported here and
// gives an empty string, which then fails the comparison as well.
std::string client_golden(std::string_view name) {
  const auto file =
      (std::filesystem::path(VESK_TEST_DATA_DIR) / "../../../vesk-client/tests/data" / name).lexically_normal();
  std::ifstream in(file, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Any status other than success counts as absent, not just a missing key.
bool key_exists(std::string_view path) {
  reg::Key k;
  return reg::open_key(reg::Key::current_user(), path, k) == reg::status::kSuccess;
}

// Every key the full layout writes.
std::vector<std::string> layout_keys() {
  std::vector<std::string> keys;
  // A class takes two keys, its own and the InprocServer32 key below it.
  const auto add_class = [&](std::string_view clsid) {
    keys.push_back(std::string(layout::kClsidKeyPrefix) + std::string(clsid));
    keys.push_back(keys.back() + "\\InprocServer32");
  };
  add_class(layout::kContextMenuClsid);
  for (auto k : layout::kContextMenuHandlerKeys) keys.emplace_back(k);
  for (const auto& row : layout::kOverlays) {
    add_class(row.clsid);
    keys.push_back(std::string(layout::kOverlayIdentifiersKey) + "\\" + std::string(row.identifier));
  }
  return keys;
}

std::size_t overlay_identifier_count() {
  std::size_t n = 0;
  // key_exists adds 0 or 1 per row, so the result lies between 0 and the number of overlay rows.
  for (const auto& row : layout::kOverlays)
    n += key_exists(std::string(layout::kOverlayIdentifiersKey) + "\\" + std::string(row.identifier));
  return n;
}

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registry calls now work on the temporary folder. TearDown ends the redirection before dir_
    // is destroyed, since members go after it has run.
    reg::set_root(dir_.path());
    shell_api::clear_change_notifications();
  }
  void TearDown() override { reg::set_root(std::nullopt); }
  // A failed dump is reported and read as empty text, so the caller's comparison goes on without
  // touching an absent value.
  static std::string dump() {
    auto d = reg::dump(reg::Hive::CurrentUser);
    EXPECT_TRUE(d.has_value());
    return d.value_or("");
  }
  static std::vector<shell_api::ChangeNotification> notified_once() {
    return {{shell_api::SHCNE_ASSOCCHANGED, shell_api::SHCNF_IDLIST}};
  }
  vesk_testing::TempDir dir_{"shellreg"};
  fault::Guard faults_;
};

TEST_F(Registration, FullLayoutIsTheClientsLayout) {
  ASSERT_EQ(rs::register_shell_extension(kDll, false), S_OK);
  // The whole hive is compared, so a key or value too many fails as surely as a missing one.
  EXPECT_EQ(dump(), client_golden("shell_registration_full.txt"));
  // Again: the same layout, nothing duplicated.
  ASSERT_EQ(rs::register_shell_extension(kDll, false), S_OK);
  EXPECT_EQ(dump(), client_golden("shell_registration_full.txt"));
}

TEST_F(Registration, EssentialLayoutRemovesTheOptionalOverlays) {
  // The full layout goes in first, so the essential one has to delete the extra overlays and not
  // merely leave them out.
  ASSERT_EQ(rs::register_shell_extension(kDll, false), S_OK);
  ASSERT_EQ(rs::register_shell_extension(kDll, true), S_OK);
  EXPECT_EQ(dump(), client_golden("shell_registration_essential.txt"));
}

TEST_F(Registration, PathsThatAreNotAbsoluteWriteNothing) {
  // C:vesk_shell.dll has a drive but no root: it depends on the current folder of that drive and
  // is refused like the other relative paths.
  for (const char* path : {"", "   ", "vesk_shell.dll", "Vesk\\vesk_shell.dll", "C:vesk_shell.dll"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(rs::register_shell_extension(path, false), E_INVALIDARG);
  }
  // The dump of an empty hive, so the path is checked before any key is created.
  EXPECT_EQ(dump(), "HKCU\n");
  EXPECT_EQ(rs::register_shell_extension("/opt/vesk/libvesk-shell.so", false), S_OK);
  EXPECT_EQ(rs::register_shell_extension("\\\\server\\share\\vesk_shell.dll", false), S_OK);
}

TEST_F(Registration, AFailedWriteRemovesEveryRecordedKeyAndNotifiesNothing) {
  // 42 writes in all, each one key create and one value set: the first, in
  // the first class group, the handler keys, an overlay group, the last.
  for (std::uint32_t n : {0u, 2u, 3u, 5u, 20u, 41u}) {
    SCOPED_TRACE(n);
    for (const auto op : {fault::Op::RegistryCreateKey, fault::Op::RegistrySetValue}) {
      // Each round starts from an empty hive. This runs before the fault is armed, and its
      // notifications are cleared so that only the failing registration is judged.
      ASSERT_EQ(rs::unregister_shell_extension(), S_OK);
      shell_api::clear_change_notifications();
      fault::Guard guard;
      // n calls succeed and the next one fails: n = 0 breaks the first write, n = 41 the
      // forty-second and last.
      guard.arm(op, fault::Script().pass(n).fail(5));
      // The caller gets the registry's own error as an HRESULT, even though the keys were removed
      // in between.
      EXPECT_EQ(rs::dll_register_server(), hresult_from_win32(5));
      for (const auto& key : layout_keys()) EXPECT_FALSE(key_exists(key)) << key;
      EXPECT_TRUE(shell_api::change_notifications().empty());
    }
  }
  // One past the last write: the registration is whole.
  {
    fault::Guard guard;
    // All 42 value writes pass, so the armed failure is never reached.
    guard.arm(fault::Op::RegistrySetValue, fault::Script().pass(42).fail(5));
    EXPECT_EQ(rs::dll_register_server(), S_OK);
    for (const auto& key : layout_keys()) EXPECT_TRUE(key_exists(key)) << key;
  }
}

TEST_F(Registration, InstallChoosesTheLayoutFromItsCommandLine) {
  struct Case {
    const char16_t* command_line;
    std::size_t overlays;
  };
  // The word is found anywhere in the text and in any case, so x-NonEssentialY selects the small
  // layout too. Null and empty text mean the full one. Going back and forth between 5 and 9 shows
  // that each install both adds and removes overlays.
  for (const Case& c : {Case{u"/ESSENTIAL", 5}, Case{nullptr, 9}, Case{u"", 9}, Case{u"x-NonEssentialY", 5},
                        Case{u"/full", 9}}) {
    ASSERT_EQ(rs::dll_install(kTrue, c.command_line), S_OK);
    EXPECT_EQ(overlay_identifier_count(), c.overlays);
  }
  // One notification for each of the five installs.
  EXPECT_EQ(shell_api::change_notifications().size(), 5u);
  // Uninstalling removes all overlays whatever the command line says.
  ASSERT_EQ(rs::dll_install(kFalse, u"/ESSENTIAL"), S_OK);
  EXPECT_EQ(overlay_identifier_count(), 0u);
}

TEST_F(Registration, RegisterServerNamesThisModuleAndNotifiesOnce) {
  ASSERT_EQ(rs::dll_register_server(), S_OK);
  EXPECT_EQ(shell_api::change_notifications(), notified_once());
  // This entry point takes no path, so the value written must be the location of the running
  // module itself.
  const auto path = vesk_shell_ext::com_server::module_file_path();
  ASSERT_TRUE(path);
  reg::Key k;
  ASSERT_EQ(reg::open_key(reg::Key::current_user(),
                          std::string(layout::kClsidKeyPrefix) + std::string(layout::kContextMenuClsid) +
                              "\\InprocServer32",
                          k),
            0);
  std::uint8_t data[4096];
  // Goes in as the buffer's capacity and comes back as the number of bytes used, which bounds the
  // text read below.
  std::uint32_t size = sizeof data, type = 0;
  // The empty name addresses the key's default value.
  ASSERT_EQ(reg::query_value(k, "", &type, data, &size), 0);
  EXPECT_EQ(reg::sz_text({data, size}), *path);
  EXPECT_EQ(overlay_identifier_count(), 9u);
}

TEST_F(Registration, UnregisterRemovesEverythingAndAnEmptyHiveIsNoFailure) {
  // Nothing has been registered yet, and removing absent keys still counts as success.
  EXPECT_EQ(rs::dll_unregister_server(), S_OK);
  ASSERT_EQ(rs::register_shell_extension(kDll, false), S_OK);
  EXPECT_EQ(rs::dll_unregister_server(), S_OK);
  for (const auto& key : layout_keys()) EXPECT_FALSE(key_exists(key)) << key;
  EXPECT_EQ(shell_api::change_notifications().size(), 2u);
}

}  // namespace registration_test
