// The registry stand-in: key and value semantics with their status numbers,
// sharing between processes, injected failures, the hive file and the
// machine identity of the default root.
#include "oslayer/registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "oslayer/env.hpp"
#include "oslayer/fault.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace registry_test {

namespace reg = oslayer::registry;
using reg::Key;

constexpr const char* kInproc = R"(Software\Classes\CLSID\{0A1B2C3D-0000-4000-8000-00000000000A}\InprocServer32)";
constexpr const char* kOverlays = R"(Software\Microsoft\Windows\CurrentVersion\Explorer\ShellIconOverlayIdentifiers)";

class Registry : public ::testing::Test {
 protected:
  void SetUp() override { reg::set_root(dir_.path()); }
  void TearDown() override { reg::set_root(std::nullopt); }

  // Creates the key and sets one value; asserts both succeed.
  static void put(Key root, std::string_view path, std::string_view name, std::uint32_t type,
                  const std::vector<std::uint8_t>& data) {
    Key k;
    ASSERT_EQ(reg::create_key(root, path, k), reg::status::kSuccess) << path;
    ASSERT_EQ(reg::set_value(k, name, type, data), reg::status::kSuccess) << path;
    EXPECT_EQ(reg::close_key(k), reg::status::kSuccess);
  }
  static void put_sz(std::string_view path, std::string_view name, std::string_view text) {
    put(Key::current_user(), path, name, reg::kRegSz, reg::sz_data(text));
  }

  struct Got {
    reg::Status status;
    std::uint32_t size;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
  };
  static Got get(std::string_view path, std::string_view name, std::uint32_t flags, std::uint32_t buffer) {
    Got g{};
    std::vector<std::uint8_t> buf(buffer);
    g.size = buffer;
    g.status = reg::get_value(Key::current_user(), path, name, flags, &g.type, buf.data(), &g.size);
    if (g.status == reg::status::kSuccess) g.data.assign(buf.begin(), buf.begin() + g.size);
    return g;
  }

  vesk_testing::TempDir dir_{"vreg"};
};

