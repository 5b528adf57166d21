// The machine identity: the id from the GUID or the host name, the label's
// reduction to printable ASCII, and the one value per process.

#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/env.hpp"
#include "oslayer/fault.hpp"
#include "oslayer/registry.hpp"
#include "vesk-client/machine/identity.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace machine_identity_test {

using namespace vesk_client::machine;
namespace reg = oslayer::registry;

// The BLAKE3 digest of the text per the b3sum tool.
std::string b3sum(const std::string& text) {
  vesk_testing::TempDir dir("vesk-mid");
  const auto file = dir / "input";
  std::ofstream(file, std::ios::binary) << text;
  const std::string cmd = "b3sum --no-names '" + file.string() + "'";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[128];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TEST(MachineIdentity, WithoutAGuidTheIdComesFromTheHostName) {
  const auto id = derive_machine_identity(std::nullopt, "BUILD01");
  EXPECT_EQ(id.machine_id, b3sum(std::string(kMachineIdPrefix) + "windows:BUILD01"));
  EXPECT_EQ(id.machine_label, "BUILD01");
  EXPECT_EQ(machine_id_fallback("BUILD01"), "windows:BUILD01");

  const auto with_guid = derive_machine_identity("4c4c4544-0042-3510-8052-b4c04f4e3132", "BUILD01");
  EXPECT_EQ(with_guid.machine_id, b3sum(std::string(kMachineIdPrefix) + "4c4c4544-0042-3510-8052-b4c04f4e3132"));
  EXPECT_EQ(with_guid.machine_label, "BUILD01");
}

TEST(MachineIdentity, LabelsAreReducedToPrintableAscii) {
  struct Case {
    std::string host;
    std::string label;
  };
  const std::string eighty(80, 'h');
  const std::vector<Case> cases = {
      {eighty, std::string(64, 'h')},
      {" B\xc3\xbcro-PC ", "Bro-PC"},
      {"\xc3\xbc\xc3\xa4\xc3\xb6\xe6\x9c\xba", "vesk-workstation"},  // only non-ASCII letters
      {"tab\there", "tabhere"},
      {"  ", "vesk-workstation"},
      {"ws-07~", "ws-07~"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_machine_label(c.host), c.label) << c.host;
}

TEST(MachineIdentity, HostNameSourcesInOrder) {
  vesk_testing::TempDir dir("vesk-host");
  const auto file = dir / "hostname";
  std::ofstream(file) << "from-file\n";
  const auto missing = dir / "no-such-file";
  struct Case {
    oslayer::env::VariableMap env;
    std::filesystem::path file;
    std::string host;
  };
  const std::vector<Case> cases = {
      {{{"COMPUTERNAME", "BUILD01"}, {"HOSTNAME", "other"}}, file, "BUILD01"},
      {{{"COMPUTERNAME", "  \t"}, {"HOSTNAME", "linux-box"}}, file, "linux-box"},  // blank is skipped
      {{{"COMPUTERNAME", " spaced "}}, file, " spaced "},                          // taken as it is
      {{{"HOSTNAME", ""}}, file, "from-file\n"},
      {{}, missing, "vesk-workstation"},
  };
  for (const auto& c : cases) EXPECT_EQ(machine_hostname(c.env, c.file), c.host);
}

class MachineGuid : public ::testing::Test {
 protected:
  void SetUp() override { reg::set_root(dir_.path()); }
  void TearDown() override { reg::set_root(std::nullopt); }

  void seed(std::uint32_t type, std::vector<std::uint8_t> data) {
    reg::Key key;
    ASSERT_EQ(reg::create_key(reg::Key::local_machine(), R"(SOFTWARE\Microsoft\Cryptography)", key), 0);
    ASSERT_EQ(reg::set_value(key, "MachineGuid", type, data), 0);
  }

  vesk_testing::TempDir dir_{"vesk-guid"};
};

TEST_F(MachineGuid, ASeededGuidIsUsed) {
  EXPECT_EQ(machine_guid(), std::nullopt);  // a redirected registry starts empty
  seed(reg::kRegSz, reg::sz_data(" 6f1d2c3b-aaaa-bbbb-cccc-0123456789ab "));
  EXPECT_EQ(machine_guid(), "6f1d2c3b-aaaa-bbbb-cccc-0123456789ab");
}

TEST_F(MachineGuid, UnusableValuesMeanNone) {
  struct Case {
    const char* name;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
  };
  const std::vector<Case> cases = {
      {"only the terminator", reg::kRegSz, {0, 0}},
      {"no data at all", reg::kRegSz, {}},
      {"blank", reg::kRegSz, reg::sz_data("   ")},
      {"not text", reg::kRegBinary, {'a', 0, 'b', 0, 0, 0}},
      {"longer than the buffer", reg::kRegSz, reg::sz_data(std::string(300, 'g'))},
  };
  for (const auto& c : cases) {
    seed(c.type, c.data);
    EXPECT_EQ(machine_guid(), std::nullopt) << c.name;
  }
}

TEST_F(MachineGuid, AReadOfAtMostOneByteMeansNone) {
  // The store always ends a text value with a whole zero unit, so only a
  // read cut short can come back this small.
  seed(reg::kRegSz, reg::sz_data("6f1d2c3b-aaaa-bbbb-cccc-0123456789ab"));
  for (const std::size_t cut : {0u, 1u, 4u}) {
    oslayer::fault::Guard faults;
    faults.arm(oslayer::fault::Op::RegistryGetValue,
               oslayer::fault::Script().short_write(cut).on_path(R"(SOFTWARE\Microsoft\Cryptography)"));
    const auto guid = machine_guid();
    EXPECT_EQ(oslayer::fault::hits(oslayer::fault::Op::RegistryGetValue), 1u) << cut;
    if (cut <= 1) {
      EXPECT_EQ(guid, std::nullopt) << cut;
    } else {
      EXPECT_EQ(guid, "6f") << "two whole units are kept";
    }
  }
  EXPECT_EQ(machine_guid(), "6f1d2c3b-aaaa-bbbb-cccc-0123456789ab");
}

TEST(MachineIdentity, ComputedOnceWhateverTheEnvironmentDoesLater) {
  int computed = 0;
  IdentityCache cache([&] {
    ++computed;
    return derive_machine_identity(std::nullopt, machine_hostname());
  });
  MachineIdentity first;
  {
    oslayer::env::ScopedVariables env(oslayer::env::VariableMap{{"COMPUTERNAME", "ALPHA"}});
    first = cache.get();
  }
  oslayer::env::ScopedVariables env(oslayer::env::VariableMap{{"COMPUTERNAME", "BETA"}});
  EXPECT_EQ(cache.get(), first);
  EXPECT_EQ(first.machine_label, "ALPHA");
  EXPECT_EQ(computed, 1);
}

TEST(MachineIdentity, ConcurrentFirstCallersGetOneValue) {
  std::atomic<int> computed{0};
  IdentityCache cache([&] {
    ++computed;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // widen the window for racing callers
    return derive_machine_identity(std::nullopt, "RACE-" + std::to_string(computed.load()));
  });
  std::vector<std::future<const MachineIdentity*>> callers;
  for (int i = 0; i < 8; ++i) callers.push_back(std::async(std::launch::async, [&] { return &cache.get(); }));
  const MachineIdentity* first = callers[0].get();
  for (std::size_t i = 1; i < callers.size(); ++i) EXPECT_EQ(callers[i].get(), first);
  EXPECT_EQ(computed.load(), 1);
  EXPECT_EQ(first->machine_label, "RACE-1");
}

TEST(MachineIdentity, TheProcessIdentityIsStableAndValid) {
  const MachineIdentity& a = machine_identity();
  EXPECT_EQ(&machine_identity(), &a);
  EXPECT_EQ(a.machine_id.size(), 64u);
  EXPECT_EQ(a.machine_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_FALSE(a.machine_label.empty());
  EXPECT_LE(a.machine_label.size(), 64u);
}

}  // namespace machine_identity_test