TEST_F(Registry, KeysAndValuesFollowTheWin32Rules) {
  const std::string library = "/opt/vesk/lib/libvesk-shell.so";
  put_sz(kInproc, "", library);
  put_sz(kInproc, "ThreadingModel", "Apartment");
  put_sz(std::string(kOverlays) + R"(\   Vesk01Synced)", "", "{0A1B2C3D-0000-4000-8000-000000000001}");
  put_sz(R"(Software\Classes\*\shellex\ContextMenuHandlers\Vesk)", "", "{X}");
  put(Key::current_user(), R"(Software\Vesk)", "Count", reg::kRegDword, {1, 0, 0, 0});
  put(Key::current_user(), R"(Software\Vesk)", "Raw", reg::kRegSz, {'a', 0, 'b', 0});  // no terminator

  const std::string overlays_lower = "software\\microsoft\\windows\\currentversion\\explorer\\shelliconoverlayidentifiers";
  struct Case {
    std::string path;
    const char* name;
    std::uint32_t flags;
    std::uint32_t buffer;
    reg::Status status;
    std::uint32_t size;  // reported size (also for 234)
    std::optional<std::string> text;
  };
  const auto lib_bytes = static_cast<std::uint32_t>(2 * library.size() + 2);
  const Case cases[] = {
      {kInproc, "ThreadingModel", reg::kRrfRtRegSz, 512, 0, 20, "Apartment"},
      {"SOFTWARE\\classes\\Clsid\\{0a1b2c3d-0000-4000-8000-00000000000a}\\inprocserver32", "threadingMODEL",
       reg::kRrfRtRegSz, 512, 0, 20, "Apartment"},
      {kInproc, "", reg::kRrfRtRegSz, 512, 0, lib_bytes, library},
      {overlays_lower + "\\   vesk01SYNCED", "", reg::kRrfRtRegSz, 512, 0, 78,
       "{0A1B2C3D-0000-4000-8000-000000000001}"},
      {std::string(kOverlays) + "\\Vesk01Synced", "", reg::kRrfRtRegSz, 512, 2, 512, std::nullopt},
      {std::string(kOverlays) + "\\ Vesk01Synced", "", reg::kRrfRtRegSz, 512, 2, 512, std::nullopt},
      {R"(Software\Classes\*\shellex\ContextMenuHandlers\Vesk)", "", reg::kRrfRtRegSz, 512, 0, 8, "{X}"},
      {kInproc, "ThreadingModel", reg::kRrfRtRegSz, 19, 234, 20, std::nullopt},  // too small: needed size
      {kInproc, "ThreadingModel", reg::kRrfRtRegSz, 20, 0, 20, "Apartment"},
      {R"(Software\Vesk)", "Count", reg::kRrfRtRegSz, 512, 1630, 512, std::nullopt},
      {R"(Software\Vesk)", "Count", reg::kRrfRtRegDword, 512, 0, 4, std::nullopt},
      {R"(Software\Vesk)", "Count", reg::kRrfRtAny, 512, 0, 4, std::nullopt},
      {R"(Software\Vesk)", "ThreadingModel", reg::kRrfRtRegSz, 512, 2, 512, std::nullopt},
      {R"(Software\Vesk)", "Raw", reg::kRrfRtRegSz, 512, 0, 6, "ab"},  // a zero is added
      {R"(Software\Nothing)", "", reg::kRrfRtRegSz, 512, 2, 512, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " / " + c.name);
    const Got g = get(c.path, c.name, c.flags, c.buffer);
    EXPECT_EQ(g.status, c.status);
    EXPECT_EQ(g.size, c.size);
    if (c.text) {
      EXPECT_EQ(reg::sz_text(g.data), *c.text);
    }
  }

  // Ancestors exist as keys; the raw query reports the bytes as stored.
  Key vesk;
  ASSERT_EQ(reg::open_key(Key::current_user(), "software\\VESK", vesk), 0);
  EXPECT_EQ(vesk.path(), "Software\\Vesk");  // the case it was created with
  std::uint32_t type = 0, size = 0;
  EXPECT_EQ(reg::query_value(vesk, "raw", &type, nullptr, &size), 0);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(type, reg::kRegSz);
  Key classes;
  EXPECT_EQ(reg::open_key(Key::current_user(), "Software\\Classes\\CLSID", classes), 0);

  // Malformed paths.
  for (const char* bad : {"\\Software", "Software\\\\Vesk", "Software\\", "\xff"}) {
    Key k;
    EXPECT_EQ(reg::create_key(Key::current_user(), bad, k), reg::status::kInvalidParameter) << bad;
    EXPECT_EQ(reg::open_key(Key::current_user(), bad, k), reg::status::kInvalidParameter) << bad;
  }

  // Deleting a tree: the key and everything below are gone, the parent stays.
  const std::string clsid = R"(software\classes\clsid\{0A1B2C3D-0000-4000-8000-00000000000A})";
  EXPECT_EQ(reg::delete_tree(Key::current_user(), clsid), 0);
  for (const std::string& gone : {clsid, std::string(kInproc)}) {
    Key k;
    EXPECT_EQ(reg::open_key(Key::current_user(), gone, k), reg::status::kFileNotFound) << gone;
  }
  EXPECT_EQ(get(kInproc, "ThreadingModel", reg::kRrfRtRegSz, 512).status, reg::status::kFileNotFound);
  EXPECT_EQ(reg::delete_tree(Key::current_user(), clsid), reg::status::kFileNotFound);
  EXPECT_EQ(reg::open_key(Key::current_user(), "Software\\Classes\\CLSID", classes), 0);

  // A handle whose key was deleted, and a closed one.
  EXPECT_EQ(reg::delete_tree(Key::current_user(), "Software\\Vesk"), 0);
  EXPECT_EQ(reg::set_value(vesk, "x", reg::kRegSz, reg::sz_data("y")), reg::status::kKeyDeleted);
  EXPECT_EQ(reg::close_key(vesk), 0);
  EXPECT_EQ(reg::set_value(vesk, "x", reg::kRegSz, reg::sz_data("y")), reg::status::kInvalidHandle);
  EXPECT_EQ(reg::close_key(vesk), reg::status::kInvalidHandle);
}

TEST_F(Registry, DumpShowsKeysAndValuesAndRepeatedWritesChangeNothing) {
  const auto write_all = [] {
    put_sz(R"(Software\Classes\CLSID\{A})", "", "Vesk Context Menu Handler");
    put_sz(R"(Software\Classes\CLSID\{A}\InprocServer32)", "ThreadingModel", "Apartment");
    put(Key::current_user(), R"(Software\Vesk)", "Count", reg::kRegDword, {1, 0, 0, 0});
    put(Key::current_user(), R"(Software\Vesk)", "Blob", reg::kRegBinary, {1, 2, 0xff});
    put_sz(R"(Software\Vesk)", "Quote", "say \"hi\"\\");
  };
  write_all();
  const std::string once = reg::dump(reg::Hive::CurrentUser).value();
  EXPECT_EQ(once,
            "HKCU\n"
            "HKCU\\Software\n"
            "HKCU\\Software\\Classes\n"
            "HKCU\\Software\\Classes\\CLSID\n"
            "HKCU\\Software\\Classes\\CLSID\\{A}\n"
            "  \"\" = REG_SZ[52] \"Vesk Context Menu Handler\"\n"
            "HKCU\\Software\\Classes\\CLSID\\{A}\\InprocServer32\n"
            "  \"ThreadingModel\" = REG_SZ[20] \"Apartment\"\n"
            "HKCU\\Software\\Vesk\n"
            "  \"Blob\" = REG_BINARY[3] 01 02 ff\n"
            "  \"Count\" = REG_DWORD[4] 0x00000001\n"
            "  \"Quote\" = REG_SZ[20] \"say \\\"hi\\\"\\\\\"\n");
  write_all();
  EXPECT_EQ(reg::dump(reg::Hive::CurrentUser).value(), once);
  EXPECT_EQ(reg::dump(reg::Hive::LocalMachine).value(), "HKLM\n");  // redirected: empty

  // Clearing a key keeps the key.
  Key vesk;
  ASSERT_EQ(reg::open_key(Key::current_user(), "Software\\Vesk", vesk), 0);
  EXPECT_EQ(reg::delete_tree(vesk, ""), 0);
  const std::string cleared = reg::dump(reg::Hive::CurrentUser).value();
  EXPECT_NE(cleared.find("HKCU\\Software\\Vesk\n"), std::string::npos);
  EXPECT_EQ(cleared.find("Count"), std::string::npos);
}

VESK_TEST_HELPER(set_many) {
  reg::set_root(args.at(0));
  Key k;
  if (reg::create_key(Key::current_user(), "Software\\Race", k) != 0) return 1;
  link.send("ready");
  link.receive();
  for (int i = 0; i < 25; ++i) {
    if (reg::set_value(k, args.at(1) + std::to_string(i), reg::kRegSz, reg::sz_data(args.at(1))) != 0) return 2;
  }
  return 0;
}

TEST_F(Registry, TwoProcessesSettingAtOnceLoseNothing) {
  auto a = vesk_testing::ChildProcess::spawn_self("set_many", {dir_.path().string(), "a"});
  auto b = vesk_testing::ChildProcess::spawn_self("set_many", {dir_.path().string(), "b"});
  ASSERT_EQ(a.receive(), "ready");
  ASSERT_EQ(b.receive(), "ready");
  a.send("go");
  b.send("go");
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  for (const char* who : {"a", "b"}) {
    for (int i = 0; i < 25; ++i) {
      const std::string name = who + std::to_string(i);
      EXPECT_EQ(get("Software\\Race", name.c_str(), reg::kRrfRtRegSz, 64).status, 0) << name;
    }
  }
}

TEST_F(Registry, InjectedFailuresStopAtTheirCallAndKeepEarlierWrites) {
  oslayer::fault::Guard faults;
  faults.arm(oslayer::fault::Op::RegistrySetValue,
             oslayer::fault::Script().pass(2).fail(oslayer::win_error::kAccessDenied).on_path("HKCU\\Software\\F"));
  Key k;
  ASSERT_EQ(reg::create_key(Key::current_user(), "Software\\F", k), 0);
  EXPECT_EQ(reg::set_value(k, "one", reg::kRegSz, reg::sz_data("1")), 0);
  EXPECT_EQ(reg::set_value(k, "two", reg::kRegSz, reg::sz_data("2")), 0);
  EXPECT_EQ(reg::set_value(k, "three", reg::kRegSz, reg::sz_data("3")), reg::status::kAccessDenied);
  EXPECT_EQ(get("Software\\F", "one", reg::kRrfRtRegSz, 64).status, 0);
  EXPECT_EQ(get("Software\\F", "two", reg::kRrfRtRegSz, 64).status, 0);
  EXPECT_EQ(get("Software\\F", "three", reg::kRrfRtRegSz, 64).status, reg::status::kFileNotFound);
  EXPECT_EQ(reg::set_value(k, "four", reg::kRegSz, reg::sz_data("4")), 0);  // the script is used up

  faults.arm(oslayer::fault::Op::RegistryCreateKey, oslayer::fault::Script().fail(1021));
  Key other;
  EXPECT_EQ(reg::create_key(Key::current_user(), "Software\\G", other), 1021);
  EXPECT_EQ(reg::open_key(Key::current_user(), "Software\\G", other), reg::status::kFileNotFound);
}

TEST_F(Registry, ADamagedHiveFileIsRefusedThenSetAside) {
  put_sz("Software\\Kept", "v", "x");
  const auto path = reg::hive_path(reg::Hive::CurrentUser);
  const auto good = vesk_testing::read_bytes(path);
  // Every cut-off prefix of a good file, and trailing bytes, read as damage.
  for (std::size_t len = 0; len < good.size(); ++len) {
    vesk_testing::write_file(path, std::span(good.data(), len));
    Key k;
    ASSERT_EQ(reg::open_key(Key::current_user(), "Software", k), reg::status::kBadDb) << len;
  }
  auto longer = good;
  longer.push_back(0);
  vesk_testing::write_file(path, longer);
  Key k;
  EXPECT_EQ(reg::open_key(Key::current_user(), "Software", k), reg::status::kBadDb);

  // The next change moves the damaged file aside and starts the hive anew.
  vesk_testing::write_file(path, "not a hive");
  ASSERT_EQ(reg::create_key(Key::current_user(), "Software\\New", k), 0);
  EXPECT_EQ(reg::open_key(Key::current_user(), "Software\\New", k), 0);
  EXPECT_EQ(reg::open_key(Key::current_user(), "Software\\Kept", k), reg::status::kFileNotFound);
  std::vector<std::string> aside;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    if (e.path().filename().string().starts_with("HKCU.hive.corrupt.")) aside.push_back(vesk_testing::read_file(e.path()));
  EXPECT_EQ(aside, std::vector<std::string>{"not a hive"});
}

TEST(RegistryMachine, TheDefaultRootKnowsTheMachineARedirectedOneDoesNot) {
  vesk_testing::TempDir dir;
  const auto read_guid = [] {
    std::vector<std::uint8_t> buf(512);
    std::uint32_t size = 512;
    const auto st = reg::get_value(Key::local_machine(), R"(SOFTWARE\Microsoft\Cryptography)", "MachineGuid",
                                   reg::kRrfRtRegSz, nullptr, buf.data(), &size);
    buf.resize(st == 0 ? size : 0);
    return std::pair{st, reg::sz_text(buf)};
  };
  std::optional<std::string> expected;
  if (const auto id = oslayer::env::machine_id(); id && id->size() == 32) {
    expected = id->substr(0, 8) + "-" + id->substr(8, 4) + "-" + id->substr(12, 4) + "-" + id->substr(16, 4) + "-" +
               id->substr(20);
    std::transform(expected->begin(), expected->end(), expected->begin(), [](unsigned char c) { return std::tolower(c); });
  }
  {
    oslayer::env::ScopedVariables vars(oslayer::env::VariableMap{{"LOCALAPPDATA", dir.path().string()}});
    EXPECT_EQ(reg::root(), dir / "vesk-registry");
    auto [st, guid] = read_guid();
    if (expected) {
      EXPECT_EQ(st, 0);
      EXPECT_EQ(guid, *expected);
      // Written out with the first change, and kept.
      Key k;
      ASSERT_EQ(reg::create_key(Key::local_machine(), "SOFTWARE\\Vesk", k), 0);
      EXPECT_TRUE(std::filesystem::exists(dir / "vesk-registry" / "HKLM.hive"));
      EXPECT_EQ(read_guid().second, *expected);
    } else {
      EXPECT_EQ(st, reg::status::kFileNotFound);  // no machine id on this machine
    }
  }
  reg::set_root(dir / "redirected");
  EXPECT_EQ(read_guid().first, reg::status::kFileNotFound);
  reg::set_root(std::nullopt);
}

TEST(RegistryText, Utf16LeWithTheTerminatorAndBack) {
  struct Case {
    std::string text;
    std::vector<std::uint8_t> data;
  };
  const Case cases[] = {
      {"", {0, 0}},
      {"Ab", {'A', 0, 'b', 0, 0, 0}},
      {"\xc3\xbc", {0xfc, 0, 0, 0}},                               // U+00FC
      {"\xe2\x82\xac", {0xac, 0x20, 0, 0}},                        // U+20AC
      {"\xf0\x9f\x98\x80", {0x3d, 0xd8, 0x00, 0xde, 0, 0}},        // U+1F600, a surrogate pair
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reg::sz_data(c.text), c.data);
    EXPECT_EQ(reg::sz_text(c.data), c.text);
  }
  EXPECT_EQ(reg::sz_data("a\xff"), (std::vector<std::uint8_t>{'a', 0, 0xfd, 0xff, 0, 0}));  // invalid -> U+FFFD
  EXPECT_EQ(reg::sz_text(std::vector<std::uint8_t>{0x3d, 0xd8, 'x', 0}), "\xef\xbf\xbdx");  // lone surrogate
  EXPECT_EQ(reg::sz_text(std::vector<std::uint8_t>{'a', 0, 0, 0, 'b', 0}), "a");           // stops at a zero
  EXPECT_EQ(reg::sz_text(std::vector<std::uint8_t>{'a', 0, 'b'}), "a");                    // odd byte ignored
}

}  // namespace registry_test
